// report.h - what setupsim prints: for each command a text report for
// people (colour through Paint) and a JSON document for pipelines.
#pragma once

#include "sim/check/listcheck.h"
#include "sim/installer.h"
#include "sim/terminal.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace sim {

// Keys in the order written, so a document reads top to bottom.
using Json = nlohmann::ordered_json;

enum class Outcome { Finished, Failed, Canceled, InitCancelled, NoMessage };
Outcome OutcomeOf(const InstallOutcome& outcome);

// A list line's code, and its entry as the user wrote it (or what the pass
// made of it), as the reports show them.
std::string CodeText(const listcheck::LineReport& line);
std::string EntryText(const listcheck::LineReport& line);
std::string_view OutcomeName(Outcome outcome);

std::string InstallText(const InstallOptions& options, const InstallOutcome& outcome, bool withTrace,
                        const Paint& paint);
// The trace's section, written call by call: its heading, then a row a call.
std::string TraceHeading(const Paint& paint);
std::string TraceRow(size_t number, const device::CallRecord& call, const Paint& paint);
Json InstallJson(const InstallOptions& options, const InstallOutcome& outcome, bool withTrace,
                           int exitCode);

std::string RemoveText(const RemoveOptions& options, const RemoveOutcome& outcome, const Paint& paint);
Json RemoveJson(const RemoveOptions& options, const RemoveOutcome& outcome, int exitCode);

// check and explain, written as the list is read, keeping no line: run
// checks the list with a visitor (over its file, or over bytes) and is
// called as often as a report needs, twice where something must be known
// before the first row (a table's widths, the JSON's two arrays). A list
// that changes between two runs shows as it was in each.
using ListRun = std::function<listcheck::ListSummary(const listcheck::ListVisitor&)>;
struct ListCounts {
    int lines = 0, errors = 0, warnings = 0;
    std::optional<int> stopLine;
};
ListCounts WriteCheckText(std::ostream& out, const std::string& file, const ListRun& run, const Paint& paint);
void WriteExplainText(std::ostream& out, const std::string& file, const ListRun& run, const Paint& paint);
// One JSON document, "check" or "explain"; exitCode says what the command
// answers given the counts.
ListCounts WriteListJson(std::ostream& out, std::string_view command, const std::string& file,
                         const listcheck::CheckOptions& options, const ListRun& run,
                         const std::function<int(const ListCounts&)>& exitCode);

}  // namespace sim
