// installer.cpp - the stand-in installer.
//
//   check      the device, the package, the module and the registry file,
//              before anything on the device changes
//   Install_Init, copy the package into the installation folder, place the
//   move list at "\Windows\InWcopy.ini", Install_Exit with a window of
//   its own as the parent, save the registry
#include "sim/installer.h"

#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace sim {
namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

struct PackageFile {
    fs::path host;
    std::string devicePath;  // relative to the installation folder, '\'-separated
};

// The package's files, the move list apart.
std::vector<PackageFile> ReadPackage(const fs::path& package, fs::path& list)
{
    std::error_code error;
    if (!fs::is_directory(package, error))
        throw InputError(Quoted(package) + ": the package folder does not exist");
    std::vector<PackageFile> files;
    for (auto it = fs::recursive_directory_iterator(package, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        fs::path relative = fs::relative(it->path(), package);
        if (relative == kListName) {
            list = it->path();
            continue;
        }
        std::string devicePath;
        for (const fs::path& part : relative)
            devicePath += "\\" + part.string();
        std::ifstream probe(it->path(), std::ios::binary);
        if (!probe)
            throw InputError(Quoted(it->path()) + ": cannot read the package file");
        files.push_back({it->path(), devicePath});
    }
    if (error)
        throw InputError(Quoted(package) + ": cannot read the package folder: " + error.message());
    if (list.empty())
        throw InputError(Quoted(package / kListName) + ": the package has no move list");
    return files;
}

fs::path MakeDeviceFolder(const std::string& devicePath)
{
    fs::path host = device::Root();
    std::string partial, part;
    std::istringstream parts(devicePath);
    while (std::getline(parts, part, '\\')) {
        if (part.empty())
            continue;
        partial += "\\" + part;
        auto found = device::HostPath(device::FromUtf8(partial));
        if (!found)
            throw InputError("cannot make the folder " + devicePath + " on the device");
        host = *found;
        fs::create_directories(host);
    }
    return host;
}

void CopyOnto(const fs::path& from, const std::string& devicePath)
{
    size_t cut = devicePath.rfind('\\');
    MakeDeviceFolder(devicePath.substr(0, cut));
    auto target = device::HostPath(device::FromUtf8(devicePath));
    if (!target)
        throw InputError("cannot place " + devicePath + " on the device");
    fs::copy_file(from, *target, fs::copy_options::overwrite_existing);
}

}  // namespace

SetupModule LoadSetupModule(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw InputError(Quoted(path) + ": the setup module does not exist");
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw InputError(Quoted(path) + ": cannot load the setup module: " + dlerror());
    SetupModule module;
    module.installInit = reinterpret_cast<SetupModule::InstallInit>(dlsym(handle, "Install_Init"));
    module.installExit = reinterpret_cast<SetupModule::InstallExit>(dlsym(handle, "Install_Exit"));
    module.uninstallInit = reinterpret_cast<SetupModule::UninstallInit>(dlsym(handle, "Uninstall_Init"));
    if (!module.installInit || !module.installExit || !module.uninstallInit)
        throw InputError(Quoted(path) + ": the setup module lacks Install_Init, Install_Exit or Uninstall_Init");
    return module;
}

DeviceFolder OpenDevice(const fs::path& folder, const fs::path& registryOverride)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw InputError(Quoted(folder) + ": the device folder does not exist");
    DeviceFolder device{folder / "files", registryOverride.empty() ? folder / "registry.reg" : registryOverride};
    if (!fs::is_directory(device.root, error))
        throw InputError(Quoted(device.root) + ": the device folder has no \"files\" folder (the device's \\)");
    if (!fs::is_regular_file(device.registry, error))
        throw InputError(Quoted(device.registry) + ": the device's registry file does not exist");
    return device;
}

InstallOutcome Install(const InstallOptions& options, const BoxShown& onBox)
{
    if (!device::SetCodePage(options.codePage))
        throw InputError("code page " + std::to_string(options.codePage) + " is not available");
    DeviceFolder dev = OpenDevice(options.device, options.registry);
    fs::path list;
    std::vector<PackageFile> files = ReadPackage(options.package, list);
    SetupModule module = LoadSetupModule(options.module);
    try {
        device::TheRegistry() = device::LoadRegFile(dev.registry);
    } catch (const device::RegFileError& e) {
        throw InputError(e.what());
    }
    device::SetRoot(dev.root);
    if (!device::HostPath(u"\\Windows") || !fs::is_directory(*device::HostPath(u"\\Windows")))
        throw InputError(Quoted(dev.root) + ": the device has no \\Windows folder for the move list");
    if (options.installDir.empty() || options.installDir[0] != '\\')
        throw InputError("the installation folder \"" + options.installDir + "\" must start with \\");

    InstallOutcome outcome;
    HWND parent = device::NewWindow();
    device::SetMessageResponder([&](const device::MessageBox& box) {
        outcome.boxes.push_back(box);
        if (onBox)
            onBox(box);
        return IDOK;
    });
    std::u16string installDir = device::FromUtf8(options.installDir);
    outcome.initResult = module.installInit(parent, TRUE, FALSE, installDir.c_str());
    if (outcome.initResult == 0) {
        outcome.ran = true;
        MakeDeviceFolder(options.installDir);
        for (const PackageFile& file : files)
            CopyOnto(file.host, options.installDir + file.devicePath);
        CopyOnto(list, kListDevicePath);
        unsigned opensBefore = device::CallCount(device::Op::CreateFileW);
        outcome.exitResult = module.installExit(parent, installDir.c_str(), 0, 0, 0, 0, 0);
        outcome.passes = static_cast<int>(device::CallCount(device::Op::CreateFileW) - opensBefore);
        device::SaveRegFile(device::TheRegistry(), dev.registry);
    }
    device::SetMessageResponder(nullptr);
    outcome.finished = !outcome.boxes.empty() && device::ToUtf8(outcome.boxes.back().text).rfind("Setup finished.", 0) == 0;
    return outcome;
}

}  // namespace sim
