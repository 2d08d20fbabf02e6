// explainer.cpp - a pass's end in plain words: the failing call's error
// with its path, the rule that refused a line, the earlier line that took a
// file, the package file that was never there.
#include "sim/engine/explainer.h"

#include "movelist/movelist.h"

namespace sim {
namespace {


using device::CallRecord;
using device::Op;

std::string Q(std::u16string_view text) { return "\"" + device::ToUtf8(text) + "\""; }

// Two paths compare as the device reaches them.
std::u16string Folded(std::u16string_view path) { return device::names::Canonical(path); }

// A call recorded without a byte count counts as zero bytes, so FinishPass takes a read like that
// for the end of the list.
unsigned long BytesRead(const CallRecord& call) { return static_cast<unsigned long>(call.bytes.value_or(0)); }

std::string ErrorText(DWORD error) { return std::to_string(error) + ", " + device::ErrorName(error); }

// False for a path that is missing and also for one that names something other than a folder.
bool FolderExists(std::u16string_view devicePath)
{
    auto entry = device::Inspect(devicePath);
    return entry && entry->isFolder;
}

// The folder part without its separator: "\Windows\APP.DLL" cuts at 8 and gives "\Windows".
// "\APP.DLL" (cut at 0) and a bare "APP.DLL" (no separator) both give the root "\", so the result
// is never empty.
std::u16string ParentOf(std::u16string_view path)
{
    size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos || cut == 0 ? std::u16string(u"\\") : std::u16string(path.substr(0, cut));
}

// Null both when the context has no lookup and when the lookup does not hold the line, so callers
// test the result before they use it. Install's lookup returns a pointer into its kept lines,
// which stays good only while that vector is not changed.
const listcheck::LineReport* LineOf(const DiagnosisContext& context, int line)
{
    return context.lineOf ? context.lineOf(line) : nullptr;
}

using NumberedCall = std::pair<size_t, CallRecord>;

// Holds the context by reference, so it must not outlive it; the functions at the end of the file
// make one for a single call.
struct Explainer {
    const DiagnosisContext& context;

    // The earlier line of the pass that moved or deleted this source. Every
    // line before the stop was carried out, so the first with the same
    // source is the one.
    std::string WhoTookIt(const PassReport& pass, int before, std::u16string_view source) const
    {
        const listcheck::LineReport* taker = nullptr;
        // With nothing left out, the pass's own runs hold every line read and the search can stop
        // at the line in question. Otherwise the taker may lie in the gap between the first and
        // last lines kept, and the whole list has to be walked.
        if (pass.leftOut == 0) {
            for (const LineRun& run : pass.lines) {
                if (run.line >= before)
                    break;
                const listcheck::LineReport* line = LineOf(context, run.line);
                // Paths are compared folded, since two lines may spell the same file differently.
                if (line && run.status == LineStatus::Done && Folded(line->source) == Folded(source)) {
                    taker = line;
                    break;
                }
            }
        } else if (context.eachLine) {
            // The walk has no way to stop early, so the test on first keeps the earliest match.
            // The line is copied so that it can be used after the visit that handed it over.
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

    // A tail for a sentence already begun, hence the leading "; ". Any action other than
    // DeleteFile is told as a move.
    static std::string Took(const listcheck::LineReport& taker)
    {
        if (taker.action == listcheck::Action::DeleteFile)
            return "; line " + std::to_string(taker.number) + " deleted it";
        return "; line " + std::to_string(taker.number) + " moved it to " + Q(taker.target);
    }

    // Turns the error of a failed CopyFileW into a sentence. The error number alone does not say
    // which path was at fault, so several cases inspect the device as it stands when the
    // explanation is made, not as it was at the call.
    std::string ExplainCopy(const PassReport& pass, DWORD error, const listcheck::LineReport* line) const
    {
        std::u16string source = line ? line->source : u"";
        std::u16string destination = line ? line->target : u"";
        std::string text = ErrorText(error) + ": ";
        switch (error) {
        case ERROR_PATH_NOT_FOUND: {
            // Tested before the folders: for a network path, naming a missing parent folder would
            // hide the real cause, the doubled separator.
            for (const std::u16string& path : {source, destination})
                if (device::names::IsNetworkPath(path))
                    return text + Q(path) + " starts with two separators: the device reads it as a network path";
            // The source's folder is looked at first. For a copy from "\Temp\A.DLL" to
            // "\Apps\A.DLL" with "\Temp" present, the message names "\Apps"; with "\Temp" missing,
            // it names "\Temp".
            std::u16string folder = FolderExists(ParentOf(source)) ? ParentOf(destination) : ParentOf(source);
            return text + "the folder " + Q(folder) + " does not exist";
        }
        case ERROR_FILE_NOT_FOUND: {
            std::string who = WhoTookIt(pass, line ? line->number : 0, source);
            // An earlier line that took the file is the better reason, so the package is asked
            // only when none was found. An empty package list means its contents are not known,
            // and then nothing is said about them.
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
            // One error number covers several kinds of destination, so the entry is inspected to
            // tell a folder and a non-plain entry from the read-only case.
            auto entry = device::Inspect(destination);
            if (entry && entry->isFolder)
                return text + "the destination " + Q(destination) + " is a folder";
            if (entry && !entry->plain)
                return text + "the destination " + Q(destination) + " is neither a file nor a folder";
            return text + "the destination " + Q(destination) + " is read-only";
        }
        case ERROR_SHARING_VIOLATION:
            // Folded paths also catch a file copied onto itself under another spelling.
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

    // For a pass that never opened the list, so there are no lines or copies to consult. Only a
    // pass numbered above 1 gets the remark about the pass before.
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

    // The module itself gives no reason for a refusal; the words come from the checker's reading
    // of the same line. The general sentence serves when the line is not at hand or the checker
    // found nothing to refuse in it.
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
        // The order of the tests decides the outcome: not closed, then a read of zero bytes, then
        // no line at all, then a failed copy, and a refusal is what remains.
        if (!closed) {
            pass.end = PassEnd::Unfinished;
            return;
        }
        // Points into pass.lines so that the status and summary are set in place; the vector must
        // not grow or shrink while it is in use.
        LineRun* last = pass.lines.empty() ? nullptr : &pass.lines.back();
        bool endRead = lastRead && BytesRead(lastRead->second) == 0;
        if (endRead) {
            const CallRecord& read = lastRead->second;
            // A successful read of zero bytes is the normal end of a file. Only a failed read that
            // also carries an error number counts as a read failure.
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
            // Only a failed copy ends a pass as EntryFailed; other failed calls of the line are
            // passed over here. The first failed copy is the one reported.
            if (call.op == Op::CopyFileW && call.failed) {
                pass.end = PassEnd::EntryFailed;
                pass.failedCall = number;
                pass.failedCallRecord = call;
                pass.error = call.error;
                pass.explanation = ExplainCopy(pass, call.error, LineOf(context, last->line));
                // Error 3, ERROR_PATH_NOT_FOUND, has a result of its own; any other copy error,
                // such as 2, gives MOVELIST_FAILED.
                pass.result = call.error == ERROR_PATH_NOT_FOUND ? MOVELIST_NO_PATH : MOVELIST_FAILED;
                last->status = LineStatus::Failed;
                last->summary = "the copy failed: " + pass.explanation;
                return;
            }
        }
        // Reached by elimination: the list was closed before its end was read and no copy of the
        // last line failed, so the module must have turned the line down.
        pass.end = PassEnd::EntryRefused;
        pass.explanation = ExplainRefusal(last->line);
        pass.result = MOVELIST_FAILED;
        last->status = LineStatus::Refused;
        last->summary = "refused: " + pass.explanation;
    }
};

}  // namespace

std::string ExplainOpen(const DiagnosisContext& context, const PassReport& pass, DWORD error)
{
    return Explainer{context}.ExplainOpen(pass, error);
}

// The Explainer is a temporary that lives for this call; what was found stays in pass, including
// the last line's status and summary.
void FinishPass(const DiagnosisContext& context, PassReport& pass, bool closed,
                const std::optional<std::pair<size_t, device::CallRecord>>& lastRead,
                const std::vector<std::pair<size_t, device::CallRecord>>& lineCalls)
{
    Explainer{context}.FinishPass(pass, closed, lastRead, lineCalls);
}

const listcheck::LineReport* LineOfContext(const DiagnosisContext& context, int line) { return LineOf(context, line); }

std::string ErrorNumberText(DWORD error) { return ErrorText(error); }

}  // namespace sim
