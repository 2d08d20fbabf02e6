// hooks.h - the setup module's three hooks, loaded as the installer loads a
// package's SETUP.dll: one loader for setupsim, the host scenario runner
// and the fault sweep. Either the host build of the module (a shared
// object, loaded by path), or a device build (a Windows CE DLL, run by the
// project's loader for its processor under qemu-user, its calls carried to
// the stand-in: ce/bridge/device_dll.h). Callers do not ask which.
#pragma once

#include "coredll/coredll.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sim {

struct SetupModule {
    using InstallInit = std::function<int(HWND, BOOL, BOOL, LPCWSTR)>;
    using InstallExit = std::function<int(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD)>;
    using UninstallInit = std::function<int(HWND, LPCWSTR)>;
    InstallInit installInit;
    InstallExit installExit;
    UninstallInit uninstallInit;
    // "the host module" or how the device build runs ("ARMv4 (StrongARM)
    // under qemu-arm -cpu sa1110, mapped at ...")
    std::string runsAs;
};

// The module at path with its hooks resolved by name; nullopt, with why
// in plain words, when it is missing, no file, cannot be loaded, or lacks
// a hook. The module stays loaded for the process's life.
std::optional<SetupModule> LoadSetupModule(const std::filesystem::path& path, std::string& why);

// A device build of the module, run by the loader for its processor. The
// hooks throw ce::DeviceDllError when its run ends badly (a crash, a hang).
std::optional<SetupModule> LoadDeviceSetupModule(const std::filesystem::path& path, std::string& why);

}  // namespace sim
