// hooks.h - the setup module's three hooks, loaded by path as the
// installer loads a package's SETUP.dll: one loader for setupsim, the
// host scenario runner and the fault sweep.
#pragma once

#include "coredll/coredll.h"

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

struct SetupModule {
    using InstallInit = int (*)(HWND, BOOL, BOOL, LPCWSTR);
    using InstallExit = int (*)(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD);
    using UninstallInit = int (*)(HWND, LPCWSTR);
    InstallInit installInit = nullptr;
    InstallExit installExit = nullptr;
    UninstallInit uninstallInit = nullptr;
};

// The module at path with its hooks resolved by name; nullopt, with why
// in plain words, when it is missing, no file, cannot be loaded, or lacks
// a hook. The module stays loaded for the process's life.
std::optional<SetupModule> LoadSetupModule(const std::filesystem::path& path, std::string& why);

}  // namespace sim
