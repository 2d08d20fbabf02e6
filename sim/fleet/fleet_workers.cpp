// fleet_workers.cpp - a fleet's workers.
//
//   a device's run  a dry run in memory on a copy of the image, from its
//                   device.json, of the package the parent read once; its
//                   row (and with --json its whole document)
//   a worker        a process that takes devices from the board one after
//                   another and sends their rows in batches
//   the board       memory mapped before the first worker starts
#include "sim/fleet/fleet_workers.h"

#include "sim/fleet/fleet_rows.h"
#include "sim/report/report.h"
#include "sim/report/sarif.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim::fleet {
namespace {

// The row of a run: the box, where pass 1 stopped and why.
void FillRow(DeviceRow& row, const InstallOutcome& outcome)
{
    Verdict verdict = VerdictOf(outcome);
    row.status = verdict.status;
    row.exitCode = verdict.exitCode;
    if (!outcome.boxes.empty())
        row.message = OneLine(Replaced(device::ToUtf8(outcome.boxes.back().text), "\n", " "));
    row.changes = outcome.files.size() + outcome.keys.size();
    if (outcome.step)
        row.warnings = outcome.step->warnings;
    for (const listcheck::Diagnostic& d : outcome.check.diagnostics)
        row.findings.push_back({d.line, d.column, d.severity == listcheck::Severity::Error, d.message,
                                std::string(RuleOf(d, ListLine(outcome, d.line)))});
    if (!outcome.hostFailure.empty()) {
        row.why = row.cause = verdict.reason;
        return;
    }
    if (!outcome.setupDllFailure.empty()) {
        row.why = row.cause = "the setup DLL failed: " + outcome.setupDllFailure;
        return;
    }
    if (outcome.setupDll.kind == SetupDllPlan::Kind::None) {
        row.why = row.cause = "no setup DLL ran: the cabinet holds none, so no hook was called";
        return;
    }
    if (!outcome.ran) {
        row.why = row.cause = "Install_Init answered " + std::to_string(outcome.initResult) + ": nothing was installed";
        return;
    }
    if (!outcome.diagnosis.passes.empty()) {
        const PassReport& pass = outcome.diagnosis.passes.front();
        if (pass.end == PassEnd::OpenFailed)
            row.why = "could not open the list: " + pass.explanation;
        else if (pass.end == PassEnd::Unfinished)
            row.why = "the pass did not finish (the module never closed the list)";
        else if (pass.stopLine) {
            row.stopLine = pass.stopLine;
            if (const listcheck::LineReport* line = ListLine(outcome, pass.stopLine))
                row.stopEntry = EntryText(*line);
            row.why = pass.explanation;
        }
    }
    if (row.why.empty() && !outcome.finished)
        row.why = row.message.empty() ? "the device showed no message" : "the device showed \"" + row.message + "\"";
    if (row.status == Status::Finished)
        return;
    row.cause = row.stopLine ? "line " + std::to_string(row.stopLine) + " \"" + row.stopEntry + "\": " + row.why : row.why;
}

// One device's answer, as a worker sends it: its row, and with
// keepDocuments its install document.
struct Answer {
    std::string row;
    std::string document;
};

Answer RunOne(const Image& image, const FleetRun& fleet)
{
    const FleetOptions& options = fleet.options;
    DeviceRow row;
    row.folder = OneLine(image.folder);
    row.name = row.folder;
    std::string document;
    RunRequest request = options.run;
    request.device = image.path;
    request.workspace = Workspace::Memory;
    InstallOptions install;
    try {
        install = PlanInstall(request, ReadDeviceProfile(image.path));
        install.openPackage = [&fleet](const fs::path&, const PackageContext& context) {
            return fleet.package.Open(context);
        };
        if (install.profile.name)
            row.name = OneLine(*install.profile.name);
        row.processor = OneLine(install.profile.processor.value_or(""));
        if (install.profile.osVersion)
            row.osVersion = OsVersionText(*install.profile.osVersion);
        row.codePage = install.codePage;
        InstallOutcome outcome = Install(install);
        FillRow(row, outcome);
        if (options.keepDocuments) {
            std::ostringstream out;
            WriteInstallJson(out, install, outcome, nullptr, row.exitCode, kExitHost);
            document = out.str();
        }
    } catch (const std::exception& e) {
        Verdict verdict = VerdictOfFailure(e);
        row.status = verdict.status;
        row.exitCode = verdict.exitCode;
        row.why = OneLine(verdict.reason);
    }
    if (row.status == Status::Refused || row.status == Status::BadInput || row.status == Status::HostFailure)
        row.cause = Replaced(Replaced(row.why, options.run.package.string(), "PACKAGE"), image.path.string(), "DEVICE");
    return {RowBytes(row), std::move(document)};
}

bool WriteAllTo(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A worker sends the rows it holds once they come to this many bytes, or
// once this long has passed since it last sent: the parent wakes once for
// many devices, and the progress line still moves on slow ones.
constexpr size_t kBatchBytes = 32 * 1024;
constexpr auto kBatchWait = std::chrono::milliseconds(100);

// One device's answer as a frame: its image's index, its row's size, its
// document's size, then the row and the document.
void AppendFrame(std::string& batch, size_t index, const Answer& answer)
{
    uint64_t header[3] = {index, answer.row.size(), answer.document.size()};
    batch.append(reinterpret_cast<const char*>(header), sizeof header);
    batch += answer.row;
    batch += answer.document;
}

// A process that runs devices one after another, taking each from the
// board, and sends their rows a batch at a time; it ends when every run of
// the round has been taken. The board names the image while it runs, and
// only then, so that a death names the device it was running and no other.
// Each run sets the stand-in up anew, so nothing of one device reaches the
// next; a worker pays its start (the module's symbols bound, the code
// pages' and names' tables loaded) once, not once a device.
[[noreturn]] void ServeDevices(Board& board, size_t slot, int results, const std::vector<size_t>& runs,
                               const FleetRun& fleet)
{
    // Nothing the runs might print reaches the fleet's own output.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    std::string batch;
    auto sent = std::chrono::steady_clock::now();
    for (uint64_t taken = board.Take(); taken < runs.size(); taken = board.Take()) {
        size_t index = runs[taken];
        board.SetRunning(slot, index);
        Answer answer;
        try {
            answer = RunOne(fleet.images[index], fleet);
        } catch (...) {
            ::_exit(70);  // the parent makes the device's row from the board
        }
        board.SetRunning(slot, kIdle);
        AppendFrame(batch, index, answer);
        auto now = std::chrono::steady_clock::now();
        if (batch.size() >= kBatchBytes || now - sent >= kBatchWait) {
            if (!WriteAllTo(results, batch))
                ::_exit(3);
            batch.clear();
            if (batch.capacity() > 2 * kBatchBytes)
                batch.shrink_to_fit();  // a large document's room, given back
            sent = now;
        }
    }
    if (!WriteAllTo(results, batch))
        ::_exit(3);
    ::_exit(0);  // no destructors or atexit handlers of the parent's
}

}  // namespace

Board::Board(size_t slots) : count_(1 + slots)
{
    void* memory = ::mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw HostFailure(std::string("cannot share memory with the devices' runs: ") + std::strerror(errno));
    cells_ = static_cast<std::atomic<uint64_t>*>(memory);
    for (size_t i = 0; i < count_; i++)
        new (&cells_[i]) std::atomic<uint64_t>(i == 0 ? 0 : kIdle);
}

Board::~Board() { ::munmap(cells_, Bytes()); }

Worker StartWorker(Board& board, size_t slot, const std::vector<size_t>& runs, const FleetRun& fleet,
                   const std::vector<Worker>& others)
{
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0)
        throw HostFailure(std::string("cannot make a pipe for the devices' runs: ") + std::strerror(errno));
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(results[0]), ::close(results[1]);
        throw HostFailure(std::string("cannot start a process for the devices: ") + std::strerror(errno));
    }
    if (pid == 0) {
        for (const Worker& other : others)
            if (other.pid > 0)
                ::close(other.results);
        ::close(results[0]);
        ServeDevices(board, slot, results[1], runs, fleet);
    }
    ::close(results[1]);
    return {pid, results[0], slot, {}};
}

}  // namespace sim::fleet
