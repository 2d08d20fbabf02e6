// hooks.cpp - loading the setup module and resolving its hooks.
#include "sim/engine/hooks.h"

#include "ce/bridge/device_dll.h"

#include <dlfcn.h>
#include <memory>

namespace fs = std::filesystem;

namespace sim {

// Each failure sets why and returns nullopt; on success why is left as the caller passed it.
std::optional<SetupModule> LoadSetupModule(const fs::path& path, std::string& why)
{
    std::string quoted = "\"" + path.string() + "\"";
    // With an error code these checks do not throw; a path that cannot be examined is reported
    // through why like a missing one.
    std::error_code error;
    if (!fs::exists(path, error)) {
        why = quoted + ": the setup module does not exist";
        return std::nullopt;
    }
    if (!fs::is_regular_file(path, error)) {
        why = quoted + ": the setup module is not a file";
        return std::nullopt;
    }
    // A bare file name would send dlopen through the library search path, so the path is made
    // absolute. RTLD_NOW makes an unresolved function fail here, not in the middle of a hook.
    void* handle = dlopen(fs::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = quoted + ": cannot load the setup module: " + dlerror();
        return std::nullopt;
    }
    // dlsym knows nothing of types: these signatures must match the module's exports exactly, and
    // nothing checks them.
    auto init = reinterpret_cast<int (*)(HWND, BOOL, BOOL, LPCWSTR)>(dlsym(handle, "Install_Init"));
    auto exitHook = reinterpret_cast<int (*)(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD)>(dlsym(handle, "Install_Exit"));
    auto uninstall = reinterpret_cast<int (*)(HWND, LPCWSTR)>(dlsym(handle, "Uninstall_Init"));
    if (!init || !exitHook || !uninstall) {
        why = quoted + ": the setup module lacks Install_Init, Install_Exit or Uninstall_Init";
        return std::nullopt;
    }
    // The handle is not closed, because the hooks are plain pointers into the loaded module.
    return SetupModule{init, exitHook, uninstall, "the host module"};
}

std::optional<SetupModule> LoadDeviceSetupModule(const fs::path& path, std::string& why)
{
    // Shared by the three hooks below, so the DLL lives as long as any copy of any of them.
    std::shared_ptr<ce::DeviceDll> dll;
    try {
        dll = ce::DeviceDll::Load(path);
    } catch (const ce::DeviceDllError& e) {
        why = e.what();
        return std::nullopt;
    }
    SetupModule module;
    module.installInit = [dll](HWND parent, BOOL first, BOOL previously, LPCWSTR dir) {
        return dll->InstallInit(parent, first, previously, dir);
    };
    // The five counts keep their order: failed folders, files, keys, values and shortcuts, as
    // Install passes them.
    module.installExit = [dll](HWND parent, LPCWSTR dir, WORD a, WORD b, WORD c, WORD d, WORD e) {
        return dll->InstallExit(parent, dir, a, b, c, d, e);
    };
    module.uninstallInit = [dll](HWND parent, LPCWSTR dir) { return dll->UninstallInit(parent, dir); };
    module.runsAs = dll->Describe();
    return module;
}

}  // namespace sim
