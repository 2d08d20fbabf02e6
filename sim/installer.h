// installer.h - the stand-in installer: lays a package onto a simulated
// device and calls the setup module's hooks as the device's installer does.
#pragma once

#include "coredll/host/device.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// Bad input: a missing or unreadable file or folder, a malformed registry
// file, a module without its hooks. Reported in one line, exit code 2,
// with the device left as it was.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The hooks of a loaded module.
struct SetupModule {
    using InstallInit = int (*)(HWND, BOOL, BOOL, LPCWSTR);
    using InstallExit = int (*)(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD);
    using UninstallInit = int (*)(HWND, LPCWSTR);
    InstallInit installInit = nullptr;
    InstallExit installExit = nullptr;
    UninstallInit uninstallInit = nullptr;
};
// Loads the module by path and resolves the three hooks by name.
SetupModule LoadSetupModule(const std::filesystem::path& path);

// A simulated device: a folder holding "files" (the device's "\") and
// "registry.reg".
struct DeviceFolder {
    std::filesystem::path root;      // files
    std::filesystem::path registry;  // registry.reg
};
DeviceFolder OpenDevice(const std::filesystem::path& folder, const std::filesystem::path& registryOverride = {});

inline constexpr const char* kDefaultInstallDir = "\\Program Files\\Zentrova";
inline constexpr const char* kListName = "InWcopy.ini";
inline constexpr const char* kListDevicePath = "\\Windows\\InWcopy.ini";

struct InstallOptions {
    std::filesystem::path device;
    std::filesystem::path package;
    std::filesystem::path module;
    std::filesystem::path registry;  // empty: the device's registry.reg
    std::string installDir = kDefaultInstallDir;
    unsigned codePage = 1252;
};

struct InstallOutcome {
    int initResult = 0;
    int exitResult = 0;
    bool ran = false;  // Install_Init let the installation go on
    std::vector<device::MessageBox> boxes;
    int passes = 0;
    bool finished = false;  // the box said "Setup finished."
};

using BoxShown = std::function<void(const device::MessageBox&)>;

// Installs the package on the device. Every input is checked before the
// device changes; throws InputError for bad input.
InstallOutcome Install(const InstallOptions& options, const BoxShown& onBox);

}  // namespace sim
