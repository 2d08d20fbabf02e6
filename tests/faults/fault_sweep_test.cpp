// fault_sweep_test.cpp - every platform call the module makes, failed one
// at a time, in representative scenarios.
//
//   Sweep          for one scenario: a clean run counts each operation's
//                  calls; then each call position of each operation is
//                  failed alone with each error that call can really give
//   ExpectedText   the message the failure table gives for that fault,
//                  when it can be told in advance
//   Check*         after every run: result and message, list closed before
//                  it was deleted, the same calls as the clean run up to
//                  the fault and no entry after a stopping one, what those
//                  entries did still there, the per-user key, no file
//                  lost, at most two passes
//
// Each problem is printed with the scenario and the fault that caused it.
#include "device_state.h"
#include "scenario.h"

#include "coredll/host/device.h"
#include "sim/engine/hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using device::Op;

namespace {

std::string gLoadError;

const sim::SetupModule::InstallExit& LoadInstallExit()
{
    static const sim::SetupModule::InstallExit hook = [] {
        auto module = sim::LoadSetupModule(ZS_MODULE_PATH, gLoadError);
        return module ? module->installExit : sim::SetupModule::InstallExit();
    }();
    return hook;
}

const std::string kFinished = "Setup finished.\nPlease save data and reset the device.";
const std::string kFailed = "Setup failed.\nNot enough memory.";
const std::string kCanceled = "Setup has been canceled.";
const std::string kUserKey = "HKCU\\Software\\QUORM\\PALVEX";

// ---- the faults: each operation with the errors it can really give ----

struct FaultKind {
    Op op;
    DWORD error;
    bool keepEffect = false;  // a read that returns bytes and still reports failure
};

const FaultKind kFaultKinds[] = {
    {Op::CopyFileW, ERROR_PATH_NOT_FOUND},  {Op::CopyFileW, ERROR_FILE_NOT_FOUND},
    {Op::CopyFileW, ERROR_ACCESS_DENIED},   {Op::CopyFileW, ERROR_SHARING_VIOLATION},
    {Op::CopyFileW, ERROR_DISK_FULL},       {Op::CreateFileW, ERROR_FILE_NOT_FOUND},
    {Op::CreateFileW, ERROR_PATH_NOT_FOUND}, {Op::CreateFileW, ERROR_ACCESS_DENIED},
    {Op::CreateFileW, ERROR_SHARING_VIOLATION},
    {Op::ReadFile, ERROR_READ_FAULT, false}, {Op::ReadFile, ERROR_READ_FAULT, true},
    {Op::ReadFile, ERROR_CRC, false},        {Op::ReadFile, ERROR_CRC, true},
    {Op::DeleteFileW, ERROR_ACCESS_DENIED},  {Op::DeleteFileW, ERROR_SHARING_VIOLATION},
    {Op::RegDeleteKeyW, ERROR_ACCESS_DENIED}, {Op::SetFilePointer, ERROR_NEGATIVE_SEEK},
    {Op::CloseHandle, ERROR_INVALID_HANDLE}, {Op::MultiByteToWideChar, ERROR_NO_UNICODE_TRANSLATION},
    {Op::MultiByteToWideChar, ERROR_INSUFFICIENT_BUFFER}, {Op::MessageBoxW, ERROR_NOT_ENOUGH_MEMORY},
    {Op::SetForegroundWindow, ERROR_ACCESS_DENIED},
};

// ---- one run ----

using Call = device::CallRecord;

struct Run {
    int result = -1;
    std::vector<Call> calls;
    unsigned passes = 0;
    std::map<std::string, std::optional<std::string>> filesBefore;  // device path: contents
};

// The same call with the same arguments, handles and windows aside (they
// differ from run to run).
bool SameCall(const Call& a, const Call& b)
{
    if (a.op != b.op || a.arguments.size() != b.arguments.size())
        return false;
    for (size_t i = 0; i < a.arguments.size(); i++) {
        const device::CallArgument &x = a.arguments[i], &y = b.arguments[i];
        if (x.kind != y.kind || (x.kind != device::CallArgument::Kind::Hex && (x.text != y.text || x.number != y.number ||
                                                                             x.name != y.name)))
            return false;
    }
    return true;
}

const std::u16string kList = device::FromUtf8(scenario::kListPath);
bool NamesList(const Call& c) { return c.Text(0) == kList; }

struct Entry {
    char code;
    std::string source, destination;  // device paths, UTF-8
};

// The list's entries that move a file, with where their file lives before and after.
std::vector<Entry> MoveEntries(const scenario::Scenario& s)
{
    std::vector<Entry> entries;
    const std::string& list = s.list.value_or("");
    unsigned codePage = s.codePage ? s.codePage : 1252;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find("\r\n", start);
        std::string line = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? list.size() : end + 2;
        if (line.size() < 3 || line[0] == 'T' || line[0] == 'X' || line.find('\0') != std::string::npos)
            continue;
        auto name = device::Decode(line.substr(2), codePage);
        if (!name)
            continue;
        std::string folder = line[0] == 'M' ? "\\KD Folder\\System Files" : "\\Windows";
        entries.push_back({line[0], s.installDir + "\\" + device::ToUtf8(*name), folder + "\\" + device::ToUtf8(*name)});
    }
    return entries;
}

Run Play(const scenario::Scenario& s, const fs::path& root, std::optional<device::Fault> fault, HWND& parent)
{
    fs::remove_all(root);
    fs::create_directories(root);
    scenario::LayDown(s, root.string());
    Run run;
    scenario::DeviceView view = scenario::HostDeviceView();
    for (const Entry& e : MoveEntries(s))
        run.filesBefore[e.source] = view.readFile(e.source);
    if (fault)
        device::InjectFault(*fault);
    device::SetTraceSink([&](const device::CallRecord& r) { run.calls.push_back(r); });
    parent = device::NewWindow();
    std::u16string installDir = device::FromUtf8(s.installDir);
    run.result = LoadInstallExit()(parent, installDir.c_str(), 0, 0, 0, 0, 0);
    run.passes = device::CallCount(Op::CreateFileW);
    device::SetTraceSink(nullptr);
    return run;
}

// ---- what the failure table says ----

struct Expectation {
    std::optional<std::string> text;  // nullopt: any of the three texts
    bool stops = false;               // no entry runs after the faulted call
};

const Call* NthCall(const Run& run, Op op, unsigned nth)
{
    unsigned seen = 0;
    for (const Call& c : run.calls)
        if (c.op == op && ++seen == nth)
            return &c;
    return nullptr;
}

std::string BoxText(const Run& run)
{
    for (const Call& c : run.calls)
        if (c.op == Op::MessageBoxW)
            return device::ToUtf8(c.Text(1));
    return "";
}

Expectation ExpectedText(const FaultKind& kind, unsigned nth, const Run& clean)
{
    std::string cleanText = BoxText(clean);
    switch (kind.op) {
    case Op::CopyFileW:
    case Op::CreateFileW:
    case Op::MultiByteToWideChar:  // the cleared line has no name
        // After a path error the repeated pass finds the list deleted.
        return {kFailed, true};
    case Op::ReadFile: {
        // A failed read that returned bytes is processed; one that returned
        // none ends the pass with a failure.
        const Call* read = NthCall(clean, Op::ReadFile, nth);
        bool returnedNothing = read && read->bytes == 0u;
        if (kind.keepEffect && !returnedNothing)
            return {cleanText, false};
        return {kFailed, true};
    }
    case Op::DeleteFileW: {
        // A list left behind is met again by the repeated pass.
        const Call* del = NthCall(clean, Op::DeleteFileW, nth);
        bool isList = del && NamesList(*del);
        if (isList && clean.passes > 1)
            return {std::nullopt, false};
        return {cleanText, false};
    }
    case Op::SetFilePointer:  // the next read starts elsewhere; any outcome may follow
        return {std::nullopt, false};
    default:
        return {cleanText, false};
    }
}

// ---- the checks after every run ----

class Problems {
public:
    explicit Problems(std::string where) : where_(std::move(where)) {}
    void Add(const std::string& problem) { list_.push_back(where_ + ": " + problem); }
    const std::vector<std::string>& list() const { return list_; }

private:
    std::string where_;
    std::vector<std::string> list_;
};

void CheckResultAndBox(const Run& run, HWND parent, const Expectation& expect, Problems& p)
{
    if (run.result != 0)
        p.Add("Install_Exit answered " + std::to_string(run.result) + ", expected 0");
    int boxes = 0;
    for (const Call& c : run.calls) {
        if (c.op != Op::MessageBoxW)
            continue;
        boxes++;
        auto owner = static_cast<int64_t>(reinterpret_cast<uintptr_t>(parent));
        if (c.arguments.size() != 4 || c.arguments[0].number != owner || c.Text(2) != u"Zentrova" ||
            c.arguments[3].number != 0)
            p.Add("the box's owner, caption or style is wrong");
    }
    if (boxes != 1)
        p.Add("expected exactly one box, got " + std::to_string(boxes));
    std::string text = BoxText(run);
    if (expect.text && text != *expect.text)
        p.Add("expected the box " + *expect.text + ", got " + text);
    if (!expect.text && text != kFinished && text != kFailed && text != kCanceled)
        p.Add("the box shows an unknown text " + text);
}

// The faulted run makes the clean run's calls up to the fault; after a
// stopping fault only the list's close and deletion, a repeated open and
// the box follow.
void CheckCallsAroundFault(const Run& run, const Run& clean, const Expectation& expect, Problems& p)
{
    size_t fault = 0;
    while (fault < run.calls.size() && !run.calls[fault].injected)
        fault++;
    for (size_t i = 0; i < fault && i < clean.calls.size(); i++)
        if (!SameCall(run.calls[i], clean.calls[i])) {
            p.Add("call " + std::to_string(i + 1) + " before the fault differs from the clean run: " +
                  std::string(device::OpName(run.calls[i].op)));
            return;
        }
    if (!expect.stops)
        return;
    for (size_t i = fault + 1; i < run.calls.size(); i++) {
        const Call& c = run.calls[i];
        bool allowed = c.op == Op::CloseHandle || c.op == Op::MessageBoxW || c.op == Op::CreateFileW ||
                       (c.op == Op::DeleteFileW && NamesList(c));
        if (!allowed) {
            p.Add("after the failed call the pass went on: " + std::string(device::OpName(c.op)) + " " +
                  (c.arguments.empty() ? "" : device::ArgumentText(c.arguments[0])));
            return;
        }
    }
}

void CheckListClosedThenDeleted(const Run& run, const scenario::Scenario& s, bool listDeleteFaulted, Problems& p)
{
    bool opened = false;
    for (size_t i = 0; i < run.calls.size(); i++) {
        const Call& open = run.calls[i];
        if (open.op != Op::CreateFileW || open.failed)
            continue;
        opened = true;
        size_t close = i + 1;
        while (close < run.calls.size() && run.calls[close].op != Op::CloseHandle)
            close++;
        if (close == run.calls.size()) {
            p.Add("the list was never closed");
            return;
        }
        bool deleted = false;
        for (size_t j = i + 1; j < run.calls.size() && (j == i + 1 || run.calls[j].op != Op::CreateFileW); j++) {
            bool deletesList = run.calls[j].op == Op::DeleteFileW && NamesList(run.calls[j]);
            if (deletesList && j < close)
                p.Add("the list was deleted while open");
            deleted = deleted || (deletesList && j > close);
        }
        if (!deleted)
            p.Add("the list was not deleted after it was closed");
    }
    bool listThere = scenario::HostDeviceView().readFile(scenario::kListPath).has_value();
    if (opened && listThere && !listDeleteFaulted)
        p.Add("the list is still there");
    if (!opened && s.list && !listThere)
        p.Add("the list was deleted although it was never opened");
}

void CheckUserKey(const Run& run, bool keyBefore, bool keyDeleteFaulted, Problems& p)
{
    bool keyAfter = scenario::HostDeviceView().keyExists(kUserKey);
    bool done = BoxText(run) == kFinished;
    if (keyBefore && !done && !keyAfter)
        p.Add("the per-user key was deleted although the pass was not done");
    if (done && keyAfter && !keyDeleteFaulted)
        p.Add("the per-user key is still there after a finished pass");
}

// Every file a move entry names is whole at its source or its destination.
void CheckNothingLost(const Run& run, const scenario::Scenario& s, Problems& p)
{
    scenario::DeviceView view = scenario::HostDeviceView();
    for (const Entry& e : MoveEntries(s)) {
        const std::optional<std::string>& before = run.filesBefore.at(e.source);
        if (!before)
            continue;
        if (view.readFile(e.source) != before && view.readFile(e.destination) != before)
            p.Add("lost " + e.source + ": neither it nor " + e.destination + " holds its contents");
    }
}


// What the entries before the fault did is still there: each file copied
// holds its source's contents, each key deleted is gone.
void CheckEarlierEntriesStayDone(const Run& run, Problems& p)
{
    scenario::DeviceView view = scenario::HostDeviceView();
    for (const Call& c : run.calls) {
        if (c.injected)
            return;
        if (c.op == Op::CopyFileW && !c.failed) {
            std::string from = device::ToUtf8(c.Text(0)), to = device::ToUtf8(c.Text(1));
            auto before = run.filesBefore.find(from);
            if (before != run.filesBefore.end() && before->second && view.readFile(to) != before->second)
                p.Add("the copy to " + to + " before the fault is undone");
        }
        if (c.op == Op::RegDeleteKeyW && !c.failed && c.arguments[0].name == "HKEY_LOCAL_MACHINE" &&
            view.keyExists("HKLM\\" + device::ToUtf8(c.Text(1))))
            p.Add("the key " + device::ToUtf8(c.Text(1)) + " deleted before the fault is back");
    }
}

struct SweepCount {
    unsigned runs = 0;
    unsigned fired = 0;
};

std::vector<std::string> Sweep(const std::string& name, SweepCount& count)
{
    scenario::Scenario s = scenario::ParseFile(std::string(ZS_SOURCE_DIR) + "/scenarios/" + name + ".scn");
    s.faults.clear();
    fs::path root = fs::temp_directory_path() / ("fault-sweep-" + std::to_string(getpid()) + "-" + name);
    std::vector<std::string> problems;

    HWND parent = nullptr;
    Run clean = Play(s, root, std::nullopt, parent);
    std::map<Op, unsigned> calls;
    for (int op = 0; op < static_cast<int>(Op::Count_); op++)
        calls[static_cast<Op>(op)] = device::CallCount(static_cast<Op>(op));
    bool keyBefore = false;
    {
        scenario::LayDown(s, root.string());
        keyBefore = scenario::HostDeviceView().keyExists(kUserKey);
    }

    for (const FaultKind& kind : kFaultKinds) {
        for (unsigned nth = 1; nth <= calls[kind.op]; nth++) {
            device::Fault fault{kind.op, nth, kind.error, false, kind.keepEffect};
            std::ostringstream where;
            where << name << ", " << device::OpName(kind.op) << " call " << nth << " fails with "
                  << device::ErrorName(kind.error) << (kind.keepEffect ? " after returning its bytes" : "");
            Problems p(where.str());
            Run run = Play(s, root, fault, parent);
            count.runs++;
            if (!device::FaultFired()) {
                p.Add("the fault never fired");
            } else {
                count.fired++;
                const Call* faulted = NthCall(run, kind.op, nth);
                bool faultsListDelete = kind.op == Op::DeleteFileW && faulted &&
                                        NamesList(*faulted);
                Expectation expect = ExpectedText(kind, nth, clean);
                CheckResultAndBox(run, parent, expect, p);
                CheckCallsAroundFault(run, clean, expect, p);
                CheckListClosedThenDeleted(run, s, faultsListDelete, p);
                CheckUserKey(run, keyBefore, kind.op == Op::RegDeleteKeyW, p);
                CheckNothingLost(run, s, p);
                CheckEarlierEntriesStayDone(run, p);
                if (run.passes > 2)
                    p.Add(std::to_string(run.passes) + " passes ran");
            }
            problems.insert(problems.end(), p.list().begin(), p.list().end());
        }
    }
    device::Reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return problems;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EveryCallFailedAloneKeepsThePromises)
{
    ASSERT_TRUE(static_cast<bool>(LoadInstallExit())) << gLoadError;
    SweepCount count;
    std::vector<std::string> problems = Sweep(GetParam(), count);
    std::cout << GetParam() << ": " << count.fired << " faults injected in " << count.runs << " runs\n";
    EXPECT_GT(count.fired, 0u);
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;
}

// Scenarios that reach every call of the module: each code, a failing
// entry, a path error and its repeated pass, lines at the length limit and
// without CR LF, a multi-byte code page, an empty list and a missing one.
INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep,
                         ::testing::Values("move_windows", "all_codes", "second_of_three_fails",
                                           "missing_system_folder", "replace_existing", "subfolder_name",
                                           "line_of_260_bytes", "last_line_without_crlf", "codepage_932",
                                           "empty_list", "no_list", "missing_entries_passed_over"));

}  // namespace
