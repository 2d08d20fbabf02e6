// installer.cpp - the stand-in installer.
//
//   checks      the device, the package, the module, the registry file and
//               the options, all before anything on the device changes
//   Install     (a throwaway copy of the device on a dry run) snapshot,
//               Install_Init, copy the package into the installation folder,
//               place the move list at "\Windows\InWcopy.ini", Install_Exit
//               with a window of its own as the parent and the trace on,
//               save the registry, snapshot again, diagnose
//   bounded     the same run holding a window of the list and its run: the
//               calls diagnosed as they come, the list checked line by line
//               from its file
//   Remove      Uninstall_Init; the installation folder goes only when the
//               module allows it
#include "sim/installer.h"

#include "sim/cab/cab_install.h"
#include "sim/report.h"
#include "sim/terminal.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {
namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string Reason(int error)
{
    return error == hostdoor::kNotPlain ? "it is not a regular file or folder" : std::strerror(error);
}

// What an entry is, for a refusal.
std::string KindOf(const struct stat& st)
{
    return S_ISLNK(st.st_mode)    ? "a symbolic link"
           : S_ISFIFO(st.st_mode) ? "a FIFO"
           : S_ISSOCK(st.st_mode) ? "a socket"
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device node"
                                                        : "not a regular file or folder";
}

struct PackageFile {
    std::string host;        // beneath the package folder, "SUB/A.DLL"
    std::string devicePath;  // relative to the installation folder, '\'-prefixed
};

// A package opened by handle: its files are read through it alone.
struct Package {
    fs::path folder;
    hostdoor::Beneath door;
    std::vector<PackageFile> files;
    std::string list;  // the move list beneath the folder, "" when there is none
};

// A name holding a character the device forbids in names, or a separator.
bool HoldsForbidden(const std::string& name)
{
    std::u16string text = device::FromUtf8(name);
    return std::any_of(text.begin(), text.end(),
                       [](char16_t c) { return device::names::IsForbidden(c) || device::names::IsSeparator(c); });
}

// A package file whose name the device cannot hold would stop the copy
// halfway or arrive renamed; it is refused before anything changes.
void CheckPackageName(const fs::path& file, const std::string& name)
{
    if (device::ToUtf8(device::FromUtf8(name)) != name)
        throw InputError(Quoted(file) + ": the file name is not valid UTF-8, so no device file can have it");
    if (HoldsForbidden(name))
        throw InputError(Quoted(file) + ": the file name holds a character no device file name may hold");
}

// The package's files, the move list apart. A package holds files and
// folders only, and no two names the device would take for one.
Package ReadPackage(const fs::path& folder, bool needList = true)
{
    Package package;
    package.folder = folder;
    std::error_code error;
    if (!fs::exists(folder, error))
        throw InputError(Quoted(folder) + ": the package folder does not exist");
    if (int openError = hostdoor::Beneath::Open(folder, package.door))
        throw InputError(Quoted(folder) + (openError == ENOTDIR || openError == hostdoor::kNotPlain
                                               ? ": the package is not a folder"
                                                                : ": cannot open the package folder: " +
                                                                      Reason(openError)));
    std::map<std::u16string, std::string> seen;  // folded device path: host spelling
    int walkError = hostdoor::Walk(package.door, [&](const hostdoor::WalkEntry& entry) {
        fs::path shown = folder / entry.path;
        bool isList = device::names::Same(device::FromUtf8(entry.path), u"InWcopy.ini");
        if (!hostdoor::IsPlain(entry.st))
            throw InputError(Quoted(shown) + ": " + (isList ? "the move list is " : "") + KindOf(entry.st) +
                             " in the package: a package holds files and folders only");
        CheckPackageName(shown, entry.name);
        std::string devicePath = "\\" + entry.path;
        std::replace(devicePath.begin(), devicePath.end(), '/', '\\');
        auto [at, fresh] = seen.emplace(device::names::Fold(device::FromUtf8(devicePath)), entry.path);
        if (!fresh)
            throw InputError(Quoted(folder / at->second) + " and " + Quoted(shown) +
                             ": the names differ only in case, and the device takes them for one file");
        if (!S_ISREG(entry.st.st_mode))
            return true;
        if (isList) {
            package.list = entry.path;
            return true;
        }
        package.files.push_back({entry.path, devicePath});
        return true;
    });
    if (walkError != 0)
        throw InputError(Quoted(folder) + ": cannot read the package folder: " + Reason(walkError));
    if (package.list.empty() && needList)
        throw InputError(Quoted(folder / kListName) + ": the package has no move list");
    return package;
}

// A package file opened through the package's door.
hostdoor::Fd OpenPackageFile(const Package& package, const std::string& host, struct stat& st)
{
    size_t cut = host.rfind('/');
    hostdoor::Fd folder;
    int error = package.door.OpenFolder(cut == std::string::npos ? "" : host.substr(0, cut), folder);
    hostdoor::Fd file;
    if (error == 0)
        error = hostdoor::OpenFile(folder.get(), cut == std::string::npos ? host : host.substr(cut + 1), O_RDONLY,
                                   file, &st);
    if (error != 0)
        throw InputError(Quoted(package.folder / host) + ": cannot read the package file: " + Reason(error));
    return file;
}

std::string ReadPackageFile(const Package& package, const std::string& host)
{
    struct stat st;
    hostdoor::Fd fd = OpenPackageFile(package, host, st);
    std::string bytes;
    if (int error = hostdoor::ReadAll(fd.get(), bytes))
        throw InputError(Quoted(package.folder / host) + ": cannot read the package file: " + Reason(error));
    return bytes;
}

std::vector<std::string> Components(const std::string& devicePath)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(devicePath);
    while (std::getline(in, part, '\\'))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Every folder on the way to devicePath is a folder or missing, never a file.
void CheckFolderWay(const std::string& devicePath, const std::string& what)
{
    std::string partial;
    for (const std::string& part : Components(devicePath)) {
        partial += "\\" + part;
        auto entry = device::Inspect(device::FromUtf8(partial));
        if (entry && entry->exists && !entry->isFolder)
            throw InputError(what + ": " + partial + " is a file on the device, not a folder");
    }
}

// The deepest folder of devicePath that exists, by handle; the installer
// makes the rest.
hostdoor::Fd DeepestFolder(const std::string& devicePath)
{
    std::string partial, deepest;
    for (const std::string& part : Components(devicePath)) {
        partial += "\\" + part;
        auto entry = device::Inspect(device::FromUtf8(partial));
        if (!entry || !entry->exists || !entry->isFolder)
            break;
        deepest = partial;
    }
    hostdoor::Fd folder;
    auto host = device::HostRelative(device::FromUtf8(deepest.empty() ? "\\" : deepest));
    if (host)
        device::RootDoor().OpenFolder(*host, folder);
    return folder;
}

void MakeDeviceFolder(const std::string& devicePath)
{
    if (int error = device::MakeFolders(device::FromUtf8(devicePath)))
        throw HostFailure("cannot make the folder " + devicePath + " on the device: " + Reason(error));
}

// Written unnamed and linked in whole, so that an installation killed
// halfway never leaves a torn or half-written file on the device.
void CopyOnto(const Package& package, const std::string& host, const std::string& devicePath)
{
    MakeDeviceFolder(devicePath.substr(0, devicePath.rfind('\\')));
    struct stat st;
    hostdoor::Fd from = OpenPackageFile(package, host, st);
    int error = device::PutFile(device::FromUtf8(devicePath), st.st_mode & 0777,
                                [&](hostdoor::Handle to) { return hostdoor::CopyBytes(from.get(), to, st.st_size); });
    if (error != 0)
        throw HostFailure("cannot place " + devicePath + " on the device: " + Reason(error));
}

// ---- the dry run's copy of the device ----

constexpr std::string_view kScratchPrefix = "setupsim-dry-run-";

// The copy being made or used, for the signal handler.
hostdoor::Handle gScratchParent;
char gScratchName[64];

void RemoveScratchOnSignal(int signal)
{
    if (gScratchParent)
        hostdoor::RemoveTreeInSignal(gScratchParent, gScratchName);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Copies of a device left by dry runs that were killed: their process is gone.
void SweepScratchCopies(const fs::path& temporary)
{
    hostdoor::Beneath folder;
    if (hostdoor::Beneath::Open(temporary, folder) != 0)
        return;
    std::vector<std::string> gone;
    hostdoor::ListFolder(folder.fd(), [&](const std::string& name, unsigned char) {
        if (name.rfind(kScratchPrefix, 0) != 0)
            return;
        long pid = std::strtol(name.c_str() + kScratchPrefix.size(), nullptr, 10);
        if (pid > 0 && hostdoor::IsStaleProcess(pid))
            gone.push_back(name);
    });
    for (const std::string& name : gone)
        hostdoor::RemoveTree(folder.fd(), name);
}

// A copy of the device in a temporary folder, gone with this object, on
// SIGINT and SIGTERM, or, if this process is killed outright, at the next run.
class ScratchDevice {
public:
    explicit ScratchDevice(const DeviceFolder& real)
    {
        fs::path temporary = fs::temp_directory_path();
        if (hostdoor::Beneath::Open(temporary, parent_) != 0)
            throw InputError(Quoted(temporary) + ": cannot open the temporary folder for the dry run");
        // The handler is in place before the folder exists and stays until
        // it is gone, so that SIGINT or SIGTERM at any moment removes it.
        struct sigaction action {};
        action.sa_handler = RemoveScratchOnSignal;
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
        for (int attempt = 0; attempt < 100 && name_.empty(); attempt++) {
            std::string name = std::string(kScratchPrefix) + std::to_string(::getpid()) + "-" +
                               std::to_string(std::random_device{}() % 1000000);
            std::snprintf(gScratchName, sizeof gScratchName, "%s", name.c_str());
            gScratchParent = parent_.fd();
            int error = hostdoor::MakeFolder(parent_.fd(), name, 0700);
            if (error == 0)
                name_ = name;
            else if (error != EEXIST)
                break;
        }
        if (name_.empty()) {
            Discard();
            throw InputError(Quoted(temporary) + ": cannot make a folder for the dry run");
        }

        try {
            Copy(real, temporary);
        } catch (...) {
            Discard();
            throw;
        }
    }
    ~ScratchDevice() { Discard(); }
    ScratchDevice(const ScratchDevice&) = delete;
    ScratchDevice& operator=(const ScratchDevice&) = delete;
    DeviceFolder& device() { return device_; }

private:
    void Copy(const DeviceFolder& real, const fs::path& temporary)
    {
        folder_ = temporary / name_;
        device_.root = folder_ / "files";
        device_.registry = folder_ / "registry.reg";
        device_.registryName = "registry.reg";
        hostdoor::Beneath top;
        int error = hostdoor::Beneath::OpenBelow(parent_, name_, top);
        if (error == 0)
            error = hostdoor::MakeFolder(top.fd(), "files", 0755);
        if (error == 0)
            error = hostdoor::Beneath::OpenBelow(top, "files", device_.files);
        if (error == 0)
            error = hostdoor::CopyTree(real.files, device_.files);
        if (error == 0)
            error = CopyRegistry(real, top);
        if (error != 0)
            throw InputError("cannot copy the device for the dry run: " + Reason(error));
        device_.registryFolder = std::move(top);
    }

    void Discard()
    {
        device_ = DeviceFolder();
        // Once more after a failure; what still stays, the next run sweeps.
        if (!name_.empty() && hostdoor::RemoveTree(parent_.fd(), name_) != 0)
            hostdoor::RemoveTree(parent_.fd(), name_);
        gScratchParent = {};
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }

    static int CopyRegistry(const DeviceFolder& real, const hostdoor::Beneath& top)
    {
        hostdoor::Fd source;
        struct stat st;
        if (int error = hostdoor::OpenFile(real.registryFolder.fd(), real.registryName, O_RDONLY, source, &st))
            return error;
        return hostdoor::WriteWhole(top.fd(), "registry.reg", st.st_mode & 07777, false,
                                    [&](hostdoor::Handle to) { return hostdoor::CopyBytes(source.get(), to, st.st_size); });
    }

    hostdoor::Beneath parent_;
    std::string name_;
    fs::path folder_;
    DeviceFolder device_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// Read in the device's code page, which a REGEDIT4 file is written in.
device::Registry LoadRegistry(const fs::path& file, unsigned codePage, device::RegFormat& format)
{
    device::Reset();
    device::SetCodePage(codePage);
    try {
        return device::LoadRegFile(file, &format);
    } catch (const device::RegFileError& e) {
        throw InputError(e.what());
    }
}

// Sets the stand-in up for a run: nothing of an earlier one left. The
// device's "\" is reached through the door the device was opened with.
void PrepareDevice(const DeviceFolder& dev, unsigned codePage, const device::Registry& registry)
{
    device::Reset();
    device::SetCodePage(codePage);
    hostdoor::Beneath root;
    if (hostdoor::Beneath::OpenBelow(dev.files, "", root) != 0)
        throw InputError(Quoted(dev.root) + ": cannot open the device's files");
    device::SetRoot(dev.root, std::move(root));
    device::TheRegistry() = registry;
}

std::set<std::u16string> PackageNames(const std::vector<PackageFile>& files)
{
    std::set<std::u16string> names;
    for (const PackageFile& file : files)
        names.insert(device::FromUtf8(file.devicePath.substr(1)));
    return names;
}

}  // namespace

std::set<std::u16string> PackageFileNames(const fs::path& package)
{
    return PackageNames(ReadPackage(package, false).files);
}

namespace {

std::ifstream OpenInput(const fs::path& file, const std::string& what)
{
    std::error_code error;
    if (!fs::exists(file, error))
        throw InputError(Quoted(file) + ": the " + what + " does not exist");
    if (fs::is_directory(file, error))
        throw InputError(Quoted(file) + ": the " + what + " is a folder, not a file");
    if (!fs::is_regular_file(file, error))
        throw InputError(Quoted(file) + ": the " + what + " is not a regular file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw InputError(Quoted(file) + ": cannot read the " + what);
    return in;
}

}  // namespace

void CheckReadable(const fs::path& file, const std::string& what) { OpenInput(file, what); }

std::string ReadWholeFile(const fs::path& file, const std::string& what)
{
    std::ifstream in = OpenInput(file, what);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw InputError(Quoted(file) + ": cannot read the " + what);
    return bytes;
}

void CheckInstallDir(const std::string& installDir)
{
    std::string quoted = "--install-dir \"" + installDir + "\"";
    if (installDir.empty() || installDir[0] != '\\')
        throw InputError(quoted + ": the installation folder must be a device path starting with \\");
    if (device::FromUtf8(installDir).size() > 257)
        throw InputError(quoted + ": the installation folder is longer than 257 characters: no file name fits below it");
    for (const std::string& part : Components(installDir)) {
        if (part == "." || part == "..")
            throw InputError(quoted + ": the installation folder may not hold . or .. components");
        if (part.size() > NAME_MAX)
            throw InputError(quoted + ": the folder name \"" + part + "\" is " + std::to_string(part.size()) +
                             " bytes in UTF-8, more than this host's file names hold (" + std::to_string(NAME_MAX) +
                             ")");
        if (HoldsForbidden(part))
            throw InputError(quoted + ": the installation folder holds a character no folder name may hold");
    }
}

void CheckCodePage(unsigned codePage)
{
    if (!device::CodePageSupported(codePage))
        throw InputError("--codepage " + std::to_string(codePage) + ": this host cannot convert that code page");
}

SetupModule LoadSetupModuleOrThrow(const fs::path& path)
{
    std::string why;
    std::optional<SetupModule> module = LoadSetupModule(path, why);
    if (!module)
        throw InputError(why);
    return *module;
}

DeviceFolder OpenDevice(const fs::path& folder, const fs::path& registryOverride)
{
    DeviceFolder device;
    device.root = folder / "files";
    device.registry = registryOverride.empty() ? folder / "registry.reg" : registryOverride;
    hostdoor::Beneath top;
    if (hostdoor::Beneath::Open(folder, top) != 0)
        throw InputError(Quoted(folder) + ": the device folder does not exist");
    struct stat st;
    int error = hostdoor::StatEntry(top.fd(), "files", st);
    if (error == ENOENT)
        throw InputError(Quoted(device.root) + ": the device folder has no \"files\" folder (the device's \\)");
    if (error == 0 && !S_ISDIR(st.st_mode))
        throw InputError(Quoted(device.root) + ": " + KindOf(st) + " where the device's \\ must be a folder");
    if (error == 0)
        error = hostdoor::Beneath::OpenBelow(top, "files", device.files);
    if (error != 0)
        throw InputError(Quoted(device.root) + ": cannot open the device's files: " + Reason(error));

    fs::path registryParent = device.registry.has_parent_path() ? device.registry.parent_path() : fs::path(".");
    device.registryName = device.registry.filename().string();
    if (hostdoor::Beneath::Open(registryParent, device.registryFolder) != 0)
        throw InputError(Quoted(device.registry) + ": the device's registry file does not exist");
    error = hostdoor::StatEntry(device.registryFolder.fd(), device.registryName, st);
    if (error == ENOENT)
        throw InputError(Quoted(device.registry) + ": the device's registry file does not exist");
    if (error == 0 && !S_ISREG(st.st_mode))
        throw InputError(Quoted(device.registry) + ": " + KindOf(st) + " where the registry file must be a file");
    if (error != 0)
        throw InputError(Quoted(device.registry) + ": cannot read the device's registry file: " + Reason(error));
    return device;
}

namespace {

// Checks the list from its file once, keeping the lines the report shows:
// those the diagnosis kept, and the first lines after pass 1 stopped.
void DiagnoseBounded(InstallOutcome& outcome, DiagnosisRecorder& recorder, const listcheck::CheckOptions& check,
                     const ListRun& walk)
{
    std::set<int> wanted = recorder.LinesWanted();
    std::vector<int> passOne = recorder.KeptLines(1);
    int lastRun = passOne.empty() ? 0 : passOne.back();  // pass 1's last line read
    std::pair<int, int> gap{0, -1};  // pass 1's lines left out of its table
    for (size_t i = 1; i < passOne.size(); i++)
        if (passOne[i] != passOne[i - 1] + 1)
            gap = {passOne[i - 1] + 1, passOne[i] - 1};
    std::map<std::string, size_t> codeAt;
    auto keep = [&](const listcheck::LineReport& line) {
        outcome.entryWidth = std::max(outcome.entryWidth, Width(EntryText(line)));
        if (line.number >= gap.first && line.number <= gap.second) {
            std::string code = CodeText(line);
            auto [at, fresh] = codeAt.emplace(code, outcome.leftOutCodes.size());
            if (fresh)
                outcome.leftOutCodes.push_back({code, 0});
            outcome.leftOutCodes[at->second].second++;
        }
        bool afterStop = line.number > lastRun && line.number <= lastRun + kWindowLines + 1;
        if (wanted.count(line.number) || afterStop)
            outcome.check.lines.push_back(line);
    };
    auto finding = [&](const listcheck::Diagnostic& d) {
        if (outcome.check.diagnostics.size() < kShownFindings)
            outcome.check.diagnostics.push_back(d);
        else
            outcome.findingsLeftOut++;
    };
    listcheck::ListSummary summary = walk({finding, keep});
    outcome.listLines = summary.lines;
    outcome.check.stopLine = summary.stopLine;

    DiagnosisContext context;
    context.packageFiles = *check.packageFiles;
    context.lineOf = [&outcome](int number) { return ListLine(outcome, number); };
    context.eachLine = [&](const std::function<void(const listcheck::LineReport&)>& visit) { walk({nullptr, visit}); };
    outcome.diagnosis = recorder.Finish(context);
}

}  // namespace

int ListLineCount(const InstallOutcome& outcome)
{
    return outcome.bounded ? outcome.listLines : static_cast<int>(outcome.check.lines.size());
}

const listcheck::LineReport* ListLine(const InstallOutcome& outcome, int number)
{
    const std::vector<listcheck::LineReport>& lines = outcome.check.lines;
    if (!outcome.bounded) {
        if (number < 1 || static_cast<size_t>(number) > lines.size())
            return nullptr;
        return &lines[static_cast<size_t>(number - 1)];
    }
    auto at = std::lower_bound(lines.begin(), lines.end(), number,
                               [](const listcheck::LineReport& line, int n) { return line.number < n; });
    return at != lines.end() && at->number == number ? &*at : nullptr;
}

namespace {

// The registry's folder and the folders the installer writes in can take a
// new file; refused as bad input before anything changes, not found halfway.
void CheckWritable(const DeviceFolder& dev, const Package& package, const std::string& installDir)
{
    hostdoor::Fd windows = DeepestFolder(kListDevicePath);
    if (!hostdoor::CanWrite(windows.get()))
        throw InputError(Quoted(dev.root) + ": the device's \\Windows folder cannot be written");
    std::set<std::string> folders{installDir + "\\x"};
    for (const PackageFile& file : package.files)
        folders.insert(installDir + file.devicePath);
    for (const std::string& folder : folders) {
        hostdoor::Fd deepest = DeepestFolder(folder);
        if (!hostdoor::CanWrite(deepest.get()))
            throw InputError("--install-dir \"" + installDir + "\": the device cannot be written where " +
                             folder.substr(0, folder.rfind('\\')) + " goes");
    }
    if (!hostdoor::CanWrite(dev.registryFolder.fd()))
        throw InputError(Quoted(dev.registry) + ": the folder of the registry file cannot be written");
}

// Everything that can refuse the run, against the device as it is.
void CheckDeviceForPackage(const DeviceFolder& dev, const Package& package, const std::string& installDir)
{
    auto windows = device::Inspect(u"\\Windows");
    if (!windows || !windows->exists || !windows->isFolder)
        throw InputError(Quoted(dev.root) + ": the device has no \\Windows folder for the move list");
    auto list = device::Inspect(device::FromUtf8(kListDevicePath));
    if (list && list->exists && list->isFolder)
        throw InputError(Quoted(dev.root) + ": " + kListDevicePath + " is a folder on the device: the move list cannot be placed");
    CheckFolderWay(installDir + "\\x", "--install-dir \"" + installDir + "\"");
    for (const PackageFile& file : package.files) {
        std::string target = installDir + file.devicePath;
        CheckFolderWay(target.substr(0, target.rfind('\\')), Quoted(package.folder / file.host));
        auto entry = device::Inspect(device::FromUtf8(target));
        if (entry && entry->exists && entry->isFolder)
            throw InputError(Quoted(package.folder / file.host) + ": " + target + " is a folder on the device");
    }
    CheckWritable(dev, package, installDir);
}

// Temporary files of killed runs: on the device, found by the walk before
// the run, and beside the registry file.
void SweepLeftovers(const DeviceFolder& dev, const std::vector<std::string>& leftovers, InstallOutcome& outcome)
{
    for (const std::string& path : leftovers)
        if (device::RemoveEntry(device::FromUtf8(path)) == 0)
            outcome.swept.push_back(path);
    std::vector<std::string> beside;
    hostdoor::ListFolder(dev.registryFolder.fd(), [&](const std::string& name, unsigned char) {
        if (hostdoor::IsStaleTempName(name))
            beside.push_back(name);
    });
    for (const std::string& name : beside)
        if (hostdoor::RemoveFile(dev.registryFolder.fd(), name) == 0)
            outcome.swept.push_back((dev.registry.parent_path() / name).string());
}

// The device walked once before the run: its files, and a refusal of what a
// device cannot hold.
FileSnapshot CheckedSnapshot(const DeviceFolder& dev, DeviceFindings& findings)
{
    FileSnapshot snapshot;
    try {
        snapshot = SnapshotFiles(device::RootDoor(), &findings);
    } catch (const std::system_error& e) {
        throw InputError(Quoted(dev.root) + ": " + e.what());
    }
    if (!findings.unusable.empty()) {
        const auto& [first, mode] = findings.unusable.front();
        std::string host = first.substr(1);
        std::replace(host.begin(), host.end(), '\\', '/');
        struct stat st {};
        st.st_mode = mode;
        throw InputError(Quoted(dev.root / host) + ": the device's " + first + " is " + KindOf(st) +
                         ": a device holds files and folders only");
    }
    return snapshot;
}

// The list's bytes, or in a bounded run a path that reads the list through
// its handle.
struct PlacedList {
    std::string bytes;
    hostdoor::Fd fd;
    fs::path path;
};

PlacedList OpenList(const Package& package, bool bounded)
{
    PlacedList list;
    if (!bounded) {
        list.bytes = ReadPackageFile(package, package.list);
        return list;
    }
    struct stat st;
    list.fd = OpenPackageFile(package, package.list, st);
    list.path = hostdoor::PathOf(list.fd.get());
    return list;
}

// Install_Init, the package placed, Install_Exit, the registry saved. A
// host failure on the way ends the run with what it did reported.
void RunHooks(const InstallOptions& options, const DeviceFolder& dev, const Package& package,
              const SetupModule& module, device::RegFormat format, InstallOutcome& outcome,
              const std::function<void()>& watch)
{
    HWND parent = device::NewWindow();
    std::u16string installDir = device::FromUtf8(options.installDir);
    outcome.initResult = module.installInit(parent, TRUE, FALSE, installDir.c_str());
    if (outcome.initResult != 0)
        return;
    outcome.ran = true;
    device::SetTraceSink(nullptr);
    cab::FailureCounts failed;
    if (options.cabinet) {
        outcome.cabinetRun = std::make_shared<cab::CabinetRun>(cab::PlaceCabinet(*options.cabinet, device::TheRegistry()));
        failed = outcome.cabinetRun->failed;
    } else {
        try {
            MakeDeviceFolder(options.installDir);
            for (const PackageFile& file : package.files)
                CopyOnto(package, file.host, options.installDir + file.devicePath);
            CopyOnto(package, package.list, kListDevicePath);
        } catch (const InputError& e) {
            throw HostFailure(e.what());  // the package changed under the run
        }
    }
    watch();
    outcome.exitResult = module.installExit(parent, installDir.c_str(), failed.dirs, failed.files, failed.keys,
                                            failed.values, failed.shortcuts);
    device::SetTraceSink(nullptr);
    if (outcome.cabinetRun && outcome.exitResult == 1)
        cab::UndoCabinet(*outcome.cabinetRun, device::TheRegistry());
    try {
        device::SaveRegFile(device::TheRegistry(), dev.registryFolder.fd(), dev.registryName, dev.registry, format);
    } catch (const std::exception& e) {
        throw HostFailure(std::string(e.what()) + ": the registry file still holds the keys the run removed");
    }
}

}  // namespace

namespace {

// What an installation has in hand before its first change, every check
// on the input done.
struct Prepared {
    DeviceFolder dev;
    Package package;
    PlacedList list;
    SetupModule module;
    device::RegFormat format = device::RegFormat::Version5;
    device::Registry registry;
    DeviceFindings findings;
    FileSnapshot before;
};

// Step 1: the input read and checked; bad input throws InputError, and
// nothing on the device has changed.
Prepared Prepare(const InstallOptions& options)
{
    CheckCodePage(options.codePage);
    CheckInstallDir(options.installDir);
    Prepared p;
    p.dev = OpenDevice(options.device, options.registry);
    p.package = options.cabinet ? Package{} : ReadPackage(options.package);
    p.list = options.cabinet ? PlacedList{cab::MoveListBytes(*options.cabinet), {}, {}}
                             : OpenList(p.package, options.bounded);
    p.module = LoadSetupModuleOrThrow(options.module);
    p.registry = LoadRegistry(p.dev.registry, options.codePage, p.format);
    PrepareDevice(p.dev, options.codePage, p.registry);
    p.before = CheckedSnapshot(p.dev, p.findings);
    if (!options.cabinet)  // a cabinet's step counts what it cannot place, as the device's installer does
        CheckDeviceForPackage(p.dev, p.package, options.installDir);
    return p;
}

// Step 2: the run. A dry run leaves the device as it is, its leftovers
// too, and runs on a copy (scratch) that holds none of them. The module's
// calls go to the recorder (a bounded run) or into the outcome's trace.
void Run(const InstallOptions& options, Prepared& p, std::optional<ScratchDevice>& scratch,
         DiagnosisRecorder& recorder, InstallOutcome& outcome)
{
    SweepScratchCopies(fs::temp_directory_path());
    if (options.dryRun) {
        scratch.emplace(p.dev);
        PrepareDevice(scratch->device(), options.codePage, p.registry);
        p.before = SnapshotFiles(device::RootDoor());
    } else {
        SweepLeftovers(p.dev, p.findings.leftovers, outcome);
    }
    const DeviceFolder& target = scratch ? scratch->device() : p.dev;

    outcome.list = std::move(p.list.bytes);
    outcome.bounded = options.bounded;
    device::SetMessageResponder([&](const device::MessageBox& box) {
        outcome.boxes.push_back(box);
        return IDOK;
    });
    auto watch = [&] {
        device::SetTraceSink([&](const device::CallRecord& call) {
            if (options.eachCall)
                options.eachCall(call);
            if (options.bounded)
                recorder.Add(call);
            else
                outcome.trace.push_back(call);
        });
    };
    watch();
    try {
        RunHooks(options, target, p.package, p.module, p.format, outcome, watch);
    } catch (const HostFailure& e) {
        outcome.hostFailure = e.what();
    }
    device::SetTraceSink(nullptr);
    device::SetMessageResponder(nullptr);
}

// Step 3: what the run did to the device: passes, the box, files and keys.
void Observe(const InstallOptions& options, const Prepared& p, const DiagnosisRecorder& recorder,
             InstallOutcome& outcome)
{
    for (const device::CallRecord& call : outcome.trace)
        outcome.passes += call.op == device::Op::CreateFileW;
    if (options.bounded)
        outcome.passes = recorder.Passes();
    outcome.finished =
        !outcome.boxes.empty() && device::ToUtf8(outcome.boxes.back().text).rfind("Setup finished.", 0) == 0;
    outcome.files = DiffFiles(p.before, SnapshotFiles(device::RootDoor()));
    outcome.keys = RemovedKeys(p.registry, device::TheRegistry());
}

// Step 4: why: the checker's reading of the list beside the module's calls.
void Explain(const InstallOptions& options, Prepared& p, DiagnosisRecorder& recorder, InstallOutcome& outcome)
{
    listcheck::CheckOptions check;
    check.installDir = device::FromUtf8(options.installDir);
    check.codePage = options.codePage;
    check.packageFiles = options.cabinet ? cab::InstallFolderNameSet(*options.cabinet) : PackageNames(p.package.files);
    if (options.bounded) {
        // A report of every line tells which line took a file as check does.
        check.rememberedNames = options.everyLine ? kCheckRememberedNames : kRememberedNames;
        // The list read again through the handle placed before the run: the
        // device has changed, so a failure to read it is the host's.
        auto list = std::make_shared<PlacedList>(std::move(p.list));
        auto walk = [list, check](const listcheck::ListVisitor& visitor) {
            try {
                return listcheck::CheckListFile(list->path.string(), check, visitor);
            } catch (const std::runtime_error& e) {
                throw HostFailure("the move list could not be read again: " + std::string(e.what()));
            }
        };
        DiagnoseBounded(outcome, recorder, check, walk);
        if (options.everyLine)
            outcome.walkList = walk;
        return;
    }
    outcome.check = listcheck::CheckList(outcome.list, check);
    outcome.listLines = static_cast<int>(outcome.check.lines.size());
    DiagnosisContext context;
    context.list = &outcome.check;
    context.packageFiles = *check.packageFiles;
    outcome.diagnosis = Diagnose(outcome.trace, context);
}

}  // namespace

InstallOutcome Install(const InstallOptions& options)
{
    Prepared prepared = Prepare(options);
    // Nothing above changed anything; from here the run begins.
    InstallOutcome outcome;
    std::optional<ScratchDevice> scratch;  // a dry run's device, kept until it is observed
    DiagnosisRecorder recorder(options.bounded ? kWindowLines : 0);
    if (options.bounded && options.everyLine) {
        auto effects = std::make_shared<Spool>("the lines' effects");
        recorder.OnEachLine([effects](const DiagnosisRecorder::Effect& effect) {
            auto bytes = effect.Bytes();
            effects->Write({bytes.data(), bytes.size()});
        });
        outcome.lineEffects = effects;
    }
    Run(options, prepared, scratch, recorder, outcome);
    Observe(options, prepared, recorder, outcome);
    Explain(options, prepared, recorder, outcome);
    return outcome;
}

RemoveOutcome Remove(const RemoveOptions& options)
{
    CheckInstallDir(options.installDir);
    DeviceFolder dev = OpenDevice(options.device, options.registry);
    SetupModule module = LoadSetupModuleOrThrow(options.module);
    device::RegFormat format = device::RegFormat::Version5;
    device::Registry registry = LoadRegistry(dev.registry, 1252, format);
    PrepareDevice(dev, 1252, registry);
    DeviceFindings findings;
    FileSnapshot before = CheckedSnapshot(dev, findings);

    RemoveOutcome outcome;
    std::u16string installDir = device::FromUtf8(options.installDir);
    auto folder = device::Inspect(installDir);
    outcome.folderExisted = folder && folder->exists && folder->isFolder;
    outcome.answer = module.uninstallInit(device::NewWindow(), installDir.c_str());
    if (outcome.answer == 0 && outcome.folderExisted && !options.dryRun) {
        if (int error = device::RemoveEntry(installDir))
            throw HostFailure("cannot remove " + options.installDir + ": " + Reason(error));
        outcome.removed = true;
    }
    outcome.files = DiffFiles(before, SnapshotFiles(device::RootDoor()));
    return outcome;
}

}  // namespace sim
