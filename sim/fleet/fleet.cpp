// fleet.cpp - a dry run in memory on every image of a fleet folder.
//
//   the images    the fleet folder's subfolders in name order; a link
//                 among them is that device's row, never followed
//   a worker      a process that runs devices one after another, each a
//                 dry run on a copy in memory from its device.json, and
//                 answers with its row (and with --json its whole document)
//   the parent    `jobs` workers, an image at a time to each that is free;
//                 each answer's row put in the image's place
//
// The stand-in device is one per process, so a process per worker is what
// lets devices run side by side. A device whose run ends its worker (a
// crash) gets a row of its own and a new worker takes the rest.
#include "sim/fleet/fleet.h"

#include "sim/packages/open_package.h"
#include "sim/report/report.h"
#include "sim/report/sarif.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <iostream>
#include <sched.h>
#include <sstream>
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

Json RowJson(const DeviceRow& row)
{
    Json findings = Json::array();
    for (const RowFinding& f : row.findings)
        findings.push_back({{"line", f.line}, {"column", f.column}, {"severity", f.error ? "error" : "warning"},
                            {"message", f.message}, {"rule", f.rule}});
    return {{"folder", row.folder},
            {"name", row.name},
            {"codePage", row.codePage},
            {"processor", row.processor.empty() ? Json(nullptr) : Json(row.processor)},
            {"status", StatusName(row.status)},
            {"exitCode", row.exitCode},
            {"message", row.message.empty() ? Json(nullptr) : Json(row.message)},
            {"stopLine", row.stopLine ? Json(row.stopLine) : Json(nullptr)},
            {"stopEntry", row.stopEntry.empty() ? Json(nullptr) : Json(row.stopEntry)},
            {"why", row.why.empty() ? Json(nullptr) : Json(row.why)},
            {"cause", row.cause.empty() ? Json(nullptr) : Json(row.cause)},
            {"changes", row.changes},
            {"warnings", row.warnings},
            {"findings", findings}};
}

std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

DeviceRow RowFromJson(const Json& j)
{
    DeviceRow row;
    row.folder = Text(j.at("folder"));
    row.name = Text(j.at("name"));
    row.codePage = j.at("codePage").get<unsigned>();
    row.processor = Text(j.at("processor"));
    std::string status = Text(j.at("status"));
    for (int s = 0; s <= static_cast<int>(Status::Crashed); s++)
        if (StatusName(static_cast<Status>(s)) == status)
            row.status = static_cast<Status>(s);
    row.exitCode = j.at("exitCode").get<int>();
    row.message = Text(j.at("message"));
    row.stopLine = j.at("stopLine").is_number() ? j.at("stopLine").get<int>() : 0;
    row.stopEntry = Text(j.at("stopEntry"));
    row.why = Text(j.at("why"));
    row.cause = Text(j.at("cause"));
    row.changes = j.at("changes").get<size_t>();
    row.warnings = j.at("warnings").get<std::vector<std::string>>();
    for (const Json& f : j.at("findings"))
        row.findings.push_back({f.at("line").get<int>(), f.at("column").get<int>(), Text(f.at("severity")) == "error",
                                Text(f.at("message")), Text(f.at("rule"))});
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

// One device, in the child: its row, then with keepDocuments its install
// document, as the bytes the parent reads back.
std::string RunOne(const Image& image, const FleetOptions& options)
{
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
    install.openPackage = OpenPackage;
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
    return RowJson(row).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n" + document;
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

// Fills into whole; false at the end of the pipe or on an error.
bool ReadExactly(int fd, char* into, size_t size)
{
    while (size > 0) {
        ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A process that runs devices one after another: the parent writes an
// image's index on its command pipe, it answers on its result pipe with the
// index, the answer's size and the answer. The end of the command pipe ends
// it. Each run sets the stand-in up anew, so nothing of one device reaches
// the next; a worker pays its start (the module's symbols bound, the code
// pages' and names' tables loaded) once, not once a device.
struct Worker {
    pid_t pid = -1;
    int commands = -1;  // the parent's end, for writing
    int results = -1;   // the parent's end, for reading
    std::optional<size_t> busy;  // the image it is running
};

[[noreturn]] void ServeDevices(int commands, int results, const std::vector<Image>& images,
                               const FleetOptions& options)
{
    // Nothing the runs might print reaches the fleet's own output.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    uint64_t index = 0;
    while (ReadExactly(commands, reinterpret_cast<char*>(&index), sizeof index)) {
        if (index >= images.size())
            ::_exit(70);
        std::string answer;
        try {
            answer = RunOne(images[index], options);
        } catch (...) {
            ::_exit(70);  // the parent makes the device's row from the pipe's end
        }
        uint64_t header[2] = {index, answer.size()};
        if (!WriteAllTo(results, {reinterpret_cast<const char*>(header), sizeof header}) ||
            !WriteAllTo(results, answer))
            ::_exit(3);
    }
    ::_exit(0);  // no destructors or atexit handlers of the parent's
}

Worker StartWorker(const std::vector<Image>& images, const FleetOptions& options, const std::vector<Worker>& others)
{
    int commands[2], results[2];
    if (::pipe2(commands, O_CLOEXEC) != 0)
        throw HostFailure(std::string("cannot make a pipe for a device's run: ") + std::strerror(errno));
    if (::pipe2(results, O_CLOEXEC) != 0) {
        ::close(commands[0]), ::close(commands[1]);
        throw HostFailure(std::string("cannot make a pipe for a device's run: ") + std::strerror(errno));
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {commands[0], commands[1], results[0], results[1]})
            ::close(fd);
        throw HostFailure(std::string("cannot start a process for the devices: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The other workers' ends stay theirs: a worker holding another's
        // command pipe would keep that one from ever seeing its end.
        for (const Worker& other : others)
            if (other.pid > 0)
                ::close(other.commands), ::close(other.results);
        ::close(commands[1]);
        ::close(results[0]);
        ServeDevices(commands[0], results[1], images, options);
    }
    ::close(commands[0]);
    ::close(results[1]);
    return {pid, commands[1], results[0], std::nullopt};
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

// A worker's answer: the row, and with keepDocuments the install document
// kept in the documents' spool.
DeviceRow Answered(size_t index, const std::string& bytes, FleetResult& result, const FleetOptions& options,
                   const Image& image)
{
    size_t newline = bytes.find('\n');
    Json row = newline == std::string::npos ? Json(nullptr)
                                            : Json::parse(std::string_view(bytes).substr(0, newline), nullptr, false);
    if (!row.is_object())
        return Crashed(image, 0);
    if (options.keepDocuments) {
        std::string_view document = std::string_view(bytes).substr(newline + 1);
        result.documentAt[index] = {result.documentsEnd, document.size()};
        result.documents->Write(document);
        result.documentsEnd += static_cast<long>(document.size());
    }
    return RowFromJson(row);
}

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
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            all.push_back({name, devices / name, ""});
        else if (S_ISLNK(st.st_mode))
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
    // package that cannot be opened has no device to try.
    PackageContext context;
    context.codePage = options.codePage.value_or(1252);
    context.needsList = false;
    OpenPackage(options.package, context);
    LoadSetupModuleOrThrow(options.module);
    std::vector<Image> images = ListImages(options.devices, options.shard);

    FleetResult result;
    result.rows.resize(images.size());
    if (options.keepDocuments) {
        result.documents = std::make_shared<Spool>("the devices' documents");
        result.documentAt.assign(images.size(), {0, 0});
    }
    size_t next = 0, done = 0, failing = 0;
    auto finished = [&](size_t index, DeviceRow row) {
        if (row.status != Status::Finished)
            failing++;
        result.rows[index] = std::move(row);
        done++;
        if (options.progress)
            options.progress(done, images.size(), failing);
    };
    // The next image that needs a run; an image found unusable while listing
    // gets its row here.
    auto nextRun = [&]() -> std::optional<size_t> {
        while (next < images.size()) {
            const Image& image = images[next];
            if (image.unusable.empty())
                return next++;
            DeviceRow row;
            row.folder = row.name = OneLine(image.folder);
            row.why = OneLine(image.unusable);
            row.cause = "bad input: a symbolic link, not a device image";
            finished(next++, std::move(row));
        }
        return std::nullopt;
    };
    std::vector<Worker> workers;
    // Ends a worker (its command pipe's end) and waits for it; its slot is
    // left empty, so that no later worker closes what reuses its numbers.
    auto stop = [&](Worker& worker) {
        ::close(worker.commands);
        ::close(worker.results);
        int status = 0;
        while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        worker = Worker{};
        return status;
    };
    // Gives the worker its next image, or ends it when there is none.
    auto feed = [&](Worker& worker) {
        worker.busy = nextRun();
        if (!worker.busy)
            return false;
        uint64_t index = *worker.busy;
        return WriteAllTo(worker.commands, {reinterpret_cast<const char*>(&index), sizeof index});
    };
    try {
        unsigned jobs = std::max(1u, options.jobs);
        while (workers.size() < jobs && workers.size() < images.size())
            workers.push_back(StartWorker(images, options, workers));
        for (Worker& worker : workers)
            feed(worker);
        while (done < images.size()) {
            std::vector<pollfd> fds;
            std::vector<size_t> whose;
            for (size_t w = 0; w < workers.size(); w++)
                if (workers[w].busy) {
                    fds.push_back({workers[w].results, POLLIN, 0});
                    whose.push_back(w);
                }
            if (fds.empty())
                break;
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw HostFailure(std::string("cannot wait for the devices' runs: ") + std::strerror(errno));
            }
            for (size_t f = 0; f < fds.size(); f++) {
                if (!fds[f].revents)
                    continue;
                Worker& worker = workers[whose[f]];
                size_t index = *worker.busy;
                uint64_t header[2] = {0, 0};
                std::string answer;
                bool whole = ReadExactly(worker.results, reinterpret_cast<char*>(header), sizeof header) &&
                             header[0] == index && header[1] < (uint64_t{1} << 34);
                if (whole) {
                    answer.resize(header[1]);
                    whole = ReadExactly(worker.results, answer.data(), answer.size());
                }
                if (!whole) {
                    // The worker ended mid-device: that device's row, and a
                    // new worker for the rest.
                    finished(index, Crashed(images[index], stop(worker)));
                    worker = StartWorker(images, options, workers);
                } else {
                    finished(index, Answered(index, answer, result, options, images[index]));
                }
                // A worker that cannot take its next image has ended: that
                // image's row, and a new worker for the next.
                while (!feed(worker) && worker.busy) {
                    finished(*worker.busy, Crashed(images[*worker.busy], stop(worker)));
                    worker = StartWorker(images, options, workers);
                }
            }
        }
    } catch (...) {
        for (Worker& worker : workers)
            if (worker.pid > 0)
                ::kill(worker.pid, SIGKILL), stop(worker);
        throw;
    }
    for (Worker& worker : workers)
        stop(worker);
    return result;
}

}  // namespace sim::fleet
