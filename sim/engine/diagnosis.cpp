// diagnosis.cpp - passes, lines and the failing call, from the trace.
//
//   Recorder     split the calls into passes and the lines each pass read,
//                as they come, keeping a window of lines
//   Summarise    what each line did, from its calls
//   (explainer.cpp tells why a pass ended)
#include "sim/engine/diagnosis.h"

#include "sim/engine/explainer.h"

#include "movelist/movelist.h"

#include <cstring>

namespace sim {
namespace {

using device::CallRecord;
using device::Op;
using Effect = DiagnosisRecorder::Effect;

// Turns a stream of device calls into one report per pass. Add numbers each call and keeps the
// state of the newest pass, and CloseLine files a finished line into a head or a tail list, so a
// long pass needs little memory when a window is set. Finish joins the two lists, words each kept
// line from its stored effect, and hands the last read and the last line's calls to the explainer,
// which decides how the pass ended. Finish empties the recorder, so KeptLines and LinesWanted have
// to be asked before it.
unsigned long BytesRead(const CallRecord& call) { return static_cast<unsigned long>(call.bytes.value_or(0)); }

}  // namespace

// The layout is six flag bytes, then the two errors at offsets 6 and 10, which makes the 14 of
// kBytes. The errors go in as raw memory, so a record has to be read back with the same byte
// order. FromBytes mirrors these offsets; change both together.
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

// The order of the tests decides the wording: a key call wins over a copy, and a copy over a
// delete. A copy followed by a delete is one move, so the delete shows up just when it failed.
// With no list line at hand the paths come out empty, or as "the file" for a delete.
std::string LineSummary(const DiagnosisRecorder::Effect& effect, const listcheck::LineReport* line)
{
    if (effect.key)
        return effect.keyFailed ? "no key deleted (" + ErrorNumberText(effect.keyError) + ")"
                                : "deleted the key HKEY_LOCAL_MACHINE\\" + device::ToUtf8(line ? line->target : u"");
    if (effect.copy) {
        if (effect.copyFailed)
            return "the copy failed";
        std::string text = "moved to " + device::ToUtf8(line ? line->target : u"");
        if (effect.remove && effect.removeFailed)
            text += "; the source stayed (" + ErrorNumberText(effect.removeError) + ")";
        return text;
    }
    if (effect.remove)
        return effect.removeFailed ? "nothing deleted (" + ErrorNumberText(effect.removeError) + ")"
                                   : "deleted " + device::ToUtf8(line ? line->source : u"the file");
    return "refused";
}

void DiagnosisRecorder::CloseLine(OpenPass& pass)
{
    if (!pass.lineOpen)
        return;
    pass.lineOpen = false;
    // The callback runs before the window is applied, so it also sees the lines that are dropped
    // below.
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
    // The number is taken before any early return, so ignored calls count too and the numbers stay
    // equal to positions in the trace.
    size_t number = next_++;
    if (call.op == Op::CreateFileW) {
        // A new open ends the line of a pass that had no CloseHandle; that pass keeps closed false
        // and is reported as unfinished.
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
    // After a failed open or a close, calls belong to no pass until the next CreateFileW.
    if (pass.report.end == PassEnd::OpenFailed || pass.closed)
        return;
    if (call.op == Op::CloseHandle) {
        pass.closed = true;
        CloseLine(pass);
    } else if (call.op == Op::ReadFile) {
        // Reads of zero bytes are stored as well: a last read without bytes is how FinishPass
        // tells the end of the list from a stop at a line.
        pass.lastRead.emplace(number, call);
        if (BytesRead(call) > 0) {
            // The previous line must be filed first, because its number, effect and calls are
            // overwritten next. CloseLine itself leaves lineCalls alone, so the last line's calls
            // survive until Finish.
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

// Unlike KeptLines this does not apply the last trimming, so it may name a line that Finish then
// drops.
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
    Diagnosis diagnosis;
    for (OpenPass& pass : passes_) {
        if (pass.report.end == PassEnd::OpenFailed) {
            pass.report.explanation = ExplainOpen(context, pass.report, pass.report.error);
            diagnosis.passes.push_back(std::move(pass.report));
            continue;
        }
        CloseLine(pass);
        // The spare tail line was held in case nothing would be left out. Once something is, it
        // goes too, leaving exactly the window.
        if (pass.report.leftOut > 0 && pass.tail.size() > window_) {
            pass.tail.pop_front();
            pass.tailEffects.pop_front();
            pass.report.leftOut++;
        }
        PassReport report = std::move(pass.report);
        std::vector<Effect> effects = std::move(pass.headEffects);
        // Has to be set before the tail is appended, while the size is still that of the head.
        if (report.leftOut > 0)
            report.leftOutAt = report.lines.size();
        for (size_t i = 0; i < pass.tail.size(); i++) {
            report.lines.push_back(std::move(pass.tail[i]));
            effects.push_back(pass.tailEffects[i]);
        }
        for (size_t i = 0; i < report.lines.size(); i++)
            report.lines[i].summary = LineSummary(effects[i], LineOfContext(context, report.lines[i].line));
        // Runs after the summaries, since it replaces the last line's summary when the pass
        // stopped there.
        FinishPass(context, report, pass.closed, pass.lastRead, pass.lineCalls);
        diagnosis.passes.push_back(std::move(report));
    }
    passes_.clear();
    diagnosis.repeated = diagnosis.passes.size() > 1;
    return diagnosis;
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
    // RegDeleteKeyW returns its error code itself instead of setting the last error, so no last
    // error is added for it.
    if (call.failed && call.op != Op::RegDeleteKeyW)
        text += ", last error " + ErrorNumberText(call.error);
    if (call.injected)
        text += " (injected fault)";
    return text;
}

}  // namespace sim
