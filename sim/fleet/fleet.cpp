// fleet.cpp - a dry run in memory on every image of a fleet folder.
//
//   the images    the fleet folder's subfolders in name order; a link
//                 among them is that device's row, never followed
//   the package   read once here, before the first worker starts
//   the workers   processes that take the devices from a board and send
//                 their rows in batches (fleet_workers.h; a row as bytes in
//                 fleet_rows.h)
//   the parent    `jobs` workers a round; each row put in its image's place
//
// The stand-in device is one per process, so a process per worker is what
// lets devices run side by side. A device whose run ends its worker (a
// crash) gets a row of its own, a new worker takes the rest, and what the
// dead worker had answered but not sent runs again.
#include "sim/fleet/fleet.h"

#include "sim/fleet/fleet_rows.h"
#include "sim/fleet/fleet_workers.h"
#include "sim/packages/open_package.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim::fleet {
namespace {

// The row of a device whose worker ended before it answered.
DeviceRow Crashed(const Image& image, int status)
{
    DeviceRow row;
    row.folder = row.name = OneLine(image.folder);
    Verdict verdict = CrashVerdict(WIFSIGNALED(status) ? "the run ended on signal " + std::to_string(WTERMSIG(status)) +
                                                             " (" + strsignal(WTERMSIG(status)) + ")"
                                                       : "the run ended with no result (exit status " +
                                                             std::to_string(WEXITSTATUS(status)) + ")");
    row.status = verdict.status;
    row.exitCode = verdict.exitCode;
    row.why = row.cause = verdict.reason;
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
    std::shared_ptr<const HeldPackage> package =
        HoldPackage(options.run.package, {options.infSourceRoot, options.run.codePage.value_or(kDefaultCodePage)});
    PackageContext context;
    context.codePage = options.run.codePage.value_or(kDefaultCodePage);
    context.needsList = false;
    package->Open(context);
    // The setup DLL chosen once, and the host module loaded where it stands
    // in; a shipped DLL's loader starts in each worker, not here.
    SetupDllPlan plan = PlanSetupDll(options.run.setupDll, package->SetupDll());
    if (plan.kind == SetupDllPlan::Kind::HostModule)
        LoadSetupModuleOrThrow(plan.hostModule);
    std::vector<Image> images = ListImages(options.devices, options.shard);

    FleetResult result;
    result.hooks = SetupDllLine(plan);
    result.list = package->List();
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
