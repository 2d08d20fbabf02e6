// runtime.cpp - which processor, qemu and loader a machine type's DLL
// runs with, and whether this machine has them.
#include "ce/bridge/runtime.h"

#include "ce/bridge/sandbox.h"
#include "ce/pe.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <unistd.h>

#ifndef ZS_CE_LOADER_DIR
#define ZS_CE_LOADER_DIR ""
#endif

namespace fs = std::filesystem;

namespace ce {

fs::path OnPath(const std::string& program)
{
    // An unset PATH falls back to the two system folders. An empty entry counts as the current
    // folder: "/usr/bin::/bin" is looked up in /usr/bin, then ".", then /bin, and the first
    // executable match wins.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

fs::path LoaderDir(const DeviceDllOptions& options)
{
    if (!options.loaderDir.empty())
        return options.loaderDir;
    // A variable set to the empty string counts as unset, so the search goes on to the build's
    // folder.
    if (const char* dir = std::getenv("ZS_CE_LOADER_DIR"); dir && *dir)
        return dir;
    return ZS_CE_LOADER_DIR;
}

fs::path LoaderDir(const std::filesystem::path& given)
{
    if (!given.empty())
        return given;
    if (const char* dir = std::getenv("ZS_CE_LOADER_DIR"); dir && *dir)
        return dir;
    return ZS_CE_LOADER_DIR;
}

std::optional<DeviceRuntime> RuntimeFor(uint16_t machine)
{
    // Both ARM types share one qemu program and differ in the processor it plays and the loader it
    // maps. A type added here also needs its name in the refusal text of LookCannotRunHere.
    switch (machine) {
    case kMachineArm: return DeviceRuntime{machine, "ARMv4 (StrongARM)", "qemu-arm-static", "sa1110", "zs-loader-armv4"};
    case kMachineThumb:
        return DeviceRuntime{machine, "ARMv4I (XScale PXA255)", "qemu-arm-static", "pxa255", "zs-loader-armv4t"};
    case kMachineI386: return DeviceRuntime{machine, "x86 (486)", "qemu-i386-static", "486", "zs-loader-i386"};
    }
    return std::nullopt;
}

namespace {

// Answers with the first obstacle found. The runtime comes first because the qemu and loader
// checks take their names from it.
std::string LookCannotRunHere(uint16_t machine, const DeviceDllOptions& options)
{
    std::optional<DeviceRuntime> runtime = RuntimeFor(machine);
    if (!runtime)
        return "a DLL for " + MachineName(machine) + ", which no loader here runs (ARM, ARM Thumb and i386 only)";
    if (OnPath(runtime->qemu).empty())
        return runtime->qemu + " is not installed (Debian's package qemu-user-static): the " + runtime->processor +
               " DLL runs under it, in the sandbox";
    fs::path loader = LoaderDir(options.loaderDir) / runtime->loader;
    // Readable is enough: qemu opens the loader as its guest program, and the sandbox grants that
    // file reading but not execution.
    if (access(loader.c_str(), R_OK) != 0)
        return "the loader " + loader.string() + " is missing: the build makes it where clang and ld.lld are found";
    if (std::string why = SandboxUnavailable(); !why.empty())
        return why + ", and a device DLL runs only in the sandbox Landlock makes";
    return "";
}

}  // namespace

std::string CannotRunHere(uint16_t machine, const DeviceDllOptions& options)
{
    // Asked once a device in a fleet: what this machine has does not change
    // under a run, so it is looked at once a process.
    static std::map<std::pair<uint16_t, fs::path>, std::string> known;
    // The key holds what the answer depends on. hookLimit is left out because no check looks at
    // it.
    auto key = std::make_pair(machine, options.loaderDir);
    auto found = known.find(key);
    if (found == known.end())
        found = known.emplace(key, LookCannotRunHere(machine, options)).first;
    return found->second;
}

}  // namespace ce
