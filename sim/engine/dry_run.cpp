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
hostdoor::Handle gScratchParent;
char gScratchName[64];

void RemoveScratchOnSignal(int signal)
{
    if (gScratchParent)
        hostdoor::RemoveTreeInSignal(gScratchParent, gScratchName);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

int CopyRegistry(const DeviceFolder& real, const hostdoor::Beneath& top)
{
    hostdoor::Fd source;
    struct stat st;
    if (int error = hostdoor::OpenFile(real.registryFolder.fd(), real.registryName, O_RDONLY, source, &st))
        return error;
    return hostdoor::WriteWhole(top.fd(), "registry.reg", st.st_mode & 07777, false,
                                [&](hostdoor::Handle to) { return hostdoor::CopyBytes(source.get(), to, st.st_size); });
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
    if (error == 0)
        error = hostdoor::CopyTree(real.files, copy.files);
    if (error == hostdoor::kNotPlain) {
        DeviceFindings findings;  // refused as the walk of a device on the host refuses it
        SnapshotFiles(real.files, &findings);
        RefuseUnusable(real, findings);
    }
    if (error == 0)
        error = CopyRegistry(real, top);
    if (error != 0)
        throw InputError(Quoted(real.root.parent_path()) + ": cannot read the device: " + Reason(error));
    copy.registryFolder = std::move(top);
    return copy;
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
    gScratchParent = {};
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
}

}  // namespace sim
