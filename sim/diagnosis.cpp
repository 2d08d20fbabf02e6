// diagnosis.cpp - passes, lines and the failing call, from the trace.
//
//   Segment      split the trace into passes and the lines each pass read
//   Summarise    what each line did, from its calls
//   Explain*     a failed call's error in plain words, with its path
#include "sim/diagnosis.h"

#include "movelist/movelist.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace sim {
namespace {

using device::CallRecord;
using device::Op;

std::string Q(std::u16string_view text) { return "\"" + device::ToUtf8(text) + "\""; }

// Gives two spellings of one path the same form for comparing: slashes become backslashes, runs of
// separators shrink to one, and a to z go to upper case. "/sub//a.dll" becomes "\SUB\A.DLL".
// Letters outside a to z keep their case.
std::u16string Folded(std::u16string_view path)
{
    std::u16string out;
    for (char16_t c : path) {
        if (c == u'/')
            c = u'\\';
        // The test looks at the output, after the slash was turned, so a mixed run such as "/\"
        // shrinks as well.
        if (c == u'\\' && !out.empty() && out.back() == u'\\')
            continue;
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 0x20);
        out += c;
    }
    return out;
}

// The byte count a ReadFile record reports: "TRUE, 12 bytes".
unsigned long BytesRead(const CallRecord& call)
{
    // In "TRUE, 12 bytes" the comma is found at 4 and the number read from 6; stoul stops at the
    // space and gives 12. A result without a comma counts as 0 bytes, which FinishPass takes for
    // the last read of the list.
    size_t comma = call.result.find(", ");
    if (comma == std::string::npos)
        return 0;
    return std::stoul(call.result.substr(comma + 2));
}

std::string ErrorText(DWORD error) { return std::to_string(error) + ", " + device::ErrorName(error); }

// False also when the path has no host counterpart or the host cannot be asked; the error_code
// overload keeps such a failure from throwing. The answer describes the disk at the time of the
// diagnosis, not at the time of the call.
bool FolderExists(std::u16string_view devicePath)
{
    auto host = device::HostPath(devicePath);
    std::error_code ignored;
    return host && fs::is_directory(*host, ignored);
}

// "\SUB\A.DLL" gives "\SUB"; "\A.DLL" and a bare "A.DLL" both give the root "\", never an empty
// string.
std::u16string ParentOf(std::u16string_view path)
{
    size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos || cut == 0 ? std::u16string(u"\\") : std::u16string(path.substr(0, cut));
}

// Lines count from 1 and the vector from 0. The result is null without a checked list or for a
// number outside it, so callers must test it; otherwise it points into the context's list and
// lives as long as that does.
const listcheck::LineReport* LineOf(const DiagnosisContext& context, int line)
{
    if (!context.list || line < 1 || static_cast<size_t>(line) > context.list->lines.size())
        return nullptr;
    return &context.list->lines[static_cast<size_t>(line - 1)];
}

// Run walks the trace once, opening a pass at each CreateFileW and hanging later calls on the line
// read last; the other methods turn those calls into words. It holds references, so the trace and
// the context must outlive it.
struct Segmenter {
    const std::vector<CallRecord>& trace;
    const DiagnosisContext& context;

    // Earlier lines of the pass that moved or deleted this source.
    std::string WhoTookIt(const PassReport& pass, int before, std::u16string_view source) const
    {
        for (const LineRun& run : pass.lines) {
            if (run.line >= before)
                break;
            const listcheck::LineReport* line = LineOf(context, run.line);
            // Run enters each line as Done and FinishPass changes just the one that stops the
            // pass, so the line being explained may still read Done here; the bound on its number
            // is what keeps it out.
            if (!line || run.status != LineStatus::Done || Folded(line->source) != Folded(source))
                continue;
            if (line->action == listcheck::Action::DeleteFile)
                return "; line " + std::to_string(run.line) + " deleted it";
            return "; line " + std::to_string(run.line) + " moved it to " + Q(line->target);
        }
        return "";
    }

    std::string ExplainCopy(const PassReport& pass, DWORD error, const listcheck::LineReport* line) const
    {
        std::u16string source = line ? line->source : u"";
        std::u16string destination = line ? line->target : u"";
        std::string text = ErrorText(error) + ": ";
        switch (error) {
        case ERROR_PATH_NOT_FOUND: {
            // This error can come from either side of the copy. The source's folder is looked at
            // first, and when it exists the destination's folder is named without a check of its
            // own.
            std::u16string folder = FolderExists(ParentOf(source)) ? ParentOf(destination) : ParentOf(source);
            return text + "the folder " + Q(folder) + " does not exist";
        }
        case ERROR_FILE_NOT_FOUND: {
            // Without a line the bound is 0, so WhoTookIt stops at its first line and returns an
            // empty string.
            std::string who = WhoTookIt(pass, line ? line->number : 0, source);
            // An empty package list means its contents are unknown, so nothing is said about it.
            // An earlier line that took the file is the better reason and goes first.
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
            auto host = device::HostPath(destination);
            std::error_code ignored;
            if (host && fs::is_directory(*host, ignored))
                return text + "the destination " + Q(destination) + " is a folder";
            return text + "the destination " + Q(destination) + " is read-only";
        }
        case ERROR_SHARING_VIOLATION:
            // Folded makes "\Windows\a.dll" and "/WINDOWS/A.DLL" count as one file, so a copy onto
            // itself isn't blamed on some other program.
            if (Folded(source) == Folded(destination))
                return text + "the source and the destination are the same file " + Q(source);
            return text + Q(source) + " or " + Q(destination) + " is open elsewhere";
        case ERROR_DISK_FULL:
            return text + "the device's storage is full: " + Q(destination) + " does not fit";
        case ERROR_INVALID_NAME:
            return text + Q(destination) + " is not a valid file name on the device";
        default:
            return text + "the copy of " + Q(source) + " to " + Q(destination) + " failed";
        }
    }

    std::string ExplainOpen(const PassReport& pass, DWORD error) const
    {
        std::string text = ErrorText(error) + ": ";
        // The hint in brackets rests on the pass number alone, so Run must set the number before
        // it calls this.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return text + "the move list " + Q(context.listPath) + " does not exist" +
                   (pass.number > 1 ? " (the pass before deleted it)" : "");
        if (error == ERROR_SHARING_VIOLATION)
            return text + "the move list " + Q(context.listPath) + " is open elsewhere without read sharing";
        return text + "the move list " + Q(context.listPath) + " could not be opened";
    }

    // A refused line leaves no failed copy in the trace to explain it, so the reason comes from
    // the checker, provided the checker refuses the line too.
    std::string ExplainRefusal(int lineNumber) const
    {
        const listcheck::LineReport* line = LineOf(context, lineNumber);
        if (line && line->refusal != listcheck::Refusal::None)
            return line->stopReason;
        return "the module refused the line";
    }

    // Tells what a line did from the kinds of calls it made; where a kind occurs twice, the later
    // call counts.
    std::string SummariseLine(const LineRun& run, const listcheck::LineReport* line) const
    {
        const CallRecord* copy = nullptr;
        const CallRecord* remove = nullptr;
        const CallRecord* key = nullptr;
        for (size_t i : run.calls) {
            const CallRecord& call = trace[i];
            if (call.op == Op::CopyFileW)
                copy = &call;
            else if (call.op == Op::DeleteFileW)
                remove = &call;
            else if (call.op == Op::RegDeleteKeyW)
                key = &call;
        }
        if (key)
            return key->failed ? "no key deleted (" + ErrorText(key->error) + ")"
                               : "deleted the key HKEY_LOCAL_MACHINE\\" + device::ToUtf8(line ? line->target : u"");
        // A move is a copy followed by a delete of the source, so the copy is tested before the
        // delete; the other way round, a move would be reported as a deletion.
        if (copy) {
            // Short on purpose of order: when the pass stopped at this line, FinishPass later
            // replaces this text with the full explanation.
            if (copy->failed)
                return "the copy failed";
            std::string text = "moved to " + device::ToUtf8(line ? line->target : u"");
            if (remove && remove->failed)
                text += "; the source stayed (" + ErrorText(remove->error) + ")";
            return text;
        }
        if (remove)
            return remove->failed ? "nothing deleted (" + ErrorText(remove->error) + ")"
                                  : "deleted " + device::ToUtf8(line ? line->source : u"the file");
        return "refused";
    }

    // Decides how a pass ended, in this order: never closed, closed after a read of no bytes,
    // closed without any line, or stopped at its last line. lastRead must point into the trace,
    // since its index is taken by subtracting pointers.
    void FinishPass(PassReport& pass, bool closed, const CallRecord* lastRead) const
    {
        if (!closed) {
            pass.end = PassEnd::Unfinished;
            return;
        }
        LineRun* last = pass.lines.empty() ? nullptr : &pass.lines.back();
        bool endRead = lastRead && BytesRead(*lastRead) == 0;
        if (endRead) {
            // A read of no bytes is the normal end of the list unless the record carries both a
            // failure and a nonzero error.
            bool failed = lastRead->failed && lastRead->error != 0;
            pass.end = failed ? PassEnd::ReadFailed : PassEnd::Completed;
            if (failed) {
                pass.failedCall = static_cast<size_t>(lastRead - trace.data());
                pass.error = lastRead->error;
                pass.explanation = ErrorText(lastRead->error) + ": reading the move list failed after line " +
                                   std::to_string(pass.lines.size());
                pass.stopLine = static_cast<int>(pass.lines.size()) + 1;
            }
            pass.result = failed ? MOVELIST_FAILED : MOVELIST_DONE;
            return;
        }
        if (!last) {
            pass.end = PassEnd::Unfinished;
            return;
        }
        // The last read returned bytes and the list was then closed without another read, so the
        // pass gave up while working on that line.
        pass.stopLine = last->line;
        for (size_t i : last->calls) {
            if (trace[i].op == Op::CopyFileW && trace[i].failed) {
                pass.end = PassEnd::EntryFailed;
                pass.failedCall = i;
                pass.error = trace[i].error;
                pass.explanation = ExplainCopy(pass, trace[i].error, LineOf(context, last->line));
                pass.result = trace[i].error == ERROR_PATH_NOT_FOUND ? MOVELIST_NO_PATH : MOVELIST_FAILED;
                last->status = LineStatus::Failed;
                last->summary = "the copy failed: " + pass.explanation;
                return;
            }
        }
        // No copy failed on the line, so the stop is put down to a refusal.
        pass.end = PassEnd::EntryRefused;
        pass.explanation = ExplainRefusal(last->line);
        pass.result = MOVELIST_FAILED;
        last->status = LineStatus::Refused;
        last->summary = "refused: " + pass.explanation;
    }

    Diagnosis Run() const
    {
        Diagnosis diagnosis;
        PassReport* pass = nullptr;
        bool closed = false;
        const CallRecord* lastRead = nullptr;
        // Completes the current pass. Summaries are filled in first, because FinishPass then
        // overwrites the one of the line that stopped the pass. A failed open was already reported
        // in full and is left alone.
        auto finish = [&] {
            if (!pass || pass->end == PassEnd::OpenFailed)
                return;
            for (LineRun& run : pass->lines)
                if (run.summary.empty())
                    run.summary = SummariseLine(run, LineOf(context, run.line));
            FinishPass(*pass, closed, lastRead);
        };
        for (size_t i = 0; i < trace.size(); i++) {
            const CallRecord& call = trace[i];
            if (call.op == Op::CreateFileW) {
                // Must run before the push_back below, which may move the passes in memory and
                // leave the old pointer dangling.
                finish();
                diagnosis.passes.push_back({});
                pass = &diagnosis.passes.back();
                pass->number = static_cast<int>(diagnosis.passes.size());
                closed = false;
                lastRead = nullptr;
                if (call.failed) {
                    pass->end = PassEnd::OpenFailed;
                    pass->failedCall = i;
                    pass->error = call.error;
                    pass->explanation = ExplainOpen(*pass, call.error);
                    pass->result = MOVELIST_FAILED;
                }
                continue;
            }
            // Calls before the first open, after a failed open or after the close belong to no
            // line and are dropped until the next CreateFileW.
            if (!pass || pass->end == PassEnd::OpenFailed || closed)
                continue;
            if (call.op == Op::CloseHandle) {
                closed = true;
            } else if (call.op == Op::ReadFile) {
                lastRead = &call;
                // Each read that returns bytes is one line, numbered from 1 as the checker does,
                // which is what lets LineOf pair the two.
                if (BytesRead(call) > 0)
                    pass->lines.push_back({static_cast<int>(pass->lines.size()) + 1, LineStatus::Done, "", {}});
            } else if (!pass->lines.empty()) {
                // Calls are kept as indices into the trace.
                pass->lines.back().calls.push_back(i);
            }
        }
        // No further open follows the last pass, so it is completed here.
        finish();
        diagnosis.repeated = diagnosis.passes.size() > 1;
        return diagnosis;
    }
};

}  // namespace

// Any failedCall in the result is an index into this trace and means nothing without it.
Diagnosis Diagnose(const std::vector<CallRecord>& trace, const DiagnosisContext& context)
{
    return Segmenter{trace, context}.Run();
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
    // Reached for a value outside the enumerators; without a default label, compilers can warn
    // when a new one is not handled.
    return "unfinished";
}

std::string_view PassResultName(int result)
{
    switch (result) {
    case MOVELIST_DONE: return "MOVELIST_DONE";
    case MOVELIST_NO_PATH: return "MOVELIST_NO_PATH";
    // Any other value is named as a failure too.
    default: return "MOVELIST_FAILED";
    }
}

std::string FormatCall(const CallRecord& call)
{
    std::string text = std::string(device::OpName(call.op)) + "(";
    for (size_t i = 0; i < call.arguments.size(); i++)
        text += (i ? ", " : "") + call.arguments[i];
    text += ") = " + call.result;
    // RegDeleteKeyW returns its error code as its result instead of setting the last error, so no
    // last error is shown for it.
    if (call.failed && call.op != Op::RegDeleteKeyW)
        text += ", last error " + ErrorText(call.error);
    if (call.injected)
        text += " (injected fault)";
    return text;
}

}  // namespace sim
