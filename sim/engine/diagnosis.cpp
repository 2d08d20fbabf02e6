// diagnosis.cpp - passes, lines and the failing call, from the trace.
//
//   Recorder     split the calls into passes and the lines each pass read,
//                as they come, keeping a window of lines when asked
//   Summarise    what each line did, from its calls
//   Explain*     a failed call's error in plain words, with its path
#include "sim/engine/diagnosis.h"

#include "movelist/movelist.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace sim {
namespace {

using device::CallRecord;
using device::Op;

std::string Q(std::u16string_view text) { return "\"" + device::ToUtf8(text) + "\""; }

// Two paths compare as the device reaches them.
std::u16string Folded(std::u16string_view path) { return device::names::Canonical(path); }

unsigned long BytesRead(const CallRecord& call) { return static_cast<unsigned long>(call.bytes.value_or(0)); }

std::string ErrorText(DWORD error) { return std::to_string(error) + ", " + device::ErrorName(error); }

bool FolderExists(std::u16string_view devicePath)
{
    auto entry = device::Inspect(devicePath);
    return entry && entry->isFolder;
}

std::u16string ParentOf(std::u16string_view path)
{
    size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos || cut == 0 ? std::u16string(u"\\") : std::u16string(path.substr(0, cut));
}

const listcheck::LineReport* LineOf(const DiagnosisContext& context, int line)
{
    if (!context.list)
        return context.lineOf ? context.lineOf(line) : nullptr;
    if (line < 1 || static_cast<size_t>(line) > context.list->lines.size())
        return nullptr;
    return &context.list->lines[static_cast<size_t>(line - 1)];
}

using Effect = DiagnosisRecorder::Effect;
using NumberedCall = std::pair<size_t, CallRecord>;

struct Explainer {
    const DiagnosisContext& context;

    // The earlier line of the pass that moved or deleted this source. Every
    // line before the stop was carried out, so the first with the same
    // source is the one.
    std::string WhoTookIt(const PassReport& pass, int before, std::u16string_view source) const
    {
        const listcheck::LineReport* taker = nullptr;
        if (pass.leftOut == 0) {
            for (const LineRun& run : pass.lines) {
                if (run.line >= before)
                    break;
                const listcheck::LineReport* line = LineOf(context, run.line);
                if (line && run.status == LineStatus::Done && Folded(line->source) == Folded(source)) {
                    taker = line;
                    break;
                }
            }
        } else if (context.eachLine) {
            std::optional<listcheck::LineReport> first;
            context.eachLine([&](const listcheck::LineReport& line) {
                if (!first && line.number < before && Folded(line.source) == Folded(source))
                    first = line;
            });
            if (first)
                return Took(*first);
        }
        return taker ? Took(*taker) : "";
    }

    static std::string Took(const listcheck::LineReport& taker)
    {
        if (taker.action == listcheck::Action::DeleteFile)
            return "; line " + std::to_string(taker.number) + " deleted it";
        return "; line " + std::to_string(taker.number) + " moved it to " + Q(taker.target);
    }

    std::string ExplainCopy(const PassReport& pass, DWORD error, const listcheck::LineReport* line) const
    {
        std::u16string source = line ? line->source : u"";
        std::u16string destination = line ? line->target : u"";
        std::string text = ErrorText(error) + ": ";
        switch (error) {
        case ERROR_PATH_NOT_FOUND: {
            for (const std::u16string& path : {source, destination})
                if (device::names::IsNetworkPath(path))
                    return text + Q(path) + " starts with two separators: the device reads it as a network path";
            std::u16string folder = FolderExists(ParentOf(source)) ? ParentOf(destination) : ParentOf(source);
            return text + "the folder " + Q(folder) + " does not exist";
        }
        case ERROR_FILE_NOT_FOUND: {
            std::string who = WhoTookIt(pass, line ? line->number : 0, source);
            if (who.empty() && line && !context.packageFiles.empty()) {
                bool inPackage = false;
                for (const std::u16string& file : context.packageFiles)
                    inPackage = inPackage || Folded(file) == Folded(line->name);
                if (!inPackage)
                    who = "; the package has no " + Q(line->name);
            }
            return text + "the file " + Q(source) + " does not exist" + who;
        }
        case ERROR_ACCESS_DENIED: {
            auto entry = device::Inspect(destination);
            if (entry && entry->isFolder)
                return text + "the destination " + Q(destination) + " is a folder";
            if (entry && !entry->plain)
                return text + "the destination " + Q(destination) + " is neither a file nor a folder";
            return text + "the destination " + Q(destination) + " is read-only";
        }
        case ERROR_SHARING_VIOLATION:
            if (Folded(source) == Folded(destination))
                return text + "the source and the destination are the same file " + Q(source);
            return text + Q(source) + " or " + Q(destination) + " is open elsewhere";
        case ERROR_DISK_FULL:
            return text + "the device's storage is full: " + Q(destination) + " does not fit";
        case ERROR_INVALID_NAME:
            if (device::names::EndsInSeparator(source))
                return text + Q(source) + " ends in a separator: the device takes it for a folder, and the file of that name is none";
            return text + Q(destination) + " is not a valid file name on the device";
        default:
            return text + "the copy of " + Q(source) + " to " + Q(destination) + " failed";
        }
    }

    std::string ExplainOpen(const PassReport& pass, DWORD error) const
    {
        std::string text = ErrorText(error) + ": ";
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return text + "the move list " + Q(context.listPath) + " does not exist" +
                   (pass.number > 1 ? " (the pass before deleted it)" : "");
        if (error == ERROR_SHARING_VIOLATION)
            return text + "the move list " + Q(context.listPath) + " is open elsewhere without read sharing";
        return text + "the move list " + Q(context.listPath) + " could not be opened";
    }

    std::string ExplainRefusal(int lineNumber) const
    {
        const listcheck::LineReport* line = LineOf(context, lineNumber);
        if (line && line->refusal != listcheck::Refusal::None)
            return line->stopReason;
        return "the module refused the line";
    }

    // How the pass ended: its last read, or the last line's calls.
    void FinishPass(PassReport& pass, bool closed, const std::optional<NumberedCall>& lastRead,
                    const std::vector<NumberedCall>& lastCalls) const
    {
        if (!closed) {
            pass.end = PassEnd::Unfinished;
            return;
        }
        LineRun* last = pass.lines.empty() ? nullptr : &pass.lines.back();
        bool endRead = lastRead && BytesRead(lastRead->second) == 0;
        if (endRead) {
            const CallRecord& read = lastRead->second;
            bool failed = read.failed && read.error != 0;
            pass.end = failed ? PassEnd::ReadFailed : PassEnd::Completed;
            if (failed) {
                pass.failedCall = lastRead->first;
                pass.failedCallRecord = read;
                pass.error = read.error;
                pass.explanation = ErrorText(read.error) + ": reading the move list failed after line " +
                                   std::to_string(pass.lineCount);
                pass.stopLine = pass.lineCount + 1;
            }
            pass.result = failed ? MOVELIST_FAILED : MOVELIST_DONE;
            return;
        }
        if (!last) {
            pass.end = PassEnd::Unfinished;
            return;
        }
        pass.stopLine = last->line;
        for (const auto& [number, call] : lastCalls) {
            if (call.op == Op::CopyFileW && call.failed) {
                pass.end = PassEnd::EntryFailed;
                pass.failedCall = number;
                pass.failedCallRecord = call;
                pass.error = call.error;
                pass.explanation = ExplainCopy(pass, call.error, LineOf(context, last->line));
                pass.result = call.error == ERROR_PATH_NOT_FOUND ? MOVELIST_NO_PATH : MOVELIST_FAILED;
                last->status = LineStatus::Failed;
                last->summary = "the copy failed: " + pass.explanation;
                return;
            }
        }
        pass.end = PassEnd::EntryRefused;
        pass.explanation = ExplainRefusal(last->line);
        pass.result = MOVELIST_FAILED;
        last->status = LineStatus::Refused;
        last->summary = "refused: " + pass.explanation;
    }
};

}  // namespace

std::array<char, DiagnosisRecorder::Effect::kBytes> DiagnosisRecorder::Effect::Bytes() const
{
    std::array<char, kBytes> bytes{copy, copyFailed, remove, removeFailed, key, keyFailed};
    std::memcpy(bytes.data() + 6, &removeError, 4);
    std::memcpy(bytes.data() + 10, &keyError, 4);
    return bytes;
}

DiagnosisRecorder::Effect DiagnosisRecorder::Effect::FromBytes(const std::array<char, kBytes>& bytes)
{
    Effect effect;
    effect.copy = bytes[0];
    effect.copyFailed = bytes[1];
    effect.remove = bytes[2];
    effect.removeFailed = bytes[3];
    effect.key = bytes[4];
    effect.keyFailed = bytes[5];
    std::memcpy(&effect.removeError, bytes.data() + 6, 4);
    std::memcpy(&effect.keyError, bytes.data() + 10, 4);
    return effect;
}

std::string LineSummary(const DiagnosisRecorder::Effect& effect, const listcheck::LineReport* line)
{
    if (effect.key)
        return effect.keyFailed ? "no key deleted (" + ErrorText(effect.keyError) + ")"
                                : "deleted the key HKEY_LOCAL_MACHINE\\" + device::ToUtf8(line ? line->target : u"");
    if (effect.copy) {
        if (effect.copyFailed)
            return "the copy failed";
        std::string text = "moved to " + device::ToUtf8(line ? line->target : u"");
        if (effect.remove && effect.removeFailed)
            text += "; the source stayed (" + ErrorText(effect.removeError) + ")";
        return text;
    }
    if (effect.remove)
        return effect.removeFailed ? "nothing deleted (" + ErrorText(effect.removeError) + ")"
                                   : "deleted " + device::ToUtf8(line ? line->source : u"the file");
    return "refused";
}

void DiagnosisRecorder::CloseLine(OpenPass& pass)
{
    if (!pass.lineOpen)
        return;
    pass.lineOpen = false;
    if (eachLine_)
        eachLine_(pass.effect);
    if (window_ == 0 || pass.report.lines.size() < window_) {
        pass.report.lines.push_back(std::move(pass.line));
        pass.headEffects.push_back(pass.effect);
        return;
    }
    // One line more than the window, so that a single line is never left
    // out in place of itself.
    pass.tail.push_back(std::move(pass.line));
    pass.tailEffects.push_back(pass.effect);
    if (pass.tail.size() > window_ + 1) {
        pass.tail.pop_front();
        pass.tailEffects.pop_front();
        pass.report.leftOut++;
    }
}

void DiagnosisRecorder::Add(const CallRecord& call)
{
    size_t number = next_++;
    if (call.op == Op::CreateFileW) {
        if (!passes_.empty())
            CloseLine(passes_.back());
        passes_.emplace_back();
        PassReport& report = passes_.back().report;
        report.number = static_cast<int>(passes_.size());
        if (call.failed) {
            report.end = PassEnd::OpenFailed;
            report.failedCall = number;
            report.failedCallRecord = call;
            report.error = call.error;
            report.result = MOVELIST_FAILED;
        }
        return;
    }
    if (passes_.empty())
        return;
    OpenPass& pass = passes_.back();
    if (pass.report.end == PassEnd::OpenFailed || pass.closed)
        return;
    if (call.op == Op::CloseHandle) {
        pass.closed = true;
        CloseLine(pass);
    } else if (call.op == Op::ReadFile) {
        pass.lastRead.emplace(number, call);
        if (BytesRead(call) > 0) {
            CloseLine(pass);
            pass.lineOpen = true;
            pass.line = {++pass.report.lineCount, LineStatus::Done, "", {}};
            pass.effect = {};
            pass.lineCalls.clear();
        }
    } else if (pass.lineOpen) {
        pass.line.calls.push_back(number);
        pass.lineCalls.emplace_back(number, call);
        Effect& effect = pass.effect;
        if (call.op == Op::CopyFileW) {
            effect.copy = true;
            effect.copyFailed = call.failed;
        } else if (call.op == Op::DeleteFileW) {
            effect.remove = true;
            effect.removeFailed = call.failed;
            effect.removeError = call.error;
        } else if (call.op == Op::RegDeleteKeyW) {
            effect.key = true;
            effect.keyFailed = call.failed;
            effect.keyError = call.error;
        }
    }
}

std::vector<int> DiagnosisRecorder::KeptLines(int pass) const
{
    std::vector<int> lines;
    if (pass < 1 || static_cast<size_t>(pass) > passes_.size())
        return lines;
    const OpenPass& open = passes_[static_cast<size_t>(pass - 1)];
    for (const LineRun& run : open.report.lines)
        lines.push_back(run.line);
    // As Finish will keep them: the open line joins the tail, and a tail one
    // over the window loses its first line when lines are left out anyway.
    std::vector<int> tail;
    for (const LineRun& run : open.tail)
        tail.push_back(run.line);
    if (open.lineOpen)
        tail.push_back(open.line.line);
    int leftOut = open.report.leftOut;
    if (open.lineOpen && window_ > 0 && open.report.lines.size() >= window_ && tail.size() > window_ + 1) {
        tail.erase(tail.begin());
        leftOut++;
    }
    if (leftOut > 0 && tail.size() > window_)
        tail.erase(tail.begin());
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

std::set<int> DiagnosisRecorder::LinesWanted() const
{
    std::set<int> wanted;
    for (const OpenPass& pass : passes_) {
        for (const LineRun& run : pass.report.lines)
            wanted.insert(run.line);
        for (const LineRun& run : pass.tail)
            wanted.insert(run.line);
        if (pass.lineOpen)
            wanted.insert(pass.line.line);
    }
    return wanted;
}

Diagnosis DiagnosisRecorder::Finish(const DiagnosisContext& context)
{
    Explainer explainer{context};
    Diagnosis diagnosis;
    for (OpenPass& pass : passes_) {
        if (pass.report.end == PassEnd::OpenFailed) {
            pass.report.explanation = explainer.ExplainOpen(pass.report, pass.report.error);
            diagnosis.passes.push_back(std::move(pass.report));
            continue;
        }
        CloseLine(pass);
        if (pass.report.leftOut > 0 && pass.tail.size() > window_) {
            pass.tail.pop_front();
            pass.tailEffects.pop_front();
            pass.report.leftOut++;
        }
        PassReport report = std::move(pass.report);
        std::vector<Effect> effects = std::move(pass.headEffects);
        if (report.leftOut > 0)
            report.leftOutAt = report.lines.size();
        for (size_t i = 0; i < pass.tail.size(); i++) {
            report.lines.push_back(std::move(pass.tail[i]));
            effects.push_back(pass.tailEffects[i]);
        }
        for (size_t i = 0; i < report.lines.size(); i++)
            report.lines[i].summary = LineSummary(effects[i], LineOf(context, report.lines[i].line));
        explainer.FinishPass(report, pass.closed, pass.lastRead, pass.lineCalls);
        diagnosis.passes.push_back(std::move(report));
    }
    passes_.clear();
    diagnosis.repeated = diagnosis.passes.size() > 1;
    return diagnosis;
}

Diagnosis Diagnose(const std::vector<CallRecord>& trace, const DiagnosisContext& context)
{
    DiagnosisRecorder recorder;
    for (const CallRecord& call : trace)
        recorder.Add(call);
    return recorder.Finish(context);
}

std::string_view PassEndName(PassEnd end)
{
    switch (end) {
    case PassEnd::Completed: return "completed";
    case PassEnd::OpenFailed: return "open-failed";
    case PassEnd::ReadFailed: return "read-failed";
    case PassEnd::EntryFailed: return "entry-failed";
    case PassEnd::EntryRefused: return "entry-refused";
    case PassEnd::Unfinished: return "unfinished";
    }
    return "unfinished";
}

std::string_view PassResultName(int result)
{
    switch (result) {
    case MOVELIST_DONE: return "MOVELIST_DONE";
    case MOVELIST_NO_PATH: return "MOVELIST_NO_PATH";
    default: return "MOVELIST_FAILED";
    }
}

std::string FormatCall(const CallRecord& call)
{
    std::string text = device::CallText(call);
    if (call.failed && call.op != Op::RegDeleteKeyW)
        text += ", last error " + ErrorText(call.error);
    if (call.injected)
        text += " (injected fault)";
    return text;
}

}  // namespace sim
