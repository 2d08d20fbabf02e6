// report.h - what setupsim prints: for each command a text report for
// people (colour through Paint) and a JSON document for pipelines.
#pragma once

#include "sim/check/listcheck.h"
#include "sim/engine/install.h"
#include "sim/engine/verdict.h"
#include "sim/engine/remove.h"
#include "sim/report/terminal.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// Keys in the order written, so a document reads top to bottom.
using Json = nlohmann::ordered_json;


// A list line's code, and its entry as the user wrote it (or what the pass
// made of it), as the reports show them.
std::string CodeText(const listcheck::LineReport& line);
std::string EntryText(const listcheck::LineReport& line);

// A device string shown with its control characters visible.
std::string Visible(std::u16string_view text);

std::string InstallText(const InstallOptions& options, const InstallOutcome& outcome, const Paint& paint);
// The trace's section, written call by call: its heading, then a row a call.
std::string TraceHeading(const Paint& paint);
std::string TraceRow(size_t number, const device::CallRecord& call, const Paint& paint);

// A JSON document written a member or an element at a time, laid out as
// Json::dump(2) lays out the whole, so that a long run's document is never
// held in memory.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}
    // In an object, key names the member; in an array it is not used.
    void OpenObject(std::string_view key = {}) { Open(key, '{'); }
    void OpenArray(std::string_view key = {}) { Open(key, '['); }
    void Member(std::string_view key, const Json& value);
    void Element(const Json& value) { Member({}, value); }
    // Elements written ahead with ElementText at this depth.
    void Splice(Spool& elements);
    void Close();
    void CloseToTop();  // everything open but the document itself
    // An array element at depth (the document's members are at 1), with the
    // separator before it.
    static std::string ElementText(const Json& value, int depth, bool first);

private:
    static std::string Indented(const Json& value, int depth);
    void Next(std::string_view key);
    void Open(std::string_view key, char opening);
    std::ostream& out_;
    std::vector<std::pair<char, bool>> open_;  // closing bracket, nothing in it yet
};

// A platform call as an element of the document's "trace", for a spool
// written as the run goes.
std::string TraceElement(const device::CallRecord& call, bool first);
// The install document, written as it goes: every line, call and finding.
// A failure of the host while writing it (a spool or the list that cannot
// be read back) closes the document with its "error" and failedCode as its
// "exitCode", and is returned; empty when none.
std::string WriteInstallJson(std::ostream& out, const InstallOptions& options, const InstallOutcome& outcome,
                             Spool* trace, int exitCode, int failedCode);

std::string RemoveText(const RemoveOptions& options, const RemoveOutcome& outcome, const Paint& paint);
Json RemoveJson(const RemoveOptions& options, const RemoveOutcome& outcome, int exitCode);

// check and explain, written as the list is read, keeping no line: run
// (a ListRun) is called as often as a report needs, twice where something
// must be known before the first row (a table's widths, the JSON's two
// arrays). A list that changes between two runs shows as it was in each.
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
