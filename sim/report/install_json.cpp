// install_json.cpp - install's document, written as it goes: every line,
// call and finding, the lines the window left out told from their spooled
// effects and the list read again.
#include "sim/report/shared.h"

namespace sim {

using json = Json;

// Writes install's JSON document straight to a stream, piece by piece, so that long lists need not
// be held in memory. WriteInstallJson sets the order: it opens the document, writes the run's
// facts, has WritePasses and WriteChanges add their parts, and walks the list again for its lines
// and findings. The writer keeps track of what is open, so each open needs its matching close in
// the same order. A HostFailure thrown on the way ends up in WriteInstallJson, which closes the
// document with the error in it.
std::string TraceElement(const device::CallRecord& call, bool first)
{
    return JsonWriter::ElementText(CallJson(call), 2, first);
}

namespace {

// Needs outcome.step to be set, as it is read without a test; WriteInstallJson checks it before
// calling. The small lists are built in memory here and handed over as one value.
json StepJson(const InstallOptions& options, const InstallOutcome& outcome)
{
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
    json step = {{"file", options.package.string()},
            {"installDir", outcome.installDir},
            {"installDirReason", outcome.step->installDirReason},
            {"files", files},
            {"registryValues", values},
            {"shortcuts", links},
            {"failed", {{"dirs", f.dirs}, {"files", f.files}, {"keys", f.keys}, {"values", f.values}, {"shortcuts", f.shortcuts}}},
            {"undone", run.undone}};
    if (!outcome.step->warnings.empty())  // only where the device says what it is
        step["deviceWarnings"] = outcome.step->warnings;
    return step;
}


// The list's lines and findings as the run's checker read them, walked
// again from the package.
void WalkList(const InstallOutcome& outcome, const listcheck::ListVisitor& visitor) { outcome.walkList(visitor); }

// A status that is neither Done nor Failed is written as "refused", so a new status would need its
// own case here.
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
    // With nothing left out, or with no spooled effects to read, the kept lines are what can be
    // told, and the list is not walked.
    if (pass.leftOut == 0 || !outcome.lineEffects) {
        for (const LineRun& run : pass.lines)
            out.Element(PassLineJson(run));
        return;
    }
    // Index of the next kept line not yet written. It moves forward only, so it relies on
    // pass.lines and the walk both going up by line number.
    size_t kept = 0;
    int written = 0;
    auto write = [&](int number, const listcheck::LineReport* line) {
        // A pass that stopped early read fewer lines than the list has; those after its last have
        // no effect record and are passed over.
        if (number > pass.lineCount)
            return;
        written = number;
        if (kept < pass.lines.size() && pass.lines[kept].line == number) {
            out.Element(PassLineJson(pass.lines[kept++]));
            return;
        }
        std::array<char, DiagnosisRecorder::Effect::kBytes> bytes{};
        long at = effectsAt + static_cast<long>((number - 1) * bytes.size());
        if (!outcome.lineEffects->ReadAt(at, bytes.data(), bytes.size()))
            throw HostFailure("the lines' effects could not be read back from their temporary file");
        // The record is given as Done: a line that failed or was refused must be among the kept
        // ones to show as such.
        LineRun run{number, LineStatus::Done, LineSummary(DiagnosisRecorder::Effect::FromBytes(bytes), line), {}};
        out.Element(PassLineJson(run));
    };
    WalkList(outcome, {nullptr, [&](const listcheck::LineReport& line) { write(line.number, &line); }});
    // The line is passed as null, since the list has no entry to describe it. The loop ends
    // because a number within lineCount always moves `written` on by one.
    while (written < pass.lineCount)  // lines the module read past the checker's reading
        write(written + 1, nullptr);
}

void WritePasses(JsonWriter& out, const InstallOutcome& outcome)
{
    out.OpenArray("passes");
    // The passes' records lie one after another in the spool. After a first pass of 50 lines, the
    // second starts at 50 records, so this moves on by lineCount even for a pass that left nothing
    // out.
    long effectsAt = 0;
    for (const PassReport& pass : outcome.diagnosis.passes) {
        out.OpenObject();
        out.Member("number", pass.number);
        out.Member("end", PassEndName(pass.end));
        out.Member("result", PassResultName(pass.result));
        // A zero stop line or error means there was none and is written as null, so readers need
        // not know that 0 is special.
        out.Member("stopLine", pass.stopLine ? json(pass.stopLine) : json(nullptr));
        out.OpenArray("lines");
        WritePassLines(out, outcome, pass, effectsAt);
        out.Close();
        effectsAt += static_cast<long>(pass.lineCount * DiagnosisRecorder::Effect::kBytes);
        out.Member("failedCall", pass.failedCallRecord ? CallJson(*pass.failedCallRecord) : json(nullptr));
        out.Member("error", pass.error ? json(pass.error) : json(nullptr));
        out.Member("errorName", pass.error ? json(device::ErrorName(pass.error)) : json(nullptr));
        out.Member("explanation", pass.explanation.empty() ? json(nullptr) : json(pass.explanation));
        // "stopEntry" appears only when the pass stopped at a line that ListLine can still find.
        if (pass.stopLine) {
            if (const listcheck::LineReport* line = ListLine(outcome, pass.stopLine))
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
    // A size that does not exist is null, not 0: an added file had none before and a removed one
    // has none after, while 0 remains a real size for an empty file.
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


json SetupDllJson(const SetupDllPlan& plan)
{
    using Kind = SetupDllPlan::Kind;
    const char* ran = plan.kind == Kind::Shipped ? "shipped" : plan.kind == Kind::HostModule ? "host" : "none";
    return {{"ran", ran},
            {"member", plan.member.empty() ? json(nullptr) : json(plan.member)},
            {"machine", plan.kind == Kind::Shipped ? json(plan.machine) : json(nullptr)},
            {"runsAs", plan.kind == Kind::Shipped ? json(plan.runsAs) : json(nullptr)},
            {"why", plan.why.empty() ? json(nullptr) : json(plan.why)}};
}

}  // namespace

std::string WriteInstallJson(std::ostream& stream, const InstallOptions& options, const InstallOutcome& outcome,
                             Spool* trace, int exitCode, int failedCode)
{
    JsonWriter out(stream);
    out.OpenObject();
    try {
        out.Member("command", "install");
        out.Member("dryRun", options.DryRun());
        out.Member("device", options.device.string());
        out.Member("package", options.package.string());
        out.Member("module", outcome.setupDll.kind == SetupDllPlan::Kind::HostModule ? json(options.setupDll.hostModule.string())
                                                                                      : json(nullptr));
        out.Member("setupDll", SetupDllJson(outcome.setupDll));
        out.Member("installDir", outcome.installDir);
        out.Member("codePage", options.codePage);
        out.Member("installInit", outcome.initResult);
        out.Member("installExit", outcome.ran ? json(outcome.exitResult) : json(nullptr));
        out.Member("outcome", StatusName(ShownStatus(outcome)));
        out.Member("hostFailure", outcome.hostFailure.empty() ? json(nullptr) : json(outcome.hostFailure));
        out.Member("setupDllFailure", outcome.setupDllFailure.empty() ? json(nullptr) : json(outcome.setupDllFailure));
        out.Member("swept", outcome.swept);
        json boxes = json::array();
        for (const device::MessageBox& box : outcome.boxes)
            boxes.push_back({{"caption", U8(box.caption)},
                             {"text", U8(box.text)},
                             {"buttons", (box.type & 0xF) == MB_OKCANCEL ? json{"OK", "Cancel"} : json{"OK"}},
                             {"style", box.type}});
        out.Member("messageBoxes", boxes);
        WritePasses(out, outcome);
        out.Member("repeated", outcome.diagnosis.repeated);
        out.OpenArray("list");
        WalkList(outcome, {nullptr, [&](const listcheck::LineReport& line) { out.Element(LineJson(line)); }});
        out.Close();
        out.OpenArray("findings");
        WalkList(outcome, {[&](const listcheck::Diagnostic& d) { out.Element(DiagnosticJson(kListName, d)); }, nullptr});
        out.Close();
        WriteChanges(out, outcome);
        out.Member("exitCode", exitCode);
        if (outcome.step)
            out.Member(outcome.step->noun, StepJson(options, outcome));
        if (trace) {
            out.OpenArray("trace");
            out.Splice(*trace);
            out.Close();
        }
        out.Close();
    } catch (const HostFailure& e) {
        // Half a document is no document: closed with what went wrong.
        out.CloseToTop();
        out.Member("error", e.what());
        out.Member("exitCode", failedCode);
        out.Close();
        return e.what();
    }
    return "";
}

}  // namespace sim
