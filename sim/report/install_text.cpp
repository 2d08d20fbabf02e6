// install_text.cpp - install's report for people: the package's step, the
// box, what happened pass by pass, the list's window, the checker's
// findings, the changes, and the trace's rows.
#include "sim/report/shared.h"

#include <algorithm>
#include <map>

namespace sim {
namespace {

// Builds the report of an install that people read, as one string. InstallText sets the order: the
// heading, the package's step, the boxes and verdict, WhatHappened for each pass, the line table
// of pass 1, the check's findings and the changes. It returns early when the installation was
// cancelled before it ran. Long parts are cut to a window that shows both ends or the next few
// lines and says how many were left out. OutcomeOf also serves the JSON document, and the trace's
// heading and rows are separate functions that InstallText does not call.
const listcheck::LineReport* LineOf(const InstallOutcome& outcome, int number) { return ListLine(outcome, number); }

// What the text report measures over the whole list, read again: the widest
// entry, and the codes of pass 1's lines its table leaves out ({"X", 99960},
// in the order the codes first come).
struct ListMeasure {
    // In columns as Width counts them, taken over the whole list and not just over the rows shown.
    size_t entryWidth = 0;
    std::vector<std::pair<std::string, int>> leftOutCodes;
};

// Walks the whole list once and keeps only the totals, so its cost grows with the list but its
// memory only with the number of different codes.
ListMeasure Measure(const InstallOutcome& outcome)
{
    ListMeasure measure;
    // An empty range to begin with: no line number is at most -1, so without a gap no code is
    // counted.
    std::pair<int, int> gap{0, -1};
    if (!outcome.diagnosis.passes.empty()) {
        const std::vector<LineRun>& kept = outcome.diagnosis.passes[0].lines;
        for (size_t i = 1; i < kept.size(); i++)
            if (kept[i].line != kept[i - 1].line + 1)
                gap = {kept[i - 1].line + 1, kept[i].line - 1};
    }
    // Maps a code to its place in leftOutCodes. The map finds it quickly, while the vector keeps
    // the order of first appearance, which the map alone would sort away.
    std::map<std::string, size_t> codeAt;
    outcome.walkList({nullptr, [&](const listcheck::LineReport& line) {
                          // Measured before the gap test, because lines outside the gap count
                          // towards the width too.
                          measure.entryWidth = std::max(measure.entryWidth, Width(EntryText(line)));
                          if (line.number < gap.first || line.number > gap.second)
                              return;
                          std::string code = CodeText(line);
                          // For a code seen before, emplace changes nothing and returns the
                          // existing entry, so the count below goes to the right place either way.
                          auto [at, fresh] = codeAt.emplace(code, measure.leftOutCodes.size());
                          if (fresh)
                              measure.leftOutCodes.push_back({code, 0});
                          measure.leftOutCodes[at->second].second++;
                      }});
    return measure;
}


// ---- install, text ----

std::string PassLines(const InstallOutcome& outcome, const PassReport& pass, const Paint& paint)
{
    std::string out;
    ListMeasure measure = Measure(outcome);
    // The column is at least 4 wide and at most 40, so one very long entry does not push the
    // status of the other rows far to the right.
    size_t nameWidth = std::max<size_t>(4, measure.entryWidth);
    for (const listcheck::LineReport& line : outcome.check.lines)
        nameWidth = std::max(nameWidth, Width(EntryText(line)));
    nameWidth = std::min<size_t>(nameWidth, 40);
    // Sized for the largest line number plus two spaces: a list of 99960 lines gives 5 + 2 = 7.
    size_t numberWidth = std::max<size_t>(4, std::to_string(outcome.listLines).size() + 2);
    int lastRun = pass.lines.empty() ? 0 : pass.lines.back().line;
    for (size_t i = 0; i < pass.lines.size(); i++) {
        const LineRun& run = pass.lines[i];
        // leftOutAt is a position in pass.lines, not a line number: the row that tells of the gap
        // goes in just before the first line kept after it.
        if (pass.leftOut > 0 && i == pass.leftOutAt) {
            std::string codes;
            for (const auto& [code, count] : measure.leftOutCodes)
                codes += (codes.empty() ? "" : ", ") + Grouped(count) + " " + code;
            out += paint.Dim("  … " + Grouped(pass.leftOut) + " more " + (pass.leftOut == 1 ? "line" : "lines") +
                             " carried out" + (codes.empty() ? "" : " (" + codes + ")")) + "\n";
        }
        // The entry's text may not be available for a line that ran; its row then shows "?" but
        // keeps its number and status.
        const listcheck::LineReport* line = LineOf(outcome, run.line);
        std::string status = run.status == LineStatus::Done ? paint.Green(run.summary) : paint.Red(run.summary);
        out += "  " + Pad(std::to_string(run.line), numberWidth) + Pad(line ? EntryText(*line) : "?", nameWidth + 2) + status + "\n";
    }
    // The outcome holds one line more than the window: shown when it is the
    // list's last, rather than "1 more line".
    int lastShown = outcome.listLines <= lastRun + kWindowLines + 1 ? outcome.listLines : lastRun + kWindowLines;
    int shown = 0;
    for (const listcheck::LineReport& line : outcome.check.lines)
        if (line.number > lastRun && line.number <= lastShown) {
            out += paint.Dim("  " + Pad(std::to_string(line.number), numberWidth) + Pad(EntryText(line), nameWidth + 2) +
                             "not carried out") + "\n";
            shown++;
        }
    // Counted from the rows really printed, so the total stays right even if check.lines holds
    // fewer lines than the window allows.
    int unshown = outcome.listLines - lastRun - shown;
    if (unshown > 0)
        out += paint.Dim("  … " + Grouped(unshown) + " more " + (unshown == 1 ? "line" : "lines") +
                         " not carried out") + "\n";
    return out;
}

// The three ends that have no stop line return from inside the switch; what follows it can
// therefore rely on pass.stopLine.
std::string WhatHappened(const InstallOutcome& outcome, const PassReport& pass, const Paint& paint)
{
    std::string out = "  Pass " + std::to_string(pass.number) + ": ";
    int lines = outcome.listLines;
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
    // A stop without a failed call is told apart, since the reason then lies in the module's own
    // rules and there is no call to show.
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
    // Files and keys share one width so that their details line up in one column.
    size_t width = 0;
    for (const FileChange& change : outcome.files)
        width = std::max(width, Width(change.path));
    for (const KeyRemoval& key : outcome.keys)
        width = std::max(width, Width(key.path));
    std::vector<std::string> rows;
    for (const FileChange& change : outcome.files) {
        switch (change.change) {
        case Change::Added:
            // The path is padded before it is painted; colour codes added first would be part of
            // the text being measured.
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
        // The joining word depends on what came before: 2 subkeys and 1 value read "with 2 subkeys
        // and 1 value", a lone value reads "with 1 value", and an empty key gets neither.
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
    // One row over the two windows is still shown, since the row that tells of the gap would take
    // as much space. With a window of 5, 11 rows are printed whole and 12 become 5, "2 more
    // changes" and 5, so the plural is always right.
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
        // A package without a step of its own adds nothing to the report unless its files were
        // taken back.
        if (!run.undone)
            return "";
        return paint.Yellow("Install_Exit answered 1: the installer took back everything the package placed") + "\n\n";
    }
    const PackageStep& step = *outcome.step;
    std::string out = paint.Bold(step.title) + "\n";
    out += "  installation folder " + outcome.installDir + ": " + step.installDirReason + "\n";
    for (const std::string& note : step.notes)
        out += "  " + note + "\n";
    for (const std::string& warning : step.warnings)
        out += "  " + paint.Yellow("warning: " + warning) + "\n";
    // Width counts columns, not bytes, so paths with non-ASCII letters line up too. The padding
    // below uses the same measure, which keeps the unsigned subtraction from going under zero.
    size_t width = 0;
    for (const FileResult& f : run.files)
        width = std::max(width, Width(U8(f.path)));
    for (const FileResult& f : run.files) {
        std::string path = U8(f.path);
        std::string action(FileActionText(f.action));
        // The reason is added for failures alone; the other actions speak for themselves.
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


}  // namespace

std::string InstallText(const InstallOptions& options, const InstallOutcome& outcome, const Paint& paint)
{
    std::string out = paint.Bold("setupsim install") + ": " + options.package.string() + " onto " +
                      options.device.string() +
                      (options.DryRun() ? paint.Yellow("  (dry run: the device is left as it was)") : "") + "\n";
    out += "  hooks: " + SetupDllLine(outcome.setupDll) + "\n  installation folder " + outcome.installDir +
           ", code page " + std::to_string(options.codePage) + "\n\n";

    for (const std::string& path : outcome.swept)
        out += paint.Yellow("  removed " + path + ", a temporary file left by a run that was killed") + "\n";
    if (!outcome.swept.empty())
        out += "\n";
    if (!outcome.hostFailure.empty())
        out += paint.Red("The host failed during the run: " + outcome.hostFailure) + "\n" +
               "  what follows is what happened up to then; exit code 3\n\n";
    if (!outcome.ran && !outcome.setupDllFailure.empty()) {
        out += paint.Red("The setup DLL failed: " + outcome.setupDllFailure) + "\n" +
               "  the installer placed nothing; the device is unchanged\n";
        return out;
    }
    if (!outcome.ran) {
        out += paint.Red("Install_Init answered " + std::to_string(outcome.initResult) +
                         ": the installer cancelled the installation; the device is unchanged") + "\n";
        return out;
    }
    out += StepText(outcome, paint);
    if (outcome.setupDll.kind == SetupDllPlan::Kind::None) {
        out += paint.Red("No setup DLL ran: the cabinet holds none, so the installer called no hook and showed no "
                         "message") + "\n";
        out += "  the move list stays in " + std::string(kListDevicePath) + ", unread\n\n";
        std::string changes = options.DryRun() ? "Changes the installation would make on the device" : "Changes on the device";
        return out + paint.Bold(changes) + "\n" + Changes(outcome, paint);
    }
    if (!outcome.setupDllFailure.empty())
        out += paint.Red("The setup DLL failed in Install_Exit: " + outcome.setupDllFailure) + "\n" +
               "  what it changed before stays; what follows is what happened up to then\n\n";
    out += "The device showed:\n";
    for (const device::MessageBox& box : outcome.boxes)
        out += DrawBox(box);
    if (outcome.boxes.empty())
        out += paint.Red("  no message box at all") + "\n";
    Status shown = ShownStatus(outcome);
    std::string verdict = std::string(StatusName(shown));
    verdict = shown == Status::Finished ? paint.Green(verdict) : paint.Red(verdict);
    out += "Install_Init answered " + std::to_string(outcome.initResult) + ", Install_Exit answered " +
           std::to_string(outcome.exitResult) + ": " + paint.Bold(verdict) + "\n\n";

    out += paint.Bold("What happened") + "\n";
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

    if (!outcome.check.diagnostics.empty()) {
        out += "\n" + paint.Bold("setupsim check of the move list") + "\n";
        for (const listcheck::Diagnostic& d : outcome.check.diagnostics)
            out += "  " + listcheck::FormatDiagnostic(kListName, d) + "\n";
        if (outcome.findingsLeftOut > 0)
            out += paint.Dim("  … " + Grouped(static_cast<long long>(outcome.findingsLeftOut)) + " more " +
                             (outcome.findingsLeftOut == 1 ? "finding" : "findings") + " (setupsim check " +
                             std::string(kListName) + " tells them all)") + "\n";
    }

    std::string changes = options.DryRun() ? "Changes the installation would make on the device" : "Changes on the device";
    out += "\n" + paint.Bold(changes) + "\n" + Changes(outcome, paint);
    return out;
}

std::string TraceHeading(const Paint& paint) { return "\n" + paint.Bold("Platform calls") + "\n"; }

// Formats a single call from its number and record, so rows can be made one at a time without the
// whole trace at hand.
std::string TraceRow(size_t number, const device::CallRecord& call, const Paint& paint)
{
    std::string text = FormatCall(call), shown = std::to_string(number);
    // Padding to 5 leaves a gap after numbers of up to four digits. From 10000 on the number fills
    // the column, so a space is added to keep it apart from the call.
    return "  " + Pad(shown, 5) + (shown.size() >= 5 ? " " : "") + (call.failed ? paint.Red(text) : text) + "\n";
}

}  // namespace sim
