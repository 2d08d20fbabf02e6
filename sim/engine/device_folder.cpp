// device_folder.cpp - a device folder opened, locked and checked, and the
// checks on input every command shares.
#include "sim/engine/device_folder.h"

#include "sim/engine/errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// hostdoor::kNotPlain is hostdoor's own code and not an errno, so it is tested before strerror
// gets the value.
std::string Reason(int error)
{
    return error == hostdoor::kNotPlain ? "it is not a regular file or folder" : std::strerror(error);
}

// Judges by st_mode alone, which is why RefuseUnusable can pass a stat with only that field filled
// in.
std::string KindOf(const struct stat& st)
{
    return S_ISLNK(st.st_mode)    ? "a symbolic link"
           : S_ISFIFO(st.st_mode) ? "a FIFO"
           : S_ISSOCK(st.st_mode) ? "a socket"
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device node"
                                                        : "not a regular file or folder";
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    // Moving a lock onto itself must do nothing: the steps below would close its own descriptor
    // and leave -1, giving up the device.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        // The descriptor now has one owner. Left in place, other's destructor would close it and
        // release the lock held here.
        other.fd_ = -1;
    }
    return *this;
}

DeviceLock::~DeviceLock()
{
    // Closing the descriptor is what gives up the flock; -1 marks a lock never taken or moved
    // away.
    if (fd_ >= 0)
        ::close(fd_);
}

// The lock is the kernel's (flock on the folder), so a run that dies, even
// by SIGKILL, never leaves the device held.
DeviceLock DeviceLock::Take(const fs::path& folder, bool shared)
{
    DeviceLock lock;
    // O_DIRECTORY makes the open fail on anything but a folder. O_CLOEXEC keeps the descriptor out
    // of programs started by exec, which would otherwise hold the lock on after this run.
    lock.fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd_ < 0)
        throw InputError(Quoted(folder) + ": the device folder does not exist");
    // LOCK_NB makes a held device fail at once with EWOULDBLOCK rather than wait. Two dry runs
    // both get LOCK_SH, while a changing run asks for LOCK_EX and is turned away as long as either
    // lasts. A throw from this loop closes the descriptor through lock's destructor.
    while (::flock(lock.fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        // A signal arrived during the call, which says nothing about the lock, so it is asked for
        // again.
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            throw InputError(Quoted(folder) + ": the device is in use by another run of setupsim; try again when it ends");
        throw InputError(Quoted(folder) + ": cannot lock the device folder: " + std::strerror(errno));
    }
    return lock;
}

// Opens the folder, locks it, and only then looks at the files folder and the registry file, so
// that no other run holding to the lock changes them between the checks and the use.
DeviceFolder OpenDevice(const fs::path& folder, const fs::path& registryOverride, bool readOnly)
{
    DeviceFolder device;
    device.root = folder / "files";
    device.registry = registryOverride.empty() ? folder / "registry.reg" : registryOverride;
    hostdoor::Beneath top;
    if (hostdoor::Beneath::Open(folder, top) != 0)
        throw InputError(Quoted(folder) + ": the device folder does not exist");
    // The lock lives in device from here on, so each throw below also releases it.
    device.lock = DeviceLock::Take(folder, readOnly);
    struct stat st;
    int error = hostdoor::StatEntry(top.fd(), "files", st);
    if (error == ENOENT)
        throw InputError(Quoted(device.root) + ": the device folder has no \"files\" folder (the device's \\)");
    // st is filled in only when StatEntry succeeded, hence the test of error before the mode.
    if (error == 0 && !S_ISDIR(st.st_mode))
        throw InputError(Quoted(device.root) + ": " + KindOf(st) + " where the device's \\ must be a folder");
    // A failed stat skips the open and keeps its error, so the one check after this reports
    // whichever of the two steps failed.
    if (error == 0)
        error = hostdoor::Beneath::OpenBelow(top, "files", device.files);
    if (error != 0)
        throw InputError(Quoted(device.root) + ": cannot open the device's files: " + Reason(error));

    // A bare name has an empty parent path: "my.reg" gives the folder "." and the name "my.reg",
    // while "/tmp/a.reg" gives "/tmp" and "a.reg".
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

device::Registry LoadRegistry(const DeviceFolder& dev, unsigned codePage, device::RegFormat& format)
{
    device::Reset();
    device::SetCodePage(codePage);
    hostdoor::Fd file;
    int error = hostdoor::OpenFile(dev.registryFolder.fd(), dev.registryName, O_RDONLY, file);
    std::string bytes;
    if (error == 0)
        error = hostdoor::ReadAll(file.get(), bytes, device::kMaxRegFileBytes);
    // The shift turns bytes into whole MiB for the message: 1048576 >> 20 is 1.
    if (error == EFBIG)
        throw InputError(dev.registry.string() + ": the registry file is larger than the bound of " +
                         std::to_string(device::kMaxRegFileBytes >> 20) + " MiB");  // as the reader says it
    if (error != 0)
        throw InputError(Quoted(dev.registry) + ": cannot read the device's registry file: " + Reason(error));
    format = device::RegFormatOf(bytes);
    // The parser's own exception is turned into InputError, the one type callers of these checks
    // have to handle.
    try {
        return device::ParseRegText(bytes, dev.registry.string());
    } catch (const device::RegFileError& e) {
        throw InputError(e.what());
    }
}

// The device's "\" is reached through the door the device was opened with.
void PrepareDevice(const DeviceFolder& dev, unsigned codePage, const device::Registry& registry)
{
    // Reset goes first, so that the code page, root and registry set below are those the run sees.
    device::Reset();
    device::SetCodePage(codePage);
    hostdoor::Beneath root;
    if (hostdoor::Beneath::OpenBelow(dev.files, "", root) != 0)
        throw InputError(Quoted(dev.root) + ": cannot open the device's files");
    device::SetRoot(dev.root, std::move(root));
    device::TheRegistry() = registry;
}

FileSnapshot CheckedSnapshot(const DeviceFolder& dev, DeviceFindings& findings)
{
    FileSnapshot snapshot;
    try {
        snapshot = SnapshotFiles(device::RootDoor(), &findings);
    } catch (const std::system_error& e) {
        throw InputError(Quoted(dev.root) + ": " + e.what());
    }
    RefuseUnusable(dev, findings);
    return snapshot;
}

void RefuseUnusable(const DeviceFolder& dev, const DeviceFindings& findings)
{
    if (findings.unusable.empty())
        return;
    // Only the first entry is named, even when several are unusable.
    const auto& [first, mode] = findings.unusable.front();
    // The leading backslash has to go: "\Windows\pipe" becomes "Windows/pipe", which joins below
    // dev.root. Kept, it would become "/Windows/pipe", an absolute path that replaces dev.root in
    // the join.
    std::string host = first.substr(1);
    std::replace(host.begin(), host.end(), '\\', '/');
    struct stat st {};
    st.st_mode = mode;
    throw InputError(Quoted(dev.root / host) + ": the device's " + first + " is " + KindOf(st) +
                     ": a device holds files and folders only");
}

std::vector<std::string> SweepLeftovers(const DeviceFolder& dev, const std::vector<std::string>& leftovers)
{
    std::vector<std::string> swept;
    for (const std::string& path : leftovers)
        if (device::RemoveEntry(device::FromUtf8(path)) == 0)
            swept.push_back(path);
    // Names are gathered first and removed after the listing ends, so the folder does not change
    // while it is being read.
    std::vector<std::string> beside;
    hostdoor::ListFolder(dev.registryFolder.fd(), [&](const std::string& name, unsigned char) {
        if (hostdoor::IsStaleTempName(name))
            beside.push_back(name);
    });
    for (const std::string& name : beside)
        if (hostdoor::RemoveFile(dev.registryFolder.fd(), name) == 0)
            swept.push_back((dev.registry.parent_path() / name).string());
    return swept;
}

void CheckRegistryWritable(const DeviceFolder& dev)
{
    if (!hostdoor::CanWrite(dev.registryFolder.fd()))
        throw InputError(Quoted(dev.registry) + ": the folder of the registry file cannot be written");
}

namespace {

// Splits at backslashes and drops empty parts. For "\A\\B" the ends found are 0, 2, 3 and 5, which
// yields "A" and "B"; "\" alone yields nothing.
std::vector<std::string> Components(const std::string& devicePath)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at <= devicePath.size();) {
        // With no backslash left, find returns npos, the largest size_t, and min turns it into the
        // end of the string. The next start is then past the size and ends the loop.
        size_t end = std::min(devicePath.find('\\', at), devicePath.size());
        if (end > at)
            parts.push_back(devicePath.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The kind is settled before the open, since opening a FIFO for reading could block. These tests
// follow links, so a link to a regular file is accepted.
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

bool HoldsForbidden(const std::string& name)
{
    std::u16string text = device::FromUtf8(name);
    return std::any_of(text.begin(), text.end(),
                       [](char16_t c) { return device::names::IsForbidden(c) || device::names::IsSeparator(c); });
}

// Looks at the text only and touches no file. The bare root "\" passes, as it has no components to
// refuse.
void CheckInstallDir(const std::string& installDir)
{
    std::string quoted = "--install-dir \"" + installDir + "\"";
    if (installDir.empty() || installDir[0] != '\\')
        throw InputError(quoted + ": the installation folder must be a device path starting with \\");
    // Counted in UTF-16 units, not in UTF-8 bytes: 100 kana take 300 bytes but count as 100. The
    // leading backslash counts too; 257 passes and 258 is refused.
    if (device::FromUtf8(installDir).size() > 257)
        throw InputError(quoted + ": the installation folder is longer than 257 characters: no file name fits below it");
    for (const std::string& part : Components(installDir)) {
        if (part == "." || part == "..")
            throw InputError(quoted + ": the installation folder may not hold . or .. components");
        // Here the bytes count, because the folder is made under its UTF-8 name on the host. With
        // a NAME_MAX of 255, 90 kana at 3 bytes each make 270 and are refused, though the length
        // check above lets them pass.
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

// The stream is closed again at once; only whether OpenInput throws matters.
void CheckReadable(const fs::path& file, const std::string& what) { OpenInput(file, what); }

std::string ReadWholeFile(const fs::path& file, const std::string& what)
{
    std::ifstream in = OpenInput(file, what);
    // istreambuf_iterator takes the bytes raw, white space included. The extra parentheses keep
    // this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw InputError(Quoted(file) + ": cannot read the " + what);
    return bytes;
}

}  // namespace sim
