// fuzz_checker.cpp - the move-list checker against the pass itself, on
// arbitrary list bytes, installation folders and code pages (the input
// layout of pass_input.h).
//
//   the checker never crashes;
//   the pass is run on a stand-in device that holds every file the list
//   names; when it stops at a line with no platform call failing (it
//   refused the line by its own rules), the checker reports an error at or
//   before that line and marks that line refused; and no line the pass
//   carried out is marked refused.
#include "pass_input.h"
#include "fresh_device.h"

#include "coredll/host/device.h"
#include "movelist/movelist.h"
#include "sim/check/listcheck.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

[[noreturn]] void Broken(const std::string& what, const fuzzinput::PassInput& in)
{
    std::fprintf(stderr, "\nfuzz_checker: %s\n  installation folder: %s\n  code page: %u\n", what.c_str(),
                 in.installDir.c_str(), in.codePage932 ? 932u : 1252u);
    std::abort();
}

// Makes each folder of a plain device path; false at a "." or ".." step
// or when the host refuses a name.
bool MakeFolder(const std::u16string& devicePath)
{
    std::u16string partial;
    size_t i = 0;
    while (i < devicePath.size()) {
        size_t end = devicePath.find(u'\\', i);
        std::u16string part = devicePath.substr(i, end == std::u16string::npos ? end : end - i);
        i = end == std::u16string::npos ? devicePath.size() : end + 1;
        if (part.empty())
            continue;
        if (part == u"." || part == u"..")
            return false;
        partial += u"\\" + part;
        auto entry = device::Inspect(partial);
        if (!entry || (entry->exists && !entry->isFolder) || (!entry->exists && device::MakeFolders(partial) != 0))
            return false;
    }
    return true;
}

// ---- the device ----
//
// Every input runs on a device of its own, held in memory, with
// \Windows and \KD Folder\System Files: nothing one input leaves can change
// what the next one meets.

void LayBase()
{
    fuzzinput::FreshDevice();
    for (const char16_t* folder : {u"\\Windows", u"\\KD Folder\\System Files"})
        if (!MakeFolder(folder)) {
            std::fprintf(stderr, "fuzz_checker: cannot lay the base device down\n");
            std::exit(1);
        }
}

// A device on which every name of the list is there to move or delete, so
// that the pass stops only where a line is refused or a call fails.
void LayDown(const fuzzinput::PassInput& in, const std::u16string& installDir, unsigned codePage)
{
    if (!MakeFolder(installDir))
        return;
    device::names::SplitPath installSplit = device::names::Split(installDir);
    size_t start = 0;
    for (int lines = 0; start < in.list.size() && lines < 32; lines++) {
        size_t end = in.list.find("\r\n", start);
        std::string line = in.list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? in.list.size() : end + 2;
        if (line.size() < 3 || line.find('\0') != std::string::npos)
            continue;
        auto name = device::Decode(line.substr(2), codePage);
        if (!name)
            continue;
        fuzzinput::PutNamed(installDir, installSplit, *name);
    }
}

struct PassRun {
    int result = MOVELIST_FAILED;
    int lines = 0;              // reads that returned bytes: the line the pass got to
    bool platformFailed = false;  // an open, read or copy failed
};

PassRun RunPass(const std::u16string& installDir)
{
    PassRun run;
    device::SetTraceSink([&](const device::CallRecord& r) {
        if (r.op == device::Op::ReadFile && r.bytes.value_or(0) > 0)
            run.lines++;
        if (r.failed && (r.op == device::Op::CreateFileW || r.op == device::Op::ReadFile || r.op == device::Op::CopyFileW))
            run.platformFailed = true;
    });
    run.result = MoveList_Run(installDir.c_str(), u"\\Windows", u"\\Windows\\InWcopy.ini");
    device::SetTraceSink(nullptr);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::PassInput in = fuzzinput::DecodePass(data, size);
    unsigned codePage = in.codePage932 ? 932 : 1252;
    std::u16string installDir = device::FromUtf8(in.installDir);

    device::TheRegistry() = device::Registry{};
    device::ClearFaults();
    device::SetTraceSink(nullptr);
    device::SetLastError(0);
    device::SetCodePage(codePage);
    listcheck::CheckOptions options;
    options.installDir = installDir;
    options.codePage = codePage;
    listcheck::CheckResult check = listcheck::CheckList(in.list, options);

    LayBase();
    LayDown(in, installDir, codePage);
    device::PutFileBytes(u"\\Windows\\InWcopy.ini", in.list);
    PassRun pass = RunPass(installDir);
    // What the input made goes with it (libFuzzer's leak check looks
    // whenever an input ends with more allocations than it freed).
    device::SetRoot("", hostdoor::Beneath());

    auto report = [&](int number) -> const listcheck::LineReport* {
        for (const listcheck::LineReport& line : check.lines)
            if (line.number == number)
                return &line;
        return nullptr;
    };
    int carriedOut = pass.result == MOVELIST_DONE ? pass.lines : pass.lines - 1;
    for (int n = 1; n <= carriedOut; n++)
        if (const listcheck::LineReport* line = report(n); line && line->refusal != listcheck::Refusal::None)
            Broken("the checker says the pass refuses line " + std::to_string(n) + " (" +
                       std::string(listcheck::RefusalName(line->refusal)) + "), but the pass carried it out",
                   in);
    bool refusedByPass = pass.result == MOVELIST_FAILED && !pass.platformFailed && pass.lines > 0;
    if (!refusedByPass)
        return 0;
    bool flagged = false;
    for (const listcheck::Diagnostic& d : check.diagnostics)
        flagged = flagged || (d.severity == listcheck::Severity::Error && d.line <= pass.lines);
    if (!flagged)
        Broken("the pass refused line " + std::to_string(pass.lines) + " but the checker reports no error up to it", in);
    const listcheck::LineReport* line = report(pass.lines);
    if (!line || line->refusal == listcheck::Refusal::None)
        Broken("the pass refused line " + std::to_string(pass.lines) + " but the checker does not mark it refused", in);
    return 0;
}
