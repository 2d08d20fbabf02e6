// crash_safety_test.cpp - setupsim killed with SIGKILL at many moments of
// an installation of large files; after each kill nothing is torn.
//
//   Fixture        a package of large files (made here, in a temporary
//                  folder) and a device holding older copies of some
//   Contents       each file's bytes, different for every name and version
//   Install        setupsim install on a fresh copy of the device, killed
//                  after a given delay (or left to finish)
//   CheckDevice    every file a move entry names is, wherever it exists,
//                  the old or the new file whole, and once the pass has
//                  begun one of them exists; registry.reg is the old file
//                  or the new one
//
// The kill moments spread over the time one whole installation takes here,
// so they fall in the package copy, the pass and the registry save.
#include "coredll/host/device.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr int kKills = 24;

struct MovedFile {
    std::string name;
    std::string folder;  // destination folder under files/
    bool hasOldCopy;
    size_t size;
};

// Three large files (one without an older copy on the device) and a small one.
const MovedFile kMoved[] = {
    {"BIG1.DLL", "Windows", true, 24 * kMiB},
    {"BIG2.DLL", "KD Folder/System Files", true, 24 * kMiB},
    {"BIG3.DLL", "Windows", false, 24 * kMiB},
    {"SMALL.DLL", "Windows", true, 4096},
};
const char kList[] = "W,BIG1.DLL\r\nM,BIG2.DLL\r\nW,BIG3.DLL\r\nU,SMALL.DLL\r\nT,OldApp\r\nX,README.TMP\r\n";
const char kInstallDir[] = "Program Files/Zentrova";

// FNV-1a over 64-bit words, the tail byte by byte: quick on files of tens of MiB.
uint64_t Fnv(const std::string& bytes)
{
    uint64_t h = 1469598103934665603ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; i < bytes.size(); i++)
        h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return h;
}

std::string Contents(const std::string& name, const std::string& version, size_t size)
{
    std::string bytes(size, '\0');
    uint64_t state = Fnv(name + "/" + version) | 1;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        std::memcpy(&bytes[i], &state, 8);
    }
    return bytes;
}

void Write(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << file;
}

std::optional<std::string> Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Dry runs copy the device here, where the test can see what stays.
        fs::create_directories(base_ / "tmp");
        ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
        for (const MovedFile& f : kMoved) {
            std::string fresh = Contents(f.name, "new", f.size);
            Write(base_ / "package" / f.name, fresh);
            newHash_[f.name] = Fnv(fresh);
            if (f.hasOldCopy) {
                std::string old = Contents(f.name, "old", f.size - 4096);
                Write(base_ / "device/files" / f.folder / f.name, old);
                oldHash_[f.name] = Fnv(old);
            }
        }
        Write(base_ / "package/README.TMP", "read me");
        Write(base_ / "package/InWcopy.ini", kList);
        fs::create_directories(base_ / "device/files/Windows");
        device::Registry registry;
        registry.Create(u"HKLM\\Software\\Apps\\OldApp\\Components");
        registry.Create(u"HKLM\\Software\\Apps\\Other");
        registry.Create(u"HKCU\\Software\\QUORM\\PALVEX");
        oldRegistry_ = device::FormatRegText(registry);
        Write(base_ / "device/registry.reg", oldRegistry_);
    }

    // Runs setupsim on a fresh copy of the device; kills it after delay
    // unless it ends first. True when the kill hit a running install.
    // fresh: on a new copy of the device; otherwise on the device as it is.
    bool Install(const fs::path& device, std::optional<std::chrono::microseconds> delay, bool fresh = true,
                 bool dryRun = false, int signal = SIGKILL)
    {
        if (fresh) {
            fs::remove_all(device);
            fs::copy(base_ / "device", device, fs::copy_options::recursive);
        }
        std::string deviceArg = device.string(), packageArg = (base_ / "package").string();
        const char* argv[] = {ZS_SETUPSIM_PATH, "install", "--device", deviceArg.c_str(),
                              "--package", packageArg.c_str(), dryRun ? "--dry-run" : nullptr, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return false;
        }
        if (delay) {
            std::this_thread::sleep_for(*delay);
            ::kill(pid, signal);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!delay && fresh) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the whole installation did not finish";
        }
        if (!delay && !fresh) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the run after a kill was refused";
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == signal;
    }

    // Temporary files anywhere under folder.
    static std::vector<std::string> Leftovers(const fs::path& folder)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().rfind(".~", 0) == 0)
                found.push_back(entry.path().string());
        return found;
    }

    // What the kill left: each named file whole where it exists, and
    // somewhere. Returns what is wrong, one line each.
    std::vector<std::string> CheckDevice(const fs::path& device)
    {
        std::vector<std::string> problems;
        fs::path files = device / "files";
        // Until the list is in place, and the pass has moved something, a
        // file may not have reached the device yet.
        bool passStarted = fs::exists(files / "Windows/InWcopy.ini");
        for (const MovedFile& f : kMoved)
            passStarted = passStarted || Fnv(Read(files / f.folder / f.name).value_or("")) == newHash_[f.name];
        for (const MovedFile& f : kMoved) {
            fs::path places[] = {files / kInstallDir / f.name, files / f.folder / f.name};
            bool whole = false;
            for (const fs::path& place : places) {
                std::optional<std::string> bytes = Read(place);
                if (!bytes)
                    continue;
                uint64_t h = Fnv(*bytes);
                bool known = h == newHash_[f.name] || (oldHash_.count(f.name) && h == oldHash_[f.name]);
                if (!known)
                    problems.push_back(place.string() + " is torn (" + std::to_string(bytes->size()) + " bytes)");
                whole = whole || known;
            }
            if (!whole && passStarted)
                problems.push_back(f.name + " is whole neither at its source nor at its destination");
        }
        std::optional<std::string> registry = Read(device / "registry.reg");
        if (!registry)
            problems.push_back("registry.reg is gone");
        else if (*registry != oldRegistry_ && *registry != newRegistry_)
            problems.push_back("registry.reg is neither the old file nor the new one");
        return problems;
    }

    // Where in the installation a kill struck, as the device shows it.
    std::string Phase(const fs::path& device)
    {
        fs::path files = device / "files";
        if (Read(device / "registry.reg") != oldRegistry_)
            return "after the registry save";
        bool moved = false;
        for (const MovedFile& f : kMoved)
            moved = moved || Fnv(Read(files / f.folder / f.name).value_or("")) == newHash_[f.name];
        if (moved || fs::exists(files / "Windows/InWcopy.ini"))
            return "in the pass";
        return "in the package copy";
    }

    testsupport::ScratchFolder base_{"crash-safety", "/tmp"};
    std::map<std::string, uint64_t> oldHash_, newHash_;
    std::string oldRegistry_, newRegistry_;
};

TEST_F(CrashSafety, KilledAtAnyMomentNothingIsTorn)
{
    fs::path device = base_ / "run";
    // The shorter of two whole installations sets the span of the kills.
    std::chrono::microseconds whole = std::chrono::microseconds::max();
    for (int run = 0; run < 2; run++) {
        auto start = std::chrono::steady_clock::now();
        Install(device, std::nullopt);
        whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    newRegistry_ = Read(device / "registry.reg").value_or("");
    ASSERT_NE(newRegistry_, oldRegistry_) << "the installation changed no key; the registry check would show nothing";
    for (const std::string& problem : CheckDevice(device))
        ADD_FAILURE() << "after the whole installation: " << problem;
    for (const MovedFile& f : kMoved)
        ASSERT_EQ(Fnv(Read(device / "files" / f.folder / f.name).value_or("")), newHash_[f.name]);

    int survived = 0, killed = 0;
    std::map<std::string, int> phases;
    for (int i = 0; i < kKills; i++) {
        auto delay = whole * (i + 1) / (kKills + 2) + std::chrono::microseconds(137 * i);
        bool hit = Install(device, delay);
        std::vector<std::string> problems = CheckDevice(device);
        for (const std::string& problem : problems)
            ADD_FAILURE() << "killed after " << delay.count() << " us: " << problem;
        killed += hit;
        survived += hit && problems.empty();
        if (hit)
            phases[Phase(device)]++;
        // The next run on the same device removes what the killed one left.
        Install(device, std::nullopt, false);
        for (const std::string& left : Leftovers(device))
            ADD_FAILURE() << "killed after " << delay.count() << " us, then run again: " << left << " stayed";
    }
    std::cout << "crash safety: " << survived << " of " << killed << " kills survived (whole installation "
              << whole.count() / 1000 << " ms); kills";
    for (const auto& [phase, count] : phases)
        std::cout << " " << phase << ": " << count;
    std::cout << "\n";
    EXPECT_GE(killed, kKills / 4) << "most installations ended before the kill; the kills tested little";
}

// A dry run's copy of the device goes with the run: on SIGTERM, SIGINT and
// SIGHUP at once, and after SIGKILL at the next run.
TEST_F(CrashSafety, DryRunCopiesDoNotOutliveTheirRun)
{
    fs::path device = base_ / "run";
    auto start = std::chrono::steady_clock::now();
    Install(device, std::nullopt);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    int killed = 0;
    const int signals[] = {SIGTERM, SIGKILL, SIGINT, SIGHUP};
    for (int i = 0; i < 8; i++) {
        int signal = signals[i % 4];
        bool hit = Install(device, whole * (i + 1) / 10, true, true, signal);
        killed += hit;
        if (hit && signal != SIGKILL) {
            EXPECT_TRUE(fs::is_empty(base_ / "tmp")) << strsignal(signal) << " left the dry run's copy behind";
        }
        Install(device, std::nullopt, false);
        EXPECT_TRUE(fs::is_empty(base_ / "tmp")) << "the next run left a killed dry run's copy behind";
        EXPECT_TRUE(Leftovers(device).empty()) << Leftovers(device).front();
    }
    EXPECT_GE(killed, 2) << "the dry runs ended before the signal; the test tested little";
}

}  // namespace
