// dry_run.cpp - the dry run's copy of a device and its removal.
//
//   copy      every folder and file through both doors, the registry file
//             beside them
//   removal   in the object's end, in the signal handler, and by the next
//             run for a killed one
#include "sim/engine/dry_run.h"

#include "sim/engine/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr std::string_view kScratchPrefix = "setupsim-dry-run-";

// The copy being made or used, for the signal handler.
volatile sig_atomic_t gScratchParent = -1;
char gScratchName[64];

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// One round over the folder's entries: each file and empty folder removed,
// the first folder that is not empty named in `deeper`. True when the
// round found nothing left.
bool ClearRound(int folder, char* deeper, size_t deeperSize)
{
    alignas(8) char buffer[4096];
    deeper[0] = 0;
    bool empty = true;
    ::lseek(folder, 0, SEEK_SET);
    for (;;) {
        long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (n <= 0)
            return empty;
        for (long at = 0; at < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (IsDotOrDotDot(entry->d_name))
                continue;
            if (::unlinkat(folder, entry->d_name, 0) == 0)
                continue;
            if ((errno == EISDIR || errno == EPERM) && ::unlinkat(folder, entry->d_name, AT_REMOVEDIR) == 0)
                continue;
            empty = false;
            if (deeper[0] == 0 && errno == ENOTEMPTY) {
                size_t i = 0;
                for (; entry->d_name[i] && i + 1 < deeperSize; i++)
                    deeper[i] = entry->d_name[i];
                deeper[i] = 0;
            }
        }
    }
}

void RemoveScratchOnSignal(int signal)
{
    if (gScratchParent >= 0)
        RemoveTreeWithSystemCalls(gScratchParent, gScratchName);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Copies every folder and file of from into to, through both doors. An
// entry that is neither stops the copy, named in unusable when asked.
int CopyTree(const hostdoor::Beneath& from, const hostdoor::Beneath& to, DeviceFindings* unusable = nullptr)
{
    int failure = 0;
    int error = hostdoor::Walk(from, [&](const hostdoor::WalkEntry& entry) {
        size_t cut = entry.path.rfind('/');
        hostdoor::Fd target;
        failure = to.OpenFolder(cut == std::string::npos ? "" : entry.path.substr(0, cut), target);
        if (failure == 0 && S_ISDIR(entry.st.st_mode))
            failure = hostdoor::MakeFolder(target.get(), entry.name, entry.st.st_mode & 07777);
        else if (failure == 0 && S_ISREG(entry.st.st_mode) && !hostdoor::IsTempName(entry.name)) {
            hostdoor::Fd source;
            struct stat st;
            failure = hostdoor::OpenFile(entry.folder, entry.name, O_RDONLY, source, &st);
            if (failure == 0)
                failure = hostdoor::WriteWhole(target.get(), entry.name, st.st_mode & 07777, false,
                                               [&](int fd) { return hostdoor::CopyBytes(source.get(), fd, st.st_size); });
        } else if (failure == 0 && !hostdoor::IsPlain(entry.st)) {
            failure = hostdoor::kNotPlain;
            if (unusable) {
                std::string path = "\\" + entry.path;
                std::replace(path.begin(), path.end(), '/', '\\');
                unusable->unusable.push_back({path, entry.st.st_mode});
            }
        }
        return failure == 0;
    });
    return error != 0 ? error : failure;
}

int CopyRegistry(const DeviceFolder& real, const hostdoor::Beneath& top)
{
    hostdoor::Fd source;
    struct stat st;
    if (int error = hostdoor::OpenFile(real.registryFolder.fd(), real.registryName, O_RDONLY, source, &st))
        return error;
    return hostdoor::WriteWhole(top.fd(), "registry.reg", st.st_mode & 07777, false,
                                [&](int fd) { return hostdoor::CopyBytes(source.get(), fd, st.st_size); });
}

}  // namespace

DeviceFolder CopyToMemory(const DeviceFolder& real)
{
    DeviceFolder copy;
    copy.root = real.root;
    copy.registry = real.registry;
    copy.registryName = "registry.reg";
    hostdoor::Beneath top;
    int error = hostdoor::Beneath::OpenMemory(top);
    if (error == 0)
        error = hostdoor::MakeFolder(top.fd(), "files", 0755);
    if (error == 0)
        error = hostdoor::Beneath::OpenBelow(top, "files", copy.files);
    if (error == 0) {
        DeviceFindings findings;  // refused as the walk of a device on the host refuses it
        error = CopyTree(real.files, copy.files, &findings);
        RefuseUnusable(real, findings);
    }
    if (error == 0)
        error = CopyRegistry(real, top);
    if (error != 0)
        throw InputError(Quoted(real.root.parent_path()) + ": cannot read the device: " + Reason(error));
    copy.registryFolder = std::move(top);
    return copy;
}

// Down into the first folder that is not empty, up through ".." once a
// folder is empty: two descriptors whatever the depth, and no memory but
// the stack frame.
bool RemoveTreeWithSystemCalls(int parent, const char* name)
{
    int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return ::unlinkat(parent, name, 0) == 0;
    long depth = 0;
    char deeper[256];
    while (folder >= 0) {
        if (!ClearRound(folder, deeper, sizeof deeper)) {
            if (deeper[0] == 0)
                break;  // something stays that cannot go
            int child = ::openat(folder, deeper, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                break;
            ::close(folder);
            folder = child;
            depth++;
            continue;
        }
        if (depth == 0)
            break;
        int up = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = up;  // the emptied folder goes in the parent's next round
        depth--;
    }
    if (folder >= 0)
        ::close(folder);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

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

ScratchDevice::ScratchDevice(const DeviceFolder& real)
{
    fs::path temporary = fs::temp_directory_path();
    if (hostdoor::Beneath::Open(temporary, parent_) != 0)
        throw InputError(Quoted(temporary) + ": cannot open the temporary folder for the dry run");
    // The handler is in place before the folder exists and stays until it
    // is gone, so that a signal at any moment removes it.
    struct sigaction action {};
    action.sa_handler = RemoveScratchOnSignal;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    ::sigaction(SIGHUP, &action, &oldHup_);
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

void ScratchDevice::Copy(const DeviceFolder& real, const fs::path& temporary)
{
    fs::path folder = temporary / name_;
    device_.root = folder / "files";
    device_.registry = folder / "registry.reg";
    device_.registryName = "registry.reg";
    hostdoor::Beneath top;
    int error = hostdoor::Beneath::OpenBelow(parent_, name_, top);
    if (error == 0)
        error = hostdoor::MakeFolder(top.fd(), "files", 0755);
    if (error == 0)
        error = hostdoor::Beneath::OpenBelow(top, "files", device_.files);
    if (error == 0)
        error = CopyTree(real.files, device_.files);
    if (error == 0)
        error = CopyRegistry(real, top);
    if (error != 0)
        throw InputError("cannot copy the device for the dry run: " + Reason(error));
    device_.registryFolder = std::move(top);
}

void ScratchDevice::Discard()
{
    device_ = DeviceFolder();
    // Once more after a failure; what still stays, the next run sweeps.
    if (!name_.empty() && hostdoor::RemoveTree(parent_.fd(), name_) != 0)
        hostdoor::RemoveTree(parent_.fd(), name_);
    gScratchParent = -1;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
}

}  // namespace sim
