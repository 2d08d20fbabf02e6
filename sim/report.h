// report.h - what setupsim prints: for each command a text report for
// people (colour through Paint) and a JSON document for pipelines.
#pragma once

#include "sim/check/listcheck.h"
#include "sim/installer.h"
#include "sim/terminal.h"

#include <nlohmann/json.hpp>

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
Json InstallJson(const InstallOptions& options, const InstallOutcome& outcome, bool withTrace,
                           int exitCode);

std::string RemoveText(const RemoveOptions& options, const RemoveOutcome& outcome, const Paint& paint);
Json RemoveJson(const RemoveOptions& options, const RemoveOutcome& outcome, int exitCode);

std::string CheckText(const std::string& file, const listcheck::CheckResult& result, const Paint& paint);
Json CheckJson(const std::string& file, const listcheck::CheckOptions& options,
                         const listcheck::CheckResult& result, int exitCode);

std::string ExplainText(const std::string& file, const listcheck::CheckResult& result, const Paint& paint);
Json ExplainJson(const std::string& file, const listcheck::CheckOptions& options,
                           const listcheck::CheckResult& result, int exitCode);

}  // namespace sim
