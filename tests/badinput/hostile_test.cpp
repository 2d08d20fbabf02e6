// hostile_test.cpp - devices and packages made by someone who wants setupsim
// to reach outside the device folder. Each case runs with a canary folder
// beside the device: whatever the exit code, the canary is untouched; where
// the run is refused (exit 2) the whole workspace is byte for byte as it was,
// and no dry-run copy stays behind in the temporary folder.
//
//   kHostile     links, FIFOs, names, what must be refused before the first
//                change
//   kEveryKind   the same promises for a package folder and for a cabinet
//                packed from it: what cannot be written, a path too long
//                for the device, a host that fills up, the root as the
//                installation folder
#include "workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <functional>
#include <tuple>

namespace {

using namespace badinput;

// Who runs setupsim, and on what.
enum class Host {
    Root,
    Nobody,           // a user who owns the device's files but cannot write where the case says
    NobodyOwnsNothing,  // a user who owns nothing of the device
    FullDisk,         // root, with the device's files on a file system of 512 KiB
};

struct Hostile {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const Workspace&)> plant;
    int exit;          // the exit code expected
    const char* says;  // a fragment of the error line (exit 2) or of the report
    std::function<void(const Workspace&)> after = nullptr;  // more checks on the result
    Host host = Host::Root;
};

// Whether every folder above path lets other users through, so that
// setupsim and the libraries beside it can run as nobody.
bool OthersCanReach(const fs::path& path)
{
    for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

// Root writes anywhere: a case about a place that cannot be written runs
// setupsim as nobody, with the device's files given to nobody (or not) and
// the rest left to root.
std::vector<std::string> Unprivileged(const Workspace& w, bool ownsFiles)
{
    if (::geteuid() != 0)
        return {};
    fs::permissions(w.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(w.temporary(), fs::perms::all);
    if (ownsFiles) {
        for (const auto& entry : fs::recursive_directory_iterator(w.device() / "files"))
            ::lchown(entry.path().c_str(), 65534, 65534);
        ::lchown((w.device() / "files").c_str(), 65534, 65534);
    }
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// A host that fills up: in a mount namespace of its own, the device on a
// tmpfs of 512 KiB, the same files laid back on it.
std::vector<std::string> OnFullDisk(const Workspace& w)
{
    fs::path copy = w.root / "device-copy";
    fs::copy(w.device(), copy, fs::copy_options::recursive);
    std::string script = "mount -t tmpfs -o size=512k tmpfs '" + w.device().string() + "' && cp -a '" + copy.string() +
                         "/.' '" + w.device().string() + "' && exec \"$@\"";
    return {"unshare", "-rm", "sh", "-c", script, "sh"};
}

// Whether this host lets a test mount a tmpfs in a namespace of its own.
bool CanMountTmpfs()
{
    return std::system("unshare -rm sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") == 0;
}

std::vector<std::string> RunAs(Host host, const Workspace& w)
{
    switch (host) {
    case Host::Root: return {};
    case Host::Nobody: return Unprivileged(w, true);
    case Host::NobodyOwnsNothing: return Unprivileged(w, false);
    case Host::FullDisk: return OnFullDisk(w);
    }
    return {};
}

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }

const std::vector<std::string> kInstall = {"install", "--device", "{device}", "--package", "{package}"};
const std::vector<std::string> kDryRun = {"install", "--device", "{device}", "--package", "{package}", "--dry-run"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void Link(const fs::path& target, const fs::path& link)
{
    fs::create_directories(link.parent_path());
    fs::remove_all(link);
    fs::create_symlink(target, link);
}

void Fifo(const fs::path& at)
{
    fs::create_directories(at.parent_path());
    fs::remove_all(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
}

// A [key] line nested depth levels deep.
std::string DeepKey(size_t depth)
{
    std::string key = "[HKEY_LOCAL_MACHINE";
    for (size_t i = 0; i < depth; i++)
        key += "\\K";
    return "Windows Registry Editor Version 5.00\r\n\r\n" + key + "]\r\n";
}

fs::path Windows(const Workspace& w) { return w.device() / "files/Windows"; }

// The device held by another run (as setupsim holds it) for the case.
int gHeld = -1;
void HoldDevice(const Workspace& w)
{
    gHeld = ::open(w.device().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(gHeld, LOCK_EX | LOCK_NB), 0);
}
void LetGo(const Workspace&)
{
    ::close(gHeld);
    gHeld = -1;
}
fs::path InstallFolder(const Workspace& w) { return w.device() / "files/Program Files/Zentrova"; }

const std::vector<Hostile> kHostile = {
    // links on the device
    {"\\Windows a link to a folder outside", kInstall,
     [](const Workspace& w) {
         fs::copy(Windows(w), w.canary() / "Windows", fs::copy_options::recursive | fs::copy_options::skip_existing);
         Link(w.canary() / "Windows", Windows(w));
     },
     2, "symbolic link"},
    {"\\Windows a link, on a dry run", kDryRun,
     [](const Workspace& w) {
         fs::copy(Windows(w), w.canary() / "Windows", fs::copy_options::recursive | fs::copy_options::skip_existing);
         Link(w.canary() / "Windows", Windows(w));
     },
     2, "symbolic link"},
    {"the installation folder a link to a folder outside", kInstall,
     [](const Workspace& w) { Link(w.canary(), InstallFolder(w)); }, 2, "Zentrova"},
    {"files/ a link to a folder outside", kInstall,
     [](const Workspace& w) {
         fs::rename(w.device() / "files", w.canary() / "files");
         Link(w.canary() / "files", w.device() / "files");
     },
     2, "symbolic link"},
    {"registry.reg a link to a file outside", kInstall,
     [](const Workspace& w) {
         fs::rename(w.device() / "registry.reg", w.canary() / "registry.reg");
         Link(w.canary() / "registry.reg", w.device() / "registry.reg");
     },
     2, "symbolic link"},
    // links at the names temporary files once had, and at the ones they have now
    {"a link at the old temporary name beside a package file", kInstall,
     [](const Workspace& w) { Link(w.canary() / "victim.dll", InstallFolder(w) / ".~APP.DLL.setupsim"); }, 2,
     "symbolic link"},
    {"a link at the old temporary name of the list", kInstall,
     [](const Workspace& w) { Link(w.canary() / "victim.dll", Windows(w) / ".~InWcopy.ini.setupsim"); }, 2,
     "symbolic link"},
    {"a link at a temporary name of this project", kInstall,
     [](const Workspace& w) { Link(w.canary() / "victim.dll", Windows(w) / ".~setupsim-1-1.tmp"); }, 2,
     "symbolic link"},
    {"links beside the registry file at the names it was once written under", kInstall,
     [](const Workspace& w) {
         for (int pid = 1; pid < 64; pid++)
             Link(w.canary() / "victim.dll", w.device() / ("registry.reg.~" + std::to_string(pid) + ".tmp"));
     },
     0, "Setup finished.",
     [](const Workspace& w) {
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.device() / "registry.reg")))
             << "registry.reg is no longer a regular file";
     }},
    // the package
    {"a package file that is a link to a device file", kInstall,
     [](const Workspace& w) { Link(w.device() / "files/Windows/HELPER.DLL", w.package() / "shell.exe"); }, 2,
     "symbolic link"},
    {"a package folder holding a FIFO", kInstall, [](const Workspace& w) { Fifo(w.package() / "PIPE.DLL"); }, 2,
     "FIFO"},
    {"package names equal but for case", kInstall,
     [](const Workspace& w) { WriteAll(w.package() / "app.dll", "other"); }, 2, "differ only in case"},
    {"two move lists equal but for case", kInstall,
     [](const Workspace& w) { WriteAll(w.package() / "INWCOPY.INI", "W,APP.DLL\r\n"); }, 2, "differ only in case"},
    // FIFOs and the like on the device
    {"a FIFO the list names in the installation folder", kInstall,
     [](const Workspace& w) { Fifo(InstallFolder(w) / "README.TMP"); }, 2, "FIFO"},
    {"a FIFO anywhere on the device, on a dry run", kDryRun,
     [](const Workspace& w) { Fifo(w.device() / "files/Other/pipe"); }, 2, "pipe"},
    // what must be refused before the first change
    {"\\Windows\\InWcopy.ini a folder", kInstall,
     [](const Workspace& w) { fs::create_directories(Windows(w) / "InWcopy.ini"); }, 2, "InWcopy.ini"},
    {"an installation folder over 255 bytes in UTF-8",
     With(kInstall, {"--install-dir", "\\Apps\\" + [] {
                         std::string name;
                         for (int i = 0; i < 251; i++)
                             name += "\xC3\xA9";  // é, two bytes
                         return name;
                     }()}),
     nullptr, 2, "bytes"},
    {"a key nested 60,000 deep in the registry file", kInstall,
     [](const Workspace& w) { WriteAll(w.device() / "registry.reg", DeepKey(60000)); }, 2, "nested deeper"},
    // a registry file whose folder cannot be written: refused before the files move
    {"a registry file that cannot be saved", kInstall,
     [](const Workspace& w) {
         if (::geteuid() != 0)
             fs::permissions(w.device(), fs::perms::owner_write, fs::perm_options::remove);
     },
     2, "registry file cannot be written", nullptr, Host::Nobody},
    // one run on a device at a time
    {"a device another run holds", kInstall, HoldDevice, 2, "in use", LetGo},
    {"a device another run holds, on a dry run", kDryRun, HoldDevice, 2, "in use", LetGo},
    // hard links reach the same bytes from two places; nothing is written through them
    {"device and package files hard-linked to files outside", kInstall,
     [](const Workspace& w) {
         fs::remove(Windows(w) / "HELPER.DLL");
         fs::create_hard_link(w.canary() / "victim.dll", Windows(w) / "HELPER.DLL");
         fs::remove(w.package() / "APP.DLL");
         fs::create_hard_link(w.canary() / "Windows/shell.exe", w.package() / "APP.DLL");
     },
     0, "Setup finished."},
};

// What is the same for every kind of package: {pkg} is the package folder or
// a cabinet packed from it once the case has planted its files.
const std::vector<std::string> kInstallKind = {"install", "--device", "{device}", "--package", "{pkg}"};

std::string LongName(size_t length) { return std::string(length - 4, 'L') + ".DLL"; }

const std::vector<Hostile> kEveryKind = {
    {"a device whose folders cannot be written", kInstallKind, nullptr, 2, "cannot be written", nullptr,
     Host::NobodyOwnsNothing},
    {"a file whose device path is 279 characters", kInstallKind,
     [](const Workspace& w) { WriteAll(w.package() / LongName(255), "long"); }, 2, "279 characters"},
    {"a file whose device path is exactly 260 characters", kInstallKind,
     [](const Workspace& w) { WriteAll(w.package() / LongName(260 - 24), "long"); }, 2, "260 characters"},
    {"a host that fills up while the package is placed", kInstallKind,
     [](const Workspace& w) { WriteAll(w.package() / "BIG.DLL", std::string(1 << 20, 'b')); }, 3,
     "No space left on device", nullptr, Host::FullDisk},
    // The package lands at \APP.DLL; the module then composes \\APP.DLL, a
    // network path (3), and the repeated pass finds the list deleted.
    {"the root as the installation folder", With(kInstallKind, {"--install-dir", "\\"}), nullptr, 1,
     "reads it as a network path",
     [](const Workspace& w) { EXPECT_TRUE(fs::exists(w.device() / "files/README.TMP")) << "placed at \\README.TMP"; }},
};

enum class Kind { Folder, Cabinet };

void Pack(const Workspace& w)
{
    fs::path scratch = w.root.string() + ".pack";
    fs::create_directories(scratch);
    Outcome packed = RunSetupsim({"pack", w.package().string(), "--output", (w.root / "app.cab").string(), "--app",
                                  "Zentrova", "--provider", "QUORM"},
                                 scratch);
    ASSERT_LE(packed.exit, 1) << packed.err << packed.out;  // 1: written, with findings of its check
    fs::remove_all(scratch);
}

// One case run and held to the promises above.
void Hold(const Hostile& c, Kind kind)
{
    if ((c.host == Host::Nobody || c.host == Host::NobodyOwnsNothing) && ::geteuid() == 0 &&
        !OthersCanReach(ZS_SETUPSIM_PATH))
        GTEST_SKIP() << "setupsim lies in a folder other users cannot enter, so it cannot run as nobody here";
    if (c.host == Host::FullDisk && !CanMountTmpfs())
        GTEST_SKIP() << "this host lets no test mount a tmpfs of its own (unshare -rm)";
    Workspace w = Workspace::Make("hostile");
    if (c.plant)
        c.plant(w);
    if (kind == Kind::Cabinet)
        Pack(w);
    fs::path scratch = w.root.string() + ".out";
    fs::create_directories(scratch);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string arg = a == "{pkg}" ? (kind == Kind::Cabinet ? "{root}/app.cab" : "{package}") : a;
        args.push_back(Fill(arg, w));
    }
    // The packed cabinet's .999 exports the hooks and holds no code: the
    // host module answers them.
    if (kind == Kind::Cabinet && !args.empty() && (args[0] == "install" || args[0] == "fleet")) {
        args.push_back("--hooks");
        args.push_back("host");
    }

    std::vector<std::string> runAs = RunAs(c.host, w);
    auto before = Tree(w.root);
    auto canary = Tree(w.canary());
    Outcome r = RunSetupsim(args, scratch, runAs);

    EXPECT_EQ(r.exit, c.exit) << c.what << "\nstderr: " << r.err << "stdout: " << r.out.substr(0, 2000);
    EXPECT_TRUE(Tree(w.canary()) == canary) << c.what << ": the canary outside the device changed";
    EXPECT_TRUE(fs::is_empty(w.temporary())) << c.what << ": a dry-run copy stayed behind";
    if (c.exit == 2) {
        EXPECT_TRUE(Tree(w.root) == before) << c.what << ": the workspace changed";
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": not one line: " << r.err;
        EXPECT_NE(r.err.find(Fill(c.says, w)), std::string::npos) << c.what << ": expected \"" << c.says << "\" in "
                                                                   << r.err;
    } else {
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": expected \"" << c.says << "\" in " << r.out;
    }
    if (c.after)
        c.after(w);

    std::error_code ignored;
    fs::permissions(w.device(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(w.root, ignored);
    fs::remove_all(scratch, ignored);
}

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, NothingOutsideTheDeviceIsTouched) { Hold(GetParam(), Kind::Folder); }

INSTANTIATE_TEST_SUITE_P(Setupsim, HostileInput, ::testing::ValuesIn(kHostile), CaseName<Hostile>);

class EveryKind : public ::testing::TestWithParam<std::tuple<Hostile, Kind>> {};

TEST_P(EveryKind, TheSamePromisesForAFolderAndACabinet)
{
    Hold(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Setupsim, EveryKind, ::testing::Combine(::testing::ValuesIn(kEveryKind),
                                                                 ::testing::Values(Kind::Folder, Kind::Cabinet)),
                         [](const ::testing::TestParamInfo<std::tuple<Hostile, Kind>>& param) {
                             std::string name = std::get<1>(param.param) == Kind::Folder ? "Folder_" : "Cabinet_";
                             for (char ch : std::string(std::get<0>(param.param).what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return std::to_string(param.index) + "_" + name;
                         });

}  // namespace
