// hooks.cpp - loading the setup module and resolving its hooks.
#include "sim/engine/hooks.h"

#include <dlfcn.h>

namespace fs = std::filesystem;

namespace sim {

// Checks the file, loads it, then looks up the hooks; the first stage to fail writes why and ends
// the call, while success leaves why untouched.
std::optional<SetupModule> LoadSetupModule(const fs::path& path, std::string& why)
{
    std::string quoted = "\"" + path.string() + "\"";
    std::error_code error;
    if (!fs::exists(path, error)) {
        why = quoted + ": the setup module does not exist";
        return std::nullopt;
    }
    if (!fs::is_regular_file(path, error)) {
        why = quoted + ": the setup module is not a file";
        return std::nullopt;
    }
    // An absolute path holds a slash, so dlopen opens that file instead of searching library
    // directories for a bare name; RTLD_NOW makes unresolved functions fail here, not midway
    // through a hook.
    void* handle = dlopen(fs::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = quoted + ": cannot load the setup module: " + dlerror();
        return std::nullopt;
    }
    SetupModule module;
    // dlsym matches unmangled names and checks no signature, so these casts rely on the module's
    // functions having exactly the declared types.
    module.installInit = reinterpret_cast<SetupModule::InstallInit>(dlsym(handle, "Install_Init"));
    module.installExit = reinterpret_cast<SetupModule::InstallExit>(dlsym(handle, "Install_Exit"));
    module.uninstallInit = reinterpret_cast<SetupModule::UninstallInit>(dlsym(handle, "Uninstall_Init"));
    if (!module.installInit || !module.installExit || !module.uninstallInit) {
        why = quoted + ": the setup module lacks Install_Init, Install_Exit or Uninstall_Init";
        return std::nullopt;
    }
    return module;
}

}  // namespace sim
