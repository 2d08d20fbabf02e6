// fleet.cpp - a dry run in memory on every image of a fleet folder.
//
//   the images    the fleet folder's subfolders in name order; a link
//                 among them is that device's row, never followed
//   a row         what a worker sends of a device: its row as bytes (and
//                 with --json its whole document)
//   a worker      a process that takes devices from the board one after
//                 another, each a dry run on a copy in memory from its
//                 device.json, and sends their rows in batches
//   the parent    `jobs` workers a round; each row put in its image's place
//
// The stand-in device is one per process, so a process per worker is what
// lets devices run side by side. A device whose run ends its worker (a
// crash) gets a row of its own, a new worker takes the rest, and what the
// dead worker had answered but not sent runs again.
#include "sim/fleet/fleet.h"

#include "sim/packages/open_package.h"
#include "sim/report/report.h"
#include "sim/report/sarif.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim::fleet {
namespace {

// The length of the UTF-8 sequence at text[at], or 0 where none starts.
size_t Utf8Length(std::string_view text, size_t at)
{
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; i++)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// A text from a device image on one line, as every report can carry it:
// control bytes made visible, so that a name in device.json or a folder's
// name cannot break a table's row, and bytes that are no UTF-8 as U+FFFD,
// which JSON and XML can hold.
std::string OneLine(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8Length(text, at);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            at++;
        } else if (length == 0) {
            out += "\xEF\xBF\xBD";
            at++;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---- a row between processes ----
// A worker sends each row to the parent as bytes: numbers in 8 bytes, texts
// as their length and their bytes, in DeviceRow's order.

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// as a JSON writer checks it.
bool IsUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8Length(text, at);
        if (length == 0)
            return false;
        if (length > 1) {
            unsigned char second = static_cast<unsigned char>(text[at + 1]);
            bool overlong = (length == 2 && c < 0xC2) || (length == 3 && c == 0xE0 && second < 0xA0) ||
                            (length == 4 && c == 0xF0 && second < 0x90);
            bool surrogate = length == 3 && c == 0xED && second >= 0xA0;
            bool beyond = length == 4 && (c > 0xF4 || (c == 0xF4 && second >= 0x90));
            if (overlong || surrogate || beyond)
                return false;
        }
        at += length;
    }
    return true;
}

// A text as the reports' JSON writes it: bytes that are no UTF-8 replaced
// as its writer replaces them, so that every report shows the same text.
std::string AsJsonWritesIt(std::string_view text)
{
    return Json::parse(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

class RowWriter {
public:
    void Number(uint64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    void Text(std::string_view text)
    {
        if (!IsUtf8(text))
            return Text(AsJsonWritesIt(text));
        Number(text.size());
        bytes_ += text;
    }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads what RowWriter wrote; past the end, or a length beyond it, it stops
// and says so (Whole).
class RowReader {
public:
    explicit RowReader(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Number()
    {
        uint64_t n = 0;
        if (bytes_.size() < sizeof n)
            return whole_ = false, 0;
        std::memcpy(&n, bytes_.data(), sizeof n);
        bytes_.remove_prefix(sizeof n);
        return n;
    }
    std::string Text()
    {
        uint64_t size = Number();
        if (size > bytes_.size())
            return whole_ = false, std::string();
        std::string text(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return text;
    }
    bool Ok() const { return whole_; }
    bool Whole() const { return whole_ && bytes_.empty(); }

private:
    std::string_view bytes_;
    bool whole_ = true;
};

std::string RowBytes(const DeviceRow& row)
{
    RowWriter out;
    out.Text(row.folder);
    out.Text(row.name);
    out.Number(row.codePage);
    out.Text(row.processor);
    out.Number(static_cast<uint64_t>(row.status));
    out.Number(static_cast<uint64_t>(static_cast<int64_t>(row.exitCode)));
    out.Text(row.message);
    out.Number(static_cast<uint64_t>(static_cast<int64_t>(row.stopLine)));
    out.Text(row.stopEntry);
    out.Text(row.why);
    out.Text(row.cause);
    out.Number(row.changes);
    out.Number(row.warnings.size());
    for (const std::string& warning : row.warnings)
        out.Text(warning);
    out.Number(row.findings.size());
    for (const RowFinding& f : row.findings) {
        out.Number(static_cast<uint64_t>(static_cast<int64_t>(f.line)));
        out.Number(static_cast<uint64_t>(static_cast<int64_t>(f.column)));
        out.Number(f.error);
        out.Text(f.message);
        out.Text(f.rule);
    }
    return out.Take();
}

// nullopt for bytes that are no whole row.
std::optional<DeviceRow> RowFromBytes(std::string_view bytes)
{
    RowReader in(bytes);
    auto integer = [&] { return static_cast<int>(static_cast<int64_t>(in.Number())); };
    DeviceRow row;
    row.folder = in.Text();
    row.name = in.Text();
    row.codePage = static_cast<unsigned>(in.Number());
    row.processor = in.Text();
    uint64_t status = in.Number();
    if (status > static_cast<uint64_t>(Status::Crashed))
        return std::nullopt;
    row.status = static_cast<Status>(status);
    row.exitCode = integer();
    row.message = in.Text();
    row.stopLine = integer();
    row.stopEntry = in.Text();
    row.why = in.Text();
    row.cause = in.Text();
    row.changes = in.Number();
    // Each warning or finding takes at least 8 bytes: a count beyond what
    // is left is no row.
    uint64_t warnings = in.Number();
    if (warnings > bytes.size())
        return std::nullopt;
    for (uint64_t i = 0; i < warnings && in.Ok(); i++)
        row.warnings.push_back(in.Text());
    uint64_t findings = in.Number();
    if (findings > bytes.size())
        return std::nullopt;
    for (uint64_t i = 0; i < findings && in.Ok(); i++) {
        RowFinding f;
        f.line = integer();
        f.column = integer();
        f.error = in.Number() != 0;
        f.message = in.Text();
        f.rule = in.Text();
        row.findings.push_back(std::move(f));
    }
    if (!in.Whole())
        return std::nullopt;
    return row;
}

Status StatusOf(const InstallOutcome& outcome)
{
    if (!outcome.hostFailure.empty())
        return Status::HostFailure;
    switch (OutcomeOf(outcome)) {
    case Outcome::Finished: return Status::Finished;
    case Outcome::Canceled: return Status::Canceled;
    case Outcome::InitCancelled: return Status::InitCancelled;
    case Outcome::NoMessage: return Status::NoMessage;
    case Outcome::Failed: break;
    }
    return Status::Failed;
}

// The row of a run: the box, where pass 1 stopped and why.
void FillRow(DeviceRow& row, const InstallOutcome& outcome)
{
    row.status = StatusOf(outcome);
    row.exitCode = !outcome.hostFailure.empty() ? 3 : outcome.finished ? 0 : 1;
    if (!outcome.boxes.empty())
        row.message = OneLine(Replaced(device::ToUtf8(outcome.boxes.back().text), "\n", " "));
    row.changes = outcome.files.size() + outcome.keys.size();
    if (outcome.step)
        row.warnings = outcome.step->warnings;
    for (const listcheck::Diagnostic& d : outcome.check.diagnostics)
        row.findings.push_back({d.line, d.column, d.severity == listcheck::Severity::Error, d.message,
                                std::string(RuleOf(d, ListLine(outcome, d.line)))});
    if (!outcome.hostFailure.empty()) {
        row.why = row.cause = "the host failed: " + outcome.hostFailure;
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

// What every worker runs its devices from: the images, the options, and
// the package, read once by the parent before the first worker starts (a
// worker has it in its copy of the parent's memory, and nothing reads the
// package again), opened for each device from that device's own image.
struct FleetRun {
    const std::vector<Image>& images;
    const FleetOptions& options;
    const HeldPackage& package;
};

Answer RunOne(const Image& image, const FleetRun& fleet)
{
    const FleetOptions& options = fleet.options;
    DeviceRow row;
    row.folder = OneLine(image.folder);
    row.name = row.folder;
    std::string document;
    InstallOptions install;
    install.device = image.path;
    install.package = options.package;
    install.module = options.module;
    install.dryRun = true;
    install.inMemory = true;
    install.openPackage = [&fleet](const fs::path&, const PackageContext& context) {
        return fleet.package.Open(context);
    };
    try {
        install.profile = ReadDeviceProfile(image.path);
        if (install.profile.name)
            row.name = OneLine(*install.profile.name);
        row.processor = OneLine(install.profile.processor.value_or(""));
        install.codePage = options.codePage.value_or(install.profile.codePage.value_or(1252));
        row.codePage = install.codePage;
        if (options.installDir)
            install.installDir = options.installDir;
        else
            install.installDir = install.profile.installDir;
        InstallOutcome outcome = Install(install);
        FillRow(row, outcome);
        if (options.keepDocuments) {
            std::ostringstream out;
            WriteInstallJson(out, install, outcome, nullptr, row.exitCode, 3);
            document = out.str();
        }
    } catch (const DeviceRefusal& e) {
        row.status = Status::Refused;
        row.exitCode = 2;
        row.why = OneLine(e.what());
    } catch (const HostFailure& e) {
        row.status = Status::HostFailure;
        row.exitCode = 3;
        row.why = OneLine(std::string("the host failed: ") + e.what());
    } catch (const std::exception& e) {
        row.status = Status::BadInput;
        row.exitCode = 2;
        row.why = OneLine(std::string("bad input: ") + e.what());
    }
    if (row.status == Status::Refused || row.status == Status::BadInput || row.status == Status::HostFailure)
        row.cause = Replaced(Replaced(row.why, options.package.string(), "PACKAGE"), image.path.string(), "DEVICE");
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

// ---- the workers ----

// A worker's slot on the board between runs.
constexpr uint64_t kIdle = ~uint64_t{0};
// A worker sends the rows it holds once they come to this many bytes, or
// once this long has passed since it last sent: the parent wakes once for
// many devices, and the progress line still moves on slow ones.
constexpr size_t kBatchBytes = 32 * 1024;
constexpr auto kBatchWait = std::chrono::milliseconds(100);
// No frame's row or document is this large; a header that says so is no
// header (the worker's memory was overwritten).
constexpr uint64_t kFrameLimit = uint64_t{1} << 34;

// What the parent and its workers share, in memory mapped before the first
// worker starts: the next run to take, and the image each worker's slot is
// running now, so that the death of a worker names its device. A worker
// takes its next run itself, so it never waits on the parent between
// devices, and nothing crosses a pipe to start one.
class Board {
public:
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the board's cells are shared between processes");

    explicit Board(size_t slots) : count_(1 + slots)
    {
        void* memory = ::mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw HostFailure(std::string("cannot share memory with the devices' runs: ") + std::strerror(errno));
        cells_ = static_cast<std::atomic<uint64_t>*>(memory);
        for (size_t i = 0; i < count_; i++)
            new (&cells_[i]) std::atomic<uint64_t>(i == 0 ? 0 : kIdle);
    }
    ~Board() { ::munmap(cells_, Bytes()); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The next run's place in the round's list; at or past its end when
    // every run has been taken.
    uint64_t Take() { return cells_[0].fetch_add(1); }
    bool AllTaken(size_t runs) const { return cells_[0].load() >= runs; }
    void SetRunning(size_t slot, uint64_t image) { cells_[1 + slot].store(image); }
    uint64_t Running(size_t slot) const { return cells_[1 + slot].load(); }
    // A new round: nothing taken, nothing running.
    void Reset()
    {
        for (size_t i = 0; i < count_; i++)
            cells_[i].store(i == 0 ? 0 : kIdle);
    }

private:
    size_t Bytes() const { return count_ * sizeof(std::atomic<uint64_t>); }
    std::atomic<uint64_t>* cells_ = nullptr;
    size_t count_;
};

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

struct Worker {
    pid_t pid = -1;      // -1 once it has ended
    int results = -1;    // the parent's end, for reading
    size_t slot = 0;     // its cell on the board
    std::string unread;  // bytes read that are no whole frame yet
};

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

// The row of a device whose worker ended before it answered.
DeviceRow Crashed(const Image& image, int status)
{
    DeviceRow row;
    row.folder = row.name = OneLine(image.folder);
    row.status = Status::Crashed;
    row.exitCode = 3;
    row.why = row.cause = WIFSIGNALED(status) ? "the run ended on signal " + std::to_string(WTERMSIG(status)) + " (" +
                                                    strsignal(WTERMSIG(status)) + ")"
                                              : "the run ended with no result (exit status " +
                                                    std::to_string(WEXITSTATUS(status)) + ")";
    return row;
}

// The row of an image found unusable while listing.
DeviceRow Unusable(const Image& image)
{
    DeviceRow row;
    row.folder = row.name = OneLine(image.folder);
    row.why = OneLine(image.unusable);
    row.cause = "bad input: a symbolic link, not a device image";
    return row;
}

// The parent's side of a fleet: rows in their images' places, and the
// runs of each round shared out among at most `jobs` workers.
class Collector {
public:
    Collector(const FleetRun& fleet, FleetResult& result)
        : fleet_(fleet), images_(fleet.images), options_(fleet.options), result_(result),
          answered_(images_.size(), false), board_(std::max(1u, options_.jobs))
    {
    }
    ~Collector() { EndAll(); }

    // Runs every image; those a round loses with a worker's death (answered
    // but not yet sent) go to the next round.
    void RunAll()
    {
        std::vector<size_t> runs;
        for (size_t i = 0; i < images_.size(); i++) {
            if (images_[i].unusable.empty())
                runs.push_back(i);
            else
                Finished(i, Unusable(images_[i]));
        }
        while (!runs.empty()) {
            size_t before = done_;
            RunRound(runs);
            std::vector<size_t> missing;
            for (size_t index : runs)
                if (!answered_[index])
                    missing.push_back(index);
            // A round whose workers all ended before any answer (none of
            // them while running a device) would come back forever: its
            // first device takes the blame, as the one it was to run.
            if (done_ == before && !missing.empty()) {
                Finished(missing.front(), Crashed(images_[missing.front()], lastEnd_));
                missing.erase(missing.begin());
            }
            runs = std::move(missing);
        }
    }

private:
    void Finished(size_t index, DeviceRow row)
    {
        if (row.status != Status::Finished)
            failing_++;
        result_.rows[index] = std::move(row);
        answered_[index] = true;
        done_++;
        if (options_.progress)
            options_.progress(done_, images_.size(), failing_);
    }

    void RunRound(const std::vector<size_t>& runs)
    {
        board_.Reset();
        size_t count = std::min<size_t>(std::max(1u, options_.jobs), runs.size());
        workers_.clear();
        for (size_t slot = 0; slot < count; slot++)
            workers_.push_back(StartWorker(board_, slot, runs, fleet_, workers_));
        std::vector<pollfd> fds;
        std::vector<size_t> whose;
        for (;;) {
            fds.clear();
            whose.clear();
            for (size_t w = 0; w < workers_.size(); w++)
                if (workers_[w].pid > 0) {
                    fds.push_back({workers_[w].results, POLLIN, 0});
                    whose.push_back(w);
                }
            if (fds.empty())
                return;
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw HostFailure(std::string("cannot wait for the devices' runs: ") + std::strerror(errno));
            }
            for (size_t f = 0; f < fds.size(); f++)
                if (fds[f].revents && !ReadFrom(workers_[whose[f]]))
                    Ended(workers_[whose[f]], runs);
        }
    }

    // What the worker sent, its whole frames taken; false once it has
    // ended (the pipe's end), or sent what is no frame.
    bool ReadFrom(Worker& worker)
    {
        size_t had = worker.unread.size();
        size_t room = std::max<size_t>(64 * 1024, FrameRest(worker.unread));
        worker.unread.resize(had + room);
        ssize_t n = ::read(worker.results, worker.unread.data() + had, room);
        worker.unread.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        return TakeFrames(worker);
    }

    // How many bytes the frame begun in unread still lacks, 0 when unknown.
    static size_t FrameRest(const std::string& unread)
    {
        uint64_t header[3];
        if (unread.size() < sizeof header)
            return 0;
        std::memcpy(header, unread.data(), sizeof header);
        if (header[1] >= kFrameLimit || header[2] >= kFrameLimit)
            return 0;
        size_t whole = sizeof header + header[1] + header[2];
        return whole > unread.size() ? whole - unread.size() : 0;
    }

    bool TakeFrames(Worker& worker)
    {
        std::string_view unread = worker.unread;
        size_t at = 0;
        for (;;) {
            uint64_t header[3];
            if (unread.size() - at < sizeof header)
                break;
            std::memcpy(header, unread.data() + at, sizeof header);
            if (header[0] >= images_.size() || answered_[header[0]] || header[1] >= kFrameLimit ||
                header[2] >= kFrameLimit) {
                ::kill(worker.pid, SIGKILL);
                return false;
            }
            if (unread.size() - at < sizeof header + header[1] + header[2])
                break;
            std::string_view row = unread.substr(at + sizeof header, header[1]);
            std::string_view document = unread.substr(at + sizeof header + header[1], header[2]);
            Answered(header[0], row, document);
            at += sizeof header + header[1] + header[2];
        }
        worker.unread.erase(0, at);
        return true;
    }

    // A worker's answer: the row, and with keepDocuments the install
    // document kept in the documents' spool.
    void Answered(size_t index, std::string_view bytes, std::string_view document)
    {
        std::optional<DeviceRow> row = RowFromBytes(bytes);
        if (!row)
            return Finished(index, Crashed(images_[index], 0));
        if (options_.keepDocuments) {
            result_.documentAt[index] = {result_.documentsEnd, document.size()};
            result_.documents->Write(document);
            result_.documentsEnd += static_cast<long>(document.size());
        }
        Finished(index, std::move(*row));
    }

    // A worker has ended. The device it was running, if any, gets its
    // row, and a new worker takes its place while runs are left to take;
    // what it answered but had not sent is run again in the next round.
    void Ended(Worker& worker, const std::vector<size_t>& runs)
    {
        int status = Stop(worker);
        uint64_t running = board_.Running(worker.slot);
        board_.SetRunning(worker.slot, kIdle);
        lastEnd_ = status;
        if (running == kIdle || running >= images_.size() || answered_[running])
            return;
        Finished(running, Crashed(images_[running], status));
        if (!board_.AllTaken(runs.size()))
            worker = StartWorker(board_, worker.slot, runs, fleet_, workers_);
    }

    // Closes the worker's pipe and waits for it; 0 when it has ended already.
    static int Stop(Worker& worker)
    {
        int status = 0;
        if (worker.pid <= 0)
            return status;
        ::close(worker.results);
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        worker.pid = -1;
        worker.results = -1;
        worker.unread.clear();
        return status;
    }

    // On the way out of a failure: no worker outlives the fleet.
    void EndAll()
    {
        for (Worker& worker : workers_)
            if (worker.pid > 0) {
                ::kill(worker.pid, SIGKILL);
                Stop(worker);
            }
    }

    const FleetRun& fleet_;
    const std::vector<Image>& images_;
    const FleetOptions& options_;
    FleetResult& result_;
    std::vector<bool> answered_;
    Board board_;
    std::vector<Worker> workers_;
    size_t done_ = 0, failing_ = 0;
    int lastEnd_ = 0;  // the wait status of the last worker that ended
};

}  // namespace

std::string_view StatusName(Status status)
{
    switch (status) {
    case Status::Finished: return "finished";
    case Status::Failed: return "failed";
    case Status::Canceled: return "canceled";
    case Status::NoMessage: return "no-message";
    case Status::InitCancelled: return "init-cancelled";
    case Status::Refused: return "refused";
    case Status::BadInput: return "bad-input";
    case Status::HostFailure: return "host-failure";
    case Status::Crashed: return "crashed";
    }
    return "failed";
}

Shard ParseShard(const std::string& text)
{
    Shard shard;
    size_t slash = text.find('/');
    auto number = [](std::string_view digits, unsigned& into) {
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), into);
        return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    };
    std::string_view all = text;
    if (slash == std::string::npos || !number(all.substr(0, slash), shard.index) ||
        !number(all.substr(slash + 1), shard.count) || shard.count == 0 || shard.index == 0 ||
        shard.index > shard.count)
        throw InputError("--shard \"" + text + "\": give K/N with 1 <= K <= N, such as 2/5");
    return shard;
}

std::vector<Image> ListImages(const fs::path& devices, const Shard& shard)
{
    DIR* dir = ::opendir(devices.c_str());
    if (!dir)
        throw InputError(Quoted(devices) + ": cannot read the fleet's folder: " + Reason(errno));
    std::vector<Image> all;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // The listing says what most entries are; a file system that does
        // not is asked entry by entry.
        mode_t type = entry->d_type == DT_DIR ? S_IFDIR : entry->d_type == DT_LNK ? S_IFLNK : 0;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = st.st_mode & S_IFMT;
        }
        if (type == S_IFDIR)
            all.push_back({name, devices / name, ""});
        else if (type == S_IFLNK)
            all.push_back({name, devices / name, "bad input: " + Quoted(devices / name) +
                                                     ": a symbolic link, not a device image (links are never followed)"});
    }
    ::closedir(dir);
    if (all.empty())
        throw InputError(Quoted(devices) + ": holds no device image (a subfolder with files/ and registry.reg)");
    std::sort(all.begin(), all.end(), [](const Image& a, const Image& b) { return a.folder < b.folder; });
    std::vector<Image> mine;
    for (size_t i = shard.index - 1; i < all.size(); i += shard.count)
        mine.push_back(std::move(all[i]));
    return mine;
}

unsigned DefaultJobs()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

FleetResult RunFleet(const FleetOptions& options)
{
    // The package and the module once, before any device: a fleet with a
    // package that cannot be opened has no device to try. The package is
    // read here, once for every worker.
    std::shared_ptr<const HeldPackage> package = HoldPackage(options.package);
    PackageContext context;
    context.codePage = options.codePage.value_or(1252);
    context.needsList = false;
    package->Open(context);
    LoadSetupModuleOrThrow(options.module);
    std::vector<Image> images = ListImages(options.devices, options.shard);

    FleetResult result;
    result.rows.resize(images.size());
    if (options.keepDocuments) {
        result.documents = std::make_shared<Spool>("the devices' documents");
        result.documentAt.assign(images.size(), {0, 0});
    }
    FleetRun run{images, options, *package};
    Collector(run, result).RunAll();
    return result;
}

}  // namespace sim::fleet
