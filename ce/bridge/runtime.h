// runtime.h - how a machine type's DLL runs here: the processor qemu-user
// plays, the loader that maps it, and whether this machine has them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ce {

// The DLL cannot be run here (why, in plain words), or its run ended badly:
// it crashed, hung, or broke the protocol.
class DeviceDllError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a machine type's DLL runs here.
struct DeviceRuntime {
    uint16_t machine = 0;
    std::string processor;  // "ARMv4 (StrongARM)"
    std::string qemu;       // "qemu-arm-static": static, so that the sandbox lets it read no library
    std::string cpu;        // "sa1110"
    std::string loader;     // "zs-loader-armv4"
};
// nullopt for a machine type no loader runs.
std::optional<DeviceRuntime> RuntimeFor(uint16_t machine);

// How long a hook may run, DllMain's attach and detach and a fresh image
// of the data included: the module's hooks take a few milliseconds here,
// and a hostile input is answered within 2 s. Starting qemu and loading the
// DLL have a bound of their own, wide for a loaded machine.
inline constexpr std::chrono::milliseconds kDefaultHookLimit{1500};
inline constexpr std::chrono::milliseconds kStartLimit{10000};

struct DeviceDllOptions {
    // Where the loaders are; empty: $ZS_CE_LOADER_DIR, else where the build put them.
    std::filesystem::path loaderDir;
    // A hook still running after this long is stopped, its process with it.
    std::chrono::milliseconds hookLimit = kDefaultHookLimit;
};

// Why a DLL for this machine cannot be run here (no loader for it, no
// qemu, no loader built, no sandbox), in words; "" when it can.
std::string CannotRunHere(uint16_t machine, const DeviceDllOptions& options);

// The program on $PATH, empty where it is not.
std::filesystem::path OnPath(const std::string& program);
// Where the loaders are: given, else $ZS_CE_LOADER_DIR, else where the build put them.
std::filesystem::path LoaderDir(const std::filesystem::path& given);

}  // namespace ce
