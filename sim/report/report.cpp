// report.cpp - setupsim's reports.
//
//   shared        a list line as text and JSON, sizes, line ranges
//   install       box, answers, the list line by line, what happened, changes, trace
//   remove        the module's answer and what it means
//   check         FILE:LINE:COLUMN diagnostics and a summary
//   explain       a table of the lines and where the pass stops
#include "sim/report/report.h"

#include "movelist/movelist.h"

#include <algorithm>
#include <map>

using json = sim::Json;

namespace sim {
namespace {

std::string U8(std::u16string_view text) { return device::ToUtf8(text); }

}  // namespace

// Makes control characters visible so that an entry stays on one row of a report: a line feed
// becomes \n, a carriage return \r, and the others below 0x20 become \x with two hex digits. A tab
// (0x09) reads \x09 and an escape (0x1B) reads \x1B, the high digit from c >> 4 and the low one
// from c & 15.
std::string Visible(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        if (c == u'\n')
            out += "\\n";
        else if (c == u'\r')
            out += "\\r";
        else if (c < 0x20)
            out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        else
            out += U8(std::u16string_view(&c, 1));
    }
    return out;
}

std::string CodeText(const listcheck::LineReport& line)
{
    // The code is shown only for a line that has text and was not refused for a NUL byte or its
    // length. The table needs something in the cell, hence "-".
    if (line.text.empty() || line.refusal == listcheck::Refusal::NulByte || line.refusal == listcheck::Refusal::TooLong)
        return "-";
    // The view covers the single code unit inside line and is used up before the call returns, so
    // nothing points into line afterwards.
    return Visible(std::u16string_view(&line.code, 1));
}

std::string EntryText(const listcheck::LineReport& line)
{
    // For these two refusals a description stands in for the entry, so a very long line cannot
    // stretch the table. Other refused lines still show their text.
    if (line.refusal == listcheck::Refusal::NulByte)
        return "(a line with a NUL byte)";
    if (line.refusal == listcheck::Refusal::TooLong)
        return "(a line of " + std::to_string(line.length) + " bytes)";
    return Visible(line.text);
}

namespace {

std::string ActionText(const listcheck::LineReport& line)
{
    using listcheck::Action;
    // The refusal is looked at before the action, so a line that was refused reads "refused" even
    // if its action had already been recognised. The three kinds of move share one word, as the
    // target column tells where each one goes.
    if (line.refusal != listcheck::Refusal::None)
        return "refused";
    switch (line.action) {
    case Action::MoveDefault:
    case Action::MoveWindows:
    case Action::MoveSystem: return "move";
    case Action::DeleteKey: return "delete key";
    case Action::DeleteFile: return "delete file";
    case Action::None: return "refused";
    }
    return "refused";
}

std::string TargetText(const listcheck::LineReport& line)
{
    // The empty case comes first so that a key deletion without a target shows "-" and not a bare
    // registry root.
    if (line.target.empty())
        return "-";
    // The list line holds the path below the root; the root is added for display. A target of
    // Software\Demo reads HKEY_LOCAL_MACHINE\Software\Demo.
    if (line.action == listcheck::Action::DeleteKey)
        return "HKEY_LOCAL_MACHINE\\" + Visible(line.target);
    return Visible(line.target);
}

std::string SourceText(const listcheck::LineReport& line)
{
    return line.source.empty() ? "-" : Visible(line.source);
}

json LineJson(const listcheck::LineReport& line)
{
    // Values that a line does not have are written as null, so a reader can tell them from empty
    // text. text, name and source are plain UTF-8, whereas target takes the form of the text
    // report, with the registry root and visible control characters.
    json out = {
        {"line", line.number},
        {"offset", line.offset},
        {"bytes", line.length},
        {"endsWithCrLf", line.hasLineEnd},
        {"text", U8(line.text)},
        {"code", line.text.empty() ? json(nullptr) : json(U8(std::u16string_view(&line.code, 1)))},
        {"action", ActionText(line)},
        {"name", U8(line.name)},
        {"source", line.source.empty() ? json(nullptr) : json(U8(line.source))},
        {"target", line.target.empty() ? json(nullptr) : json(TargetText(line))},
        {"refusal", line.refusal == listcheck::Refusal::None ? json(nullptr) : json(listcheck::RefusalName(line.refusal))},
        {"reached", line.reached},
        {"stops", line.stops},
    };
    // Added only for a line that stops the pass; in the other lines the member is missing, not
    // null.
    if (line.stops)
        out["stopReason"] = line.stopReason;
    return out;
}

json DiagnosticJson(const std::string& file, const listcheck::Diagnostic& d)
{
    return {{"file", file},
            {"line", d.line},
            {"column", d.column},
            {"severity", d.severity == listcheck::Severity::Error ? "error" : "warning"},
            {"message", d.message}};
}

std::string Bytes(uintmax_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

std::string Range(int first, int last)
{
    if (first == last)
        return "line " + std::to_string(first);
    return "lines " + std::to_string(first) + "-" + std::to_string(last);
}

std::string Pad(const std::string& text, size_t width)
{
    // Padding is counted in Width's measure and not in bytes, as the UTF-8 text of a path or entry
    // can be longer than it looks. Text at or over the width is returned uncut, which also keeps
    // the unsigned width - w from wrapping.
    size_t w = Width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string_view ChangeName(Change change)
{
    switch (change) {
    case Change::Added: return "added";
    case Change::Removed: return "removed";
    case Change::Replaced: return "replaced";
    }
    // Reached only by a value outside the three named ones; a new Change needs its own case above.
    return "added";
}

json CallJson(const device::CallRecord& call)
{
    json arguments = json::array();
    for (const device::CallArgument& argument : call.arguments)
        arguments.push_back(device::ArgumentText(argument));
    json out = {{"function", device::OpName(call.op)}, {"arguments", arguments}, {"result", device::ResultText(call)},
                {"failed", call.failed}};
    // bytes is tested for being present, not for being nonzero, so a call that moved 0 bytes still
    // reports them.
    if (call.bytes)
        out["bytes"] = *call.bytes;
    // A successful call has neither error nor errorName, and injected appears only when it is
    // true; readers must treat these members as optional.
    if (call.failed) {
        out["error"] = call.error;
        out["errorName"] = device::ErrorName(call.error);
    }
    if (call.injected)
        out["injected"] = true;
    return out;
}

// Gives null when the outcome has no line of that number, so callers test the pointer before they
// use it: PassLines shows "?", WhatHappened drops the quoted entry and WritePasses leaves out
// stopEntry.
const listcheck::LineReport* LineOf(const InstallOutcome& outcome, int number) { return ListLine(outcome, number); }

// What the text report measures over the whole list, read again: the widest
// entry, and the codes of pass 1's lines its table leaves out ({"X", 99960},
// in the order the codes first come).
struct ListMeasure {
    size_t entryWidth = 0;
    std::vector<std::pair<std::string, int>> leftOutCodes;
};

// Walks the whole list once for both measurements. The entry width counts every line walked, while
// the codes count only the lines in the gap between the kept head and tail of pass 1.
ListMeasure Measure(const InstallOutcome& outcome)
{
    ListMeasure measure;
    // An empty range to begin with: each line number from 0 up is above -1, so without a gap no
    // code is counted.
    std::pair<int, int> gap{0, -1};
    if (!outcome.diagnosis.passes.empty()) {
        const std::vector<LineRun>& kept = outcome.diagnosis.passes[0].lines;
        for (size_t i = 1; i < kept.size(); i++)
            if (kept[i].line != kept[i - 1].line + 1)
                gap = {kept[i - 1].line + 1, kept[i].line - 1};
    }
    // Maps a code to its place in leftOutCodes. The map alone would sort the codes; the vector
    // keeps them in the order they first come.
    std::map<std::string, size_t> codeAt;
    outcome.walkList({nullptr, [&](const listcheck::LineReport& line) {
                          measure.entryWidth = std::max(measure.entryWidth, Width(EntryText(line)));
                          if (line.number < gap.first || line.number > gap.second)
                              return;
                          std::string code = CodeText(line);
                          // emplace leaves an existing entry alone, so a code keeps its first
                          // index. For a new code the size taken here is the index that the push
                          // below fills: the first code gets 0, the next new one 1.
                          auto [at, fresh] = codeAt.emplace(code, measure.leftOutCodes.size());
                          if (fresh)
                              measure.leftOutCodes.push_back({code, 0});
                          measure.leftOutCodes[at->second].second++;
                      }});
    return measure;
}

// 99960 as "99,960".
std::string Grouped(long long n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in where the digits still to come are a multiple of three. "99960" has
        // three left at i = 2, and i > 0 keeps a comma from leading "960". Meant for counts of
        // zero and up, since a minus sign would be counted as a digit.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// ---- install, text ----

std::string PassLines(const InstallOutcome& outcome, const PassReport& pass, const Paint& paint)
{
    std::string out;
    // This reads the list again from start to end, so it is done once per table and not per row.
    ListMeasure measure = Measure(outcome);
    size_t nameWidth = std::max<size_t>(4, measure.entryWidth);
    for (const listcheck::LineReport& line : outcome.check.lines)
        nameWidth = std::max(nameWidth, Width(EntryText(line)));
    // The entry column is at least 4 wide and at most 40. A longer entry is still printed whole,
    // as Pad does not cut, and only pushes its own status to the right.
    nameWidth = std::min<size_t>(nameWidth, 40);
    // Sized for the largest line number plus two spaces: a list of 100000 lines gives 6 + 2 = 8,
    // one of 12 lines gives the minimum of 4.
    size_t numberWidth = std::max<size_t>(4, std::to_string(outcome.listLines).size() + 2);
    // The last line the pass got to; the rows for lines not carried out start after it. It is 0
    // for a pass without lines.
    int lastRun = pass.lines.empty() ? 0 : pass.lines.back().line;
    for (size_t i = 0; i < pass.lines.size(); i++) {
        const LineRun& run = pass.lines[i];
        // leftOutAt is the index of the first kept line after the gap, so the summary row goes in
        // just before that line's own row. It has a meaning only when something was left out.
        if (pass.leftOut > 0 && i == pass.leftOutAt) {
            std::string codes;
            // Joins the counts from Measure, as in "99,950 X, 10 Y", to show what kind of lines
            // the gap holds.
            for (const auto& [code, count] : measure.leftOutCodes)
                codes += (codes.empty() ? "" : ", ") + Grouped(count) + " " + code;
            out += paint.Dim("  … " + Grouped(pass.leftOut) + " more " + (pass.leftOut == 1 ? "line" : "lines") +
                             " carried out" + (codes.empty() ? "" : " (" + codes + ")")) + "\n";
        }
        const listcheck::LineReport* line = LineOf(outcome, run.line);
        std::string status = run.status == LineStatus::Done ? paint.Green(run.summary) : paint.Red(run.summary);
        out += "  " + Pad(std::to_string(run.line), numberWidth) + Pad(line ? EntryText(*line) : "?", nameWidth + 2) + status + "\n";
    }
    // The outcome holds one line more than the window: shown when it is the
    // list's last, rather than "1 more line".
    int lastShown = outcome.listLines <= lastRun + kWindowLines + 1 ? outcome.listLines : lastRun + kWindowLines;
    // Counts the rows really written, as check.lines may not hold every number up to lastShown;
    // the remainder below is worked out from it.
    int shown = 0;
    for (const listcheck::LineReport& line : outcome.check.lines)
        if (line.number > lastRun && line.number <= lastShown) {
            out += paint.Dim("  " + Pad(std::to_string(line.number), numberWidth) + Pad(EntryText(line), nameWidth + 2) +
                             "not carried out") + "\n";
            shown++;
        }
    // Taken from the list's total and not from check.lines, so lines the outcome does not hold are
    // counted too: 100 lines, 5 run and 20 shown leave 75. The result can be zero or less, for
    // instance when the module read past the checker's reading, and then no row is written.
    int unshown = outcome.listLines - lastRun - shown;
    if (unshown > 0)
        out += paint.Dim("  … " + Grouped(unshown) + " more " + (unshown == 1 ? "line" : "lines") +
                         " not carried out") + "\n";
    return out;
}

std::string WhatHappened(const InstallOutcome& outcome, const PassReport& pass, const Paint& paint)
{
    std::string out = "  Pass " + std::to_string(pass.number) + ": ";
    int lines = outcome.listLines;
    // Three ends tell their whole story in one line and return. The others fall to default and go
    // on below as a stop at pass.stopLine.
    switch (pass.end) {
    case PassEnd::Completed:
        return out + paint.Green((pass.lines.empty() ? std::string("found the list empty")
                                                     : "carried out all " + Grouped(pass.lineCount) + " line" +
                                                           (pass.lineCount == 1 ? "" : "s")) +
                                 ", deleted the list and the per-user key HKEY_CURRENT_USER\\Software\\QUORM\\PALVEX") +
               " → " + std::string(PassResultName(pass.result)) + "\n";
    case PassEnd::OpenFailed:
        return out + paint.Red("could not open the list: " + pass.explanation) + " → " +
               std::string(PassResultName(pass.result)) + "\n";
    case PassEnd::Unfinished:
        return out + paint.Red("did not finish (the module never closed the list)") + "\n";
    default:
        break;
    }
    const listcheck::LineReport* line = LineOf(outcome, pass.stopLine);
    out += paint.Red(paint.Bold("stopped at line " + std::to_string(pass.stopLine))) +
           (line ? " \"" + EntryText(*line) + "\"" : std::string()) + "\n";
    // A stop has one of two sources: a platform call that failed, which is shown, or the module's
    // own refusal of the line, for which there is no call to show.
    if (pass.failedCallRecord)
        out += "    " + FormatCall(*pass.failedCallRecord) + "\n";
    else
        out += "    no platform call failed: the module refused the line by its own rules\n";
    out += "    " + paint.Bold(pass.explanation) + "\n";
    std::string rest;
    if (pass.stopLine > 1)
        rest += Range(1, pass.stopLine - 1) + " stay done";
    if (pass.stopLine < lines)
        rest += (rest.empty() ? "" : "; ") + Range(pass.stopLine + 1, lines) + " never ran";
    if (!rest.empty())
        rest += "; ";
    out += "    " + rest + "the list was deleted; the per-user key stays → " +
           std::string(PassResultName(pass.result)) + "\n";
    return out;
}

// The changes, one row each; a long list shows its first and last rows and
// says how many it left out (--json keeps them all).
std::string Changes(const InstallOutcome& outcome, const Paint& paint)
{
    if (outcome.files.empty() && outcome.keys.empty())
        return "  nothing changed\n";
    // One width for files and keys together, so that the sizes and the "key removed" notes stand
    // in the same column.
    size_t width = 0;
    for (const FileChange& change : outcome.files)
        width = std::max(width, Width(change.path));
    for (const KeyRemoval& key : outcome.keys)
        width = std::max(width, Width(key.path));
    std::vector<std::string> rows;
    for (const FileChange& change : outcome.files) {
        switch (change.change) {
        case Change::Added:
            rows.push_back(paint.Green("  + " + Pad(change.path, width)) + "  " + Bytes(change.sizeAfter) + "\n");
            break;
        case Change::Removed:
            rows.push_back(paint.Red("  - " + Pad(change.path, width)) + "  " + Bytes(change.sizeBefore) + "\n");
            break;
        case Change::Replaced:
            rows.push_back(paint.Yellow("  ~ " + Pad(change.path, width)) + "  " + Bytes(change.sizeBefore) + " → " +
                           Bytes(change.sizeAfter) + " (replaced)\n");
            break;
        }
    }
    for (const KeyRemoval& key : outcome.keys) {
        // The second count is joined by "and" only if the first was written: 2 subkeys and 1 value
        // give "key removed with 2 subkeys and 1 value", while 1 value alone gives "key removed
        // with 1 value".
        std::string with = "  key removed";
        if (key.subkeys)
            with += std::string(" with ") + std::to_string(key.subkeys) + " subkey" + (key.subkeys == 1 ? "" : "s");
        if (key.values)
            with += std::string(key.subkeys ? " and " : " with ") + std::to_string(key.values) + " value" +
                    (key.values == 1 ? "" : "s");
        rows.push_back(paint.Red("  - " + Pad(key.path, width)) + with + "\n");
    }
    constexpr size_t kShown = kWindowLines;
    std::string out;
    // One row over twice the window is still shown whole, so the summary row never stands for a
    // single change. Were the window 20, 41 rows would all be shown and 42 would hide 2. Returning
    // here also keeps the unsigned subtractions below from wrapping.
    if (rows.size() <= 2 * kShown + 1) {
        for (const std::string& row : rows)
            out += row;
        return out;
    }
    for (size_t i = 0; i < kShown; i++)
        out += rows[i];
    out += paint.Dim("  … " + Grouped(static_cast<long long>(rows.size() - 2 * kShown)) +
                     " more changes (--json lists them all)") + "\n";
    for (size_t i = rows.size() - kShown; i < rows.size(); i++)
        out += rows[i];
    return out;
}

}  // namespace

// The order of the tests matters: a run that never started is a cancelled init whatever else is
// recorded, and the last box can be read only once there is known to be one.
Outcome OutcomeOf(const InstallOutcome& outcome)
{
    if (!outcome.ran)
        return Outcome::InitCancelled;
    if (outcome.boxes.empty())
        return Outcome::NoMessage;
    // The last box decides, as earlier ones may be questions or notices. rfind with position 0
    // tests whether the text begins with the phrase, so what follows the first sentence does not
    // matter. A text that begins with neither phrase counts as failed.
    std::string text = U8(outcome.boxes.back().text);
    if (text.rfind("Setup finished.", 0) == 0)
        return Outcome::Finished;
    if (text.rfind("Setup has been canceled.", 0) == 0)
        return Outcome::Canceled;
    return Outcome::Failed;
}

// These words appear both as the verdict of the text report and as the "outcome" member of the
// JSON document, so changing one changes what readers of the document have to match.
std::string_view OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Finished: return "finished";
    case Outcome::Failed: return "failed";
    case Outcome::Canceled: return "canceled";
    case Outcome::InitCancelled: return "init-cancelled";
    case Outcome::NoMessage: return "no-message";
    }
    return "failed";
}

namespace {

std::string FailedCounts(const FailureCounts& f)
{
    return std::to_string(f.dirs) + " folders, " + std::to_string(f.files) + " files, " + std::to_string(f.keys) +
           " keys, " + std::to_string(f.values) + " values, " + std::to_string(f.shortcuts) + " shortcuts";
}

std::string ValueText(const ValueResult& v) { return U8(v.key) + "  \"" + U8(v.name) + "\" = " + U8(v.shown); }

// The package's own step, for a package that tells one; otherwise only
// what Install_Exit's answer of 1 took back.
std::string StepText(const InstallOutcome& outcome, const Paint& paint)
{
    const Placement& run = outcome.placement;
    if (!outcome.step) {
        // Without a step and with nothing taken back the result is empty, and InstallText goes
        // straight on to the message boxes.
        if (!run.undone)
            return "";
        return paint.Yellow("Install_Exit answered 1: the installer took back everything the package placed") + "\n\n";
    }
    const PackageStep& step = *outcome.step;
    std::string out = paint.Bold(step.title) + "\n";
    out += "  installation folder " + outcome.installDir + ": " + step.installDirReason + "\n";
    for (const std::string& note : step.notes)
        out += "  " + note + "\n";
    // The widest path sets the column. As width is the largest of these same paths, width -
    // Width(path) below cannot drop under zero, and the + 2 keeps a gap even after the widest.
    size_t width = 0;
    for (const FileResult& f : run.files)
        width = std::max(width, Width(U8(f.path)));
    for (const FileResult& f : run.files) {
        std::string path = U8(f.path);
        std::string action(FileActionText(f.action));
        // Only a failed file shows its reason in the text; StepJson gives why for each file
        // whatever its action.
        if (f.action == FileAction::Failed)
            action = paint.Red(action + ": " + f.why);
        out += "  " + f.origin + "  " + path + std::string(width - Width(path) + 2, ' ') + action + "\n";
    }
    for (const ValueResult& v : run.values)
        out += "  value  " + ValueText(v) + "  " + (v.written ? "written" : paint.Yellow("not written: " + v.why)) + "\n";
    for (const LinkResult& l : run.links)
        out += "  shortcut  " + U8(l.path) + " → " + U8(l.target) + "  " + (l.made ? "made" : paint.Red("failed")) + "\n";
    out += "  failed: " + FailedCounts(run.failed) + " (Install_Exit received these counts)\n";
    if (run.undone)
        out += paint.Yellow("  Install_Exit answered 1: the installer took back everything the " + step.noun + " placed") +
               "\n";
    return out + "\n";
}

json StepJson(const InstallOptions& options, const InstallOutcome& outcome)
{
    // Reads outcome.step without testing it, so it may be called only when the outcome has a step,
    // as WriteInstallJson does.
    const Placement& run = outcome.placement;
    json files = json::array();
    for (const FileResult& f : run.files)
        files.push_back({{"member", f.origin}, {"path", U8(f.path)}, {"action", FileActionText(f.action)}, {"why", f.why}});
    json values = json::array();
    for (const ValueResult& v : run.values)
        values.push_back({{"key", U8(v.key)},
                          {"name", U8(v.name)},
                          {"value", U8(v.shown)},
                          {"written", v.written},
                          {"why", v.why}});
    json links = json::array();
    for (const LinkResult& l : run.links)
        links.push_back({{"path", U8(l.path)}, {"target", U8(l.target)}, {"made", l.made}});
    const FailureCounts& f = run.failed;
    return {{"file", options.package.string()},
            {"installDir", outcome.installDir},
            {"installDirReason", outcome.step->installDirReason},
            {"files", files},
            {"registryValues", values},
            {"shortcuts", links},
            {"failed", {{"dirs", f.dirs}, {"files", f.files}, {"keys", f.keys}, {"values", f.values}, {"shortcuts", f.shortcuts}}},
            {"undone", run.undone}};
}

}  // namespace

// Puts the report together from top to bottom, each section ending in the blank line or heading
// that the next one expects. An installation cancelled by Install_Init ends early, as there are no
// passes, boxes or changes to tell.
std::string InstallText(const InstallOptions& options, const InstallOutcome& outcome, const Paint& paint)
{
    std::string out = paint.Bold("setupsim install") + ": " + options.package.string() + " onto " +
                      options.device.string() +
                      (options.dryRun ? paint.Yellow("  (dry run: the device is left as it was)") : "") + "\n";
    out += "  module " + options.module.string() + "\n  installation folder " + outcome.installDir +
           ", code page " + std::to_string(options.codePage) + "\n\n";

    for (const std::string& path : outcome.swept)
        out += paint.Yellow("  removed " + path + ", a temporary file left by a run that was killed") + "\n";
    if (!outcome.swept.empty())
        out += "\n";
    // A host failure does not end the report: what was recorded up to then is still told below.
    // The exit code is part of the sentence and not a parameter, so it has to be kept in step with
    // the code the command returns.
    if (!outcome.hostFailure.empty())
        out += paint.Red("The host failed during the run: " + outcome.hostFailure) + "\n" +
               "  what follows is what happened up to then; exit code 3\n\n";
    if (!outcome.ran) {
        out += paint.Red("Install_Init answered " + std::to_string(outcome.initResult) +
                         ": the installer cancelled the installation; the device is unchanged") + "\n";
        return out;
    }
    out += StepText(outcome, paint);
    out += "The device showed:\n";
    for (const device::MessageBox& box : outcome.boxes)
        out += DrawBox(box);
    if (outcome.boxes.empty())
        out += paint.Red("  no message box at all") + "\n";
    // The verdict is coloured only after the outcome is known: green for finished alone, red for
    // the other four, including a cancelled setup.
    Outcome result = OutcomeOf(outcome);
    std::string verdict = std::string(OutcomeName(result));
    verdict = result == Outcome::Finished ? paint.Green(verdict) : paint.Red(verdict);
    out += "Install_Init answered " + std::to_string(outcome.initResult) + ", Install_Exit answered " +
           std::to_string(outcome.exitResult) + ": " + paint.Bold(verdict) + "\n\n";

    out += paint.Bold("What happened") + "\n";
    // Every pass gets its account here, but only the first has its lines listed below; that is
    // also the pass whose gap Measure looks at.
    for (const PassReport& pass : outcome.diagnosis.passes) {
        if (pass.number == 2)
            out += "  The exit step repeated the pass, as it does once after a path was not found.\n";
        out += WhatHappened(outcome, pass, paint);
    }
    if (outcome.diagnosis.passes.empty())
        out += "  the module never opened the move list\n";
    if (!outcome.diagnosis.passes.empty() && !outcome.diagnosis.passes[0].lines.empty()) {
        out += "\n" + paint.Bold("The move list " + std::string(kListDevicePath) + ", pass 1") + "\n";
        out += PassLines(outcome, outcome.diagnosis.passes[0], paint);
    }

    // The diagnostics held by the outcome may be only a part; findingsLeftOut says how many more
    // there are, and the row after them names the command that tells them all.
    if (!outcome.check.diagnostics.empty()) {
        out += "\n" + paint.Bold("setupsim check of the move list") + "\n";
        for (const listcheck::Diagnostic& d : outcome.check.diagnostics)
            out += "  " + listcheck::FormatDiagnostic(kListName, d) + "\n";
        if (outcome.findingsLeftOut > 0)
            out += paint.Dim("  … " + Grouped(static_cast<long long>(outcome.findingsLeftOut)) + " more " +
                             (outcome.findingsLeftOut == 1 ? "finding" : "findings") + " (setupsim check " +
                             std::string(kListName) + " tells them all)") + "\n";
    }

    // In a dry run the same rows are shown under a heading that says they would happen, since the
    // device itself is left as it was.
    std::string changes = options.dryRun ? "Changes the installation would make on the device" : "Changes on the device";
    out += "\n" + paint.Bold(changes) + "\n" + Changes(outcome, paint);
    return out;
}

std::string TraceHeading(const Paint& paint) { return "\n" + paint.Bold("Platform calls") + "\n"; }

std::string TraceRow(size_t number, const device::CallRecord& call, const Paint& paint)
{
    std::string text = FormatCall(call), shown = std::to_string(number);
    // Pad fills numbers of up to four digits to five columns. From five digits on it adds nothing,
    // so a space is put in by hand: 123 gives "123  " and 12345 gives "12345 ".
    return "  " + Pad(shown, 5) + (shown.size() >= 5 ? " " : "") + (call.failed ? paint.Red(text) : text) + "\n";
}

std::string JsonWriter::Indented(const json& value, int depth)
{
    // dump lays a value out as if it began at the left margin. Adding this indent after each
    // newline moves it to its place in the document, while the first line is left alone because
    // the key or indentation before it is already written.
    std::string indent(static_cast<size_t>(2 * depth), ' ');
    std::string text;
    // With replace, bytes that are not valid UTF-8 become the replacement character; the default
    // handler would throw in the middle of a document. Newlines inside strings come out escaped,
    // so the '\n' tested below is only ever layout.
    for (char c : value.dump(2, ' ', false, json::error_handler_t::replace)) {
        text += c;
        if (c == '\n')
            text += indent;
    }
    return text;
}

// Makes the text of an array element without a writer, for elements that are spooled first and
// spliced in later. The caller must supply what a writer would have tracked: the depth in the
// final document and whether the element is the first.
std::string JsonWriter::ElementText(const json& value, int depth, bool first)
{
    return (first ? "\n" : ",\n") + std::string(static_cast<size_t>(2 * depth), ' ') + Indented(value, depth);
}

void JsonWriter::Next(std::string_view key)
{
    // Nothing is open only before the outermost value, which needs no comma, newline or key.
    if (open_.empty())
        return;
    // The flag belongs to the innermost open container and is true until its first entry. The
    // reference points into open_, so it must be used before open_ is changed; Open therefore
    // pushes only after Next has returned.
    bool& first = open_.back().second;
    out_ << (first ? "\n" : ",\n") << std::string(2 * open_.size(), ' ');
    first = false;
    // Only an object, known by its closing '}', writes the key; inside an array the key is
    // ignored.
    if (open_.back().first == '}')
        out_ << json(std::string(key)).dump() << ": ";
}

void JsonWriter::Open(std::string_view key, char opening)
{
    // The separator and key belong to the parent, so Next has to run before the new container is
    // pushed. Pushed first, the new container would be taken for the parent.
    Next(key);
    out_ << opening;
    open_.push_back({opening == '{' ? '}' : ']', true});
}

void JsonWriter::Member(std::string_view key, const json& value)
{
    Next(key);
    out_ << Indented(value, static_cast<int>(open_.size()));
}

void JsonWriter::Splice(Spool& elements)
{
    // Copied byte for byte, without Next: the elements must have been made for exactly this depth,
    // the first one without a comma, as ElementText does it.
    elements.CopyTo(out_);
    // If nothing was written the array still counts as empty and Close ends it as []. Otherwise
    // the flag is cleared so that the closing bracket gets a line of its own.
    if (elements.Writes() > 0)
        open_.back().second = false;
}

void JsonWriter::Close()
{
    // A copy is taken, as the entry is gone after the pop. Something must be open when this is
    // called.
    auto [closing, empty] = open_.back();
    open_.pop_back();
    // Indented after the pop, so the bracket lines up with the line that opened the container. An
    // empty one stays on one line as {} or [].
    if (!empty)
        out_ << "\n" << std::string(2 * open_.size(), ' ');
    out_ << closing;
    // Closing the outermost container ends the document with a single newline.
    if (open_.empty())
        out_ << "\n";
}

void JsonWriter::CloseToTop()
{
    // Stops with one container left open, so that the outermost object can still take members
    // before the last Close.
    while (open_.size() > 1)
        Close();
}

std::string TraceElement(const device::CallRecord& call, bool first)
{
    // Depth 2 is where the elements of "trace" stand: the document's object is level 1 and the
    // array level 2. WriteInstallJson splices the text in unchanged, so moving that array means
    // changing this number.
    return JsonWriter::ElementText(CallJson(call), 2, first);
}

namespace {

// The list's lines and findings as the run's checker read them, walked
// again from the package.
void WalkList(const InstallOutcome& outcome, const listcheck::ListVisitor& visitor) { outcome.walkList(visitor); }

json PassLineJson(const LineRun& run)
{
    return {{"line", run.line},
            {"status", run.status == LineStatus::Done ? "done" : run.status == LineStatus::Failed ? "failed" : "refused"},
            {"summary", run.summary}};
}

// Every line a pass read: those the window kept as they are, the others
// from their spooled effects and the list (pass `effectsAt` is the pass's
// first record).
void WritePassLines(JsonWriter& out, const InstallOutcome& outcome, const PassReport& pass, long effectsAt)
{
    // With nothing left out the kept lines are the whole pass, and without spooled effects they
    // are all there is to write; neither case needs another walk of the list.
    if (pass.leftOut == 0 || !outcome.lineEffects) {
        for (const LineRun& run : pass.lines)
            out.Element(PassLineJson(run));
        return;
    }
    // A cursor into the kept lines that only moves forward. This works because both the kept lines
    // and the walk go up by line number.
    size_t kept = 0;
    int written = 0;
    auto write = [&](int number, const listcheck::LineReport* line) {
        // The walk covers the whole list, but the pass may have ended earlier; lines beyond its
        // count are passed over.
        if (number > pass.lineCount)
            return;
        written = number;
        if (kept < pass.lines.size() && pass.lines[kept].line == number) {
            out.Element(PassLineJson(pass.lines[kept++]));
            return;
        }
        std::array<char, DiagnosisRecorder::Effect::kBytes> bytes{};
        long at = effectsAt + static_cast<long>((number - 1) * bytes.size());
        // The exception leaves through the walk and is caught in WriteInstallJson, which then
        // closes the half-written document properly.
        if (!outcome.lineEffects->ReadAt(at, bytes.data(), bytes.size()))
            throw HostFailure("the lines' effects could not be read back from their temporary file");
        // A line that was not kept is written as done; its summary is made anew from the stored
        // effect and the list entry, which is null for lines the walk did not give.
        LineRun run{number, LineStatus::Done, LineSummary(DiagnosisRecorder::Effect::FromBytes(bytes), line), {}};
        out.Element(PassLineJson(run));
    };
    WalkList(outcome, {nullptr, [&](const listcheck::LineReport& line) { write(line.number, &line); }});
    while (written < pass.lineCount)  // lines the module read past the checker's reading
        write(written + 1, nullptr);
}

void WritePasses(JsonWriter& out, const InstallOutcome& outcome)
{
    out.OpenArray("passes");
    // The records of all passes lie one after another in the same spool, so each pass starts where
    // the one before it ended.
    long effectsAt = 0;
    for (const PassReport& pass : outcome.diagnosis.passes) {
        out.OpenObject();
        out.Member("number", pass.number);
        out.Member("end", PassEndName(pass.end));
        out.Member("result", PassResultName(pass.result));
        // Line numbers start at 1, so a stopLine of 0 means that the pass did not stop at a line
        // and is written as null.
        out.Member("stopLine", pass.stopLine ? json(pass.stopLine) : json(nullptr));
        out.OpenArray("lines");
        WritePassLines(out, outcome, pass, effectsAt);
        out.Close();
        // Moves on by the full line count even if this pass needed none of its records; otherwise
        // the next pass would read this one's. After a first pass of 100 lines the second starts
        // at 100 * kBytes.
        effectsAt += static_cast<long>(pass.lineCount * DiagnosisRecorder::Effect::kBytes);
        out.Member("failedCall", pass.failedCallRecord ? CallJson(*pass.failedCallRecord) : json(nullptr));
        out.Member("error", pass.error ? json(pass.error) : json(nullptr));
        out.Member("errorName", pass.error ? json(device::ErrorName(pass.error)) : json(nullptr));
        out.Member("explanation", pass.explanation.empty() ? json(nullptr) : json(pass.explanation));
        // stopEntry is written only if the pass stopped and the line can be found, so unlike its
        // neighbours it may be missing altogether.
        if (pass.stopLine) {
            if (const listcheck::LineReport* line = LineOf(outcome, pass.stopLine))
                out.Member("stopEntry", EntryText(*line));
        }
        out.Close();
    }
    out.Close();
}

void WriteChanges(JsonWriter& out, const InstallOutcome& outcome)
{
    out.OpenObject("changes");
    out.OpenArray("files");
    // The side on which a file did not exist gets null, so it cannot be mistaken for an empty file
    // of 0 bytes.
    for (const FileChange& change : outcome.files)
        out.Element({{"change", ChangeName(change.change)},
                     {"path", change.path},
                     {"sizeBefore", change.change == Change::Added ? json(nullptr) : json(change.sizeBefore)},
                     {"sizeAfter", change.change == Change::Removed ? json(nullptr) : json(change.sizeAfter)}});
    out.Close();
    out.OpenArray("keysRemoved");
    for (const KeyRemoval& key : outcome.keys)
        out.Element({{"path", key.path}, {"subkeys", key.subkeys}, {"values", key.values}});
    out.Close();
    out.Close();
}

}  // namespace

// Writes the document straight to the stream, piece by piece, so a long list or trace is never
// held as one JSON value. Returns "" when all went well, or the message of the HostFailure that
// cut it short; the document is closed in both cases.
std::string WriteInstallJson(std::ostream& stream, const InstallOptions& options, const InstallOutcome& outcome,
                             Spool* trace, int exitCode, int failedCode)
{
    JsonWriter out(stream);
    out.OpenObject();
    try {
        out.Member("command", "install");
        out.Member("dryRun", options.dryRun);
        out.Member("device", options.device.string());
        out.Member("package", options.package.string());
        out.Member("module", options.module.string());
        out.Member("installDir", outcome.installDir);
        out.Member("codePage", options.codePage);
        out.Member("installInit", outcome.initResult);
        // Null when the run never started, since there is then no answer from Install_Exit to
        // report.
        out.Member("installExit", outcome.ran ? json(outcome.exitResult) : json(nullptr));
        out.Member("outcome", OutcomeName(OutcomeOf(outcome)));
        out.Member("hostFailure", outcome.hostFailure.empty() ? json(nullptr) : json(outcome.hostFailure));
        out.Member("swept", outcome.swept);
        json boxes = json::array();
        // The low four bits of a message box style hold its button set, the higher ones icons and
        // other flags: 0x41 & 0xF is 1, which is MB_OKCANCEL. The braces make an array even of the
        // single "OK".
        for (const device::MessageBox& box : outcome.boxes)
            boxes.push_back({{"caption", U8(box.caption)},
                             {"text", U8(box.text)},
                             {"buttons", (box.type & 0xF) == MB_OKCANCEL ? json{"OK", "Cancel"} : json{"OK"}},
                             {"style", box.type}});
        out.Member("messageBoxes", boxes);
        WritePasses(out, outcome);
        out.Member("repeated", outcome.diagnosis.repeated);
        out.OpenArray("list");
        // Lines and findings come from two separate walks because the writer fills one array at a
        // time, while a single walk would hand out both mixed together.
        WalkList(outcome, {nullptr, [&](const listcheck::LineReport& line) { out.Element(LineJson(line)); }});
        out.Close();
        out.OpenArray("findings");
        WalkList(outcome, {[&](const listcheck::Diagnostic& d) { out.Element(DiagnosticJson(kListName, d)); }, nullptr});
        out.Close();
        WriteChanges(out, outcome);
        out.Member("exitCode", exitCode);
        // The member is named after the step's own noun, so its key depends on the kind of
        // package. StepJson needs the step, hence the test.
        if (outcome.step)
            out.Member(outcome.step->noun, StepJson(options, outcome));
        // A null trace means that none was asked for and leaves the member out; an empty one gives
        // "trace": [].
        if (trace) {
            out.OpenArray("trace");
            out.Splice(*trace);
            out.Close();
        }
        out.Close();
    } catch (const HostFailure& e) {
        // Half a document is no document: closed with what went wrong.
        out.CloseToTop();
        // At this point only the outermost object is open. A failure inside a pass's lines has had
        // that array, the pass and "passes" closed, and the two members now land beside "command".
        // failedCode takes the place of the exitCode the caller had planned.
        out.Member("error", e.what());
        out.Member("exitCode", failedCode);
        out.Close();
        return e.what();
    }
    return "";
}

std::string RemoveText(const RemoveOptions& options, const RemoveOutcome& outcome, const Paint& paint)
{
    std::string out = paint.Bold("setupsim remove") + ": " + options.installDir + " on " + options.device.string() +
                      (options.dryRun ? paint.Yellow("  (dry run: the device is left as it was)") : "") + "\n";
    out += "Uninstall_Init answered " + std::to_string(outcome.answer);
    // The answers are taken in order of weight: a refusal ends the report first, then a missing
    // folder, then a dry run, and only a real removal gets as far as listing files.
    if (outcome.answer != 0)
        return out + ": " + paint.Red("the module refuses the removal") +
               "; the installer cancels it and nothing on the device changed\n";
    out += ": " + paint.Green("the module allows the removal") + "\n";
    if (!outcome.folderExisted)
        return out + "the installation folder " + options.installDir + " does not exist on the device; nothing to remove\n";
    if (options.dryRun)
        return out + "the installer would remove " + options.installDir + " with everything in it\n";
    out += "the installer removed " + options.installDir + ":\n";
    // The files are gone, so the size shown is the one from before the removal.
    for (const FileChange& change : outcome.files)
        out += paint.Red("  - " + change.path) + "  " + Bytes(change.sizeBefore) + "\n";
    return out;
}

json RemoveJson(const RemoveOptions& options, const RemoveOutcome& outcome, int exitCode)
{
    json removed = json::array();
    // Lists the files that the outcome holds in every case, whereas the text report lists them
    // only after a real removal; dryRun, refused and removed tell a reader how to take them.
    for (const FileChange& change : outcome.files)
        removed.push_back({{"path", change.path}, {"size", change.sizeBefore}});
    return {{"command", "remove"},
            {"dryRun", options.dryRun},
            {"device", options.device.string()},
            {"module", options.module.string()},
            {"installDir", options.installDir},
            {"uninstallInit", outcome.answer},
            {"refused", outcome.answer != 0},
            {"folderExisted", outcome.folderExisted},
            {"removed", outcome.removed},
            {"filesRemoved", removed},
            {"exitCode", exitCode}};
}

namespace {

std::string Plural(int count, const std::string& what)
{
    // Adds a plain "s" for every count but 1, 0 included ("0 lines"), so it suits only nouns with
    // a regular plural.
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// A run that counts diagnostics and lines, handing each on.
ListCounts Counted(const ListRun& run, const std::function<void(const listcheck::Diagnostic&)>& onDiagnostic,
                   const std::function<void(const listcheck::LineReport&)>& onLine)
{
    ListCounts counts;
    listcheck::ListVisitor visitor;
    visitor.onDiagnostic = [&](const listcheck::Diagnostic& d) {
        (d.severity == listcheck::Severity::Error ? counts.errors : counts.warnings)++;
        // Callers pass nullptr for the side they do not want, and calling an empty std::function
        // would throw. The count goes up either way.
        if (onDiagnostic)
            onDiagnostic(d);
    };
    visitor.onLine = [&](const listcheck::LineReport& line) {
        counts.lines++;
        if (onLine)
            onLine(line);
    };
    // The callbacks refer to counts on this stack frame, so the visitor may be used only during
    // this call. The stop line comes from the run's result and not from the lines.
    counts.stopLine = run(visitor).stopLine;
    return counts;
}

std::vector<std::string> ExplainRow(const listcheck::LineReport& line)
{
    // The cells must stay in the order of kExplainHeader and as many as it has, because the column
    // widths are sized from the header and indexed by cell.
    return {std::to_string(line.number), CodeText(line), ActionText(line), SourceText(line), TargetText(line)};
}

const std::vector<std::string> kExplainHeader = {"LINE", "CODE", "ACTION", "SOURCE", "DESTINATION OR KEY"};

std::string ExplainRowText(const std::vector<std::string>& row, const std::vector<size_t>& widths)
{
    std::string text;
    // The last column is not padded, which keeps trailing spaces off the rows.
    for (size_t i = 0; i < row.size(); i++)
        text += (i ? "  " : "") + (i + 1 < row.size() ? Pad(row[i], widths[i]) : row[i]);
    return text;
}

}  // namespace

ListCounts WriteCheckText(std::ostream& out, const std::string& file, const ListRun& run, const Paint& paint)
{
    ListCounts counts = Counted(
        run,
        [&](const listcheck::Diagnostic& d) {
            bool error = d.severity == listcheck::Severity::Error;
            // The place is FILE:LINE:COLUMN, such as "list.txt:3:7: ", and each finding is written
            // as soon as the run gives it. The totals are known only after the run, so the summary
            // comes last.
            std::string where = file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": ";
            std::string kind = error ? paint.Red(paint.Bold("error:")) : paint.Yellow(paint.Bold("warning:"));
            out << paint.Bold(where) << kind << " " << d.message << "\n";
        },
        nullptr);
    out << file << ": " << Plural(counts.lines, "line") << ", " << Plural(counts.errors, "error") << ", "
        << Plural(counts.warnings, "warning");
    if (counts.stopLine)
        out << "; the pass stops at line " << *counts.stopLine;
    out << "\n";
    return counts;
}

void WriteExplainText(std::ostream& out, const std::string& file, const ListRun& run, const Paint& paint)
{
    // The first run measures the columns, the second writes the rows.
    std::vector<size_t> widths(kExplainHeader.size(), 0);
    // Each column ends up as wide as its widest cell, header included, so a list of short entries
    // still leaves room for the titles.
    auto widen = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); i++)
            widths[i] = std::max(widths[i], Width(row[i]));
    };
    widen(kExplainHeader);
    ListCounts counts = Counted(run, nullptr, [&](const listcheck::LineReport& line) { widen(ExplainRow(line)); });

    out << file << ": what each line does on the device\n" << paint.Bold(ExplainRowText(kExplainHeader, widths)) << "\n";
    // The list is read a second time with the widths now fixed, so the run must be repeatable and
    // give the same lines again. The counts of the first run are what lets a row know here whether
    // lines follow it.
    Counted(run, nullptr, [&](const listcheck::LineReport& line) {
        std::string text = ExplainRowText(ExplainRow(line), widths);
        // Whether the line was reached is decided first: a line below the stop is dimmed even if
        // it would itself have stopped the pass.
        out << (line.reached ? (line.stops ? paint.Red(text) : text) : paint.Dim(text)) << "\n";
        // More than one line may be marked as stopping; the notice goes only under the one the run
        // names as its stop line.
        if (line.stops && counts.stopLine && *counts.stopLine == line.number) {
            out << paint.Red(paint.Bold("  ▲ the pass stops at line " + std::to_string(line.number))) << ": "
                << line.stopReason
                << (line.number < counts.lines ? "; the lines below are never carried out\n" : "\n");
        }
    });
    if (counts.lines == 0)
        out << "  (the list is empty: the pass moves nothing and deletes the per-user key)\n";
    if (counts.errors || counts.warnings)
        out << Plural(counts.errors, "error") << ", " << Plural(counts.warnings, "warning") << ": setupsim check "
            << file << " tells them\n";
}

ListCounts WriteListJson(std::ostream& stream, std::string_view command, const std::string& file,
                         const listcheck::CheckOptions& options, const ListRun& run,
                         const std::function<int(const ListCounts&)>& exitCode)
{
    JsonWriter out(stream);
    out.OpenObject();
    out.Member("command", std::string(command));
    out.Member("file", file);
    out.Member("installDir", U8(options.installDir));
    out.Member("codePage", options.codePage);
    // The first run writes the findings, the second the lines; the counts
    // close the document.
    out.OpenArray("diagnostics");
    // Findings are written while this first run goes on, and its counts are kept for the end of
    // the document. The second run's counts are dropped, as they would be the same.
    ListCounts counts = Counted(
        run, [&](const listcheck::Diagnostic& d) { out.Element(DiagnosticJson(file, d)); }, nullptr);
    out.Close();
    out.OpenArray("lines");
    Counted(run, nullptr, [&](const listcheck::LineReport& line) { out.Element(LineJson(line)); });
    out.Close();
    out.Member("errors", counts.errors);
    out.Member("warnings", counts.warnings);
    out.Member("stopLine", counts.stopLine ? json(*counts.stopLine) : json(nullptr));
    // The exit code is asked for through a function because it depends on the counts, which exist
    // only after the run.
    out.Member("exitCode", exitCode(counts));
    out.Close();
    return counts;
}

}  // namespace sim
