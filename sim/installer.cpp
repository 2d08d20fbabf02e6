// installer.cpp - the stand-in installer.
//
//   checks      the device, the package, the module, the registry file and
//               the options, all before anything on the device changes
//   Install     (a throwaway copy of the device on a dry run) snapshot,
//               Install_Init, copy the package into the installation folder,
//               place the move list at "\Windows\InWcopy.ini", Install_Exit
//               with a window of its own as the parent and the trace on,
//               save the registry, snapshot again, diagnose
//   bounded     the same run holding a window of the list and its run: the
//               calls diagnosed as they come, the list checked line by line
//               from its file
//   Remove      Uninstall_Init; the installation folder goes only when the
//               module allows it
#include "sim/installer.h"

#include "sim/cab/cab_install.h"
#include "sim/report.h"
#include "sim/terminal.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace sim {
namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Names on the device are case-insensitive: INWCOPY.INI is the move list too.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct PackageFile {
    fs::path host;
    std::string devicePath;  // relative to the installation folder, '\'-prefixed
};

bool IsInvalidNameChar(char c);

// A package file whose name the device cannot hold would stop the copy
// halfway or arrive renamed; it is refused before anything changes.
void CheckPackageName(const fs::path& file, const fs::path& relative)
{
    for (const fs::path& part : relative) {
        std::string name = part.string();
        if (device::ToUtf8(device::FromUtf8(name)) != name)
            throw InputError(Quoted(file) + ": the file name is not valid UTF-8, so no device file can have it");
        if (std::any_of(name.begin(), name.end(), IsInvalidNameChar))
            throw InputError(Quoted(file) + ": the file name holds a character no device file name may hold");
    }
}

// The package's files, the move list apart.
std::vector<PackageFile> ReadPackage(const fs::path& package, fs::path& list, bool needList = true)
{
    std::error_code error;
    if (!fs::exists(package, error))
        throw InputError(Quoted(package) + ": the package folder does not exist");
    if (!fs::is_directory(package, error))
        throw InputError(Quoted(package) + ": the package is not a folder");
    std::vector<PackageFile> files;
    for (auto it = fs::recursive_directory_iterator(package, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        fs::path relative = fs::relative(it->path(), package);
        if (SameName(relative.string(), kListName)) {
            list = it->path();
            continue;
        }
        CheckPackageName(it->path(), relative);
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
    if (list.empty() && needList)
        throw InputError(Quoted(package / kListName) + ": the package has no move list");
    return files;
}

bool IsInvalidNameChar(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*/").find(c) != std::string_view::npos;
}

std::vector<std::string> Components(const std::string& devicePath)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(devicePath);
    while (std::getline(in, part, '\\'))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Every folder on the way to devicePath is a folder or missing, never a file.
void CheckFolderWay(const std::string& devicePath, const std::string& what)
{
    std::string partial;
    for (const std::string& part : Components(devicePath)) {
        partial += "\\" + part;
        auto host = device::HostPath(device::FromUtf8(partial));
        std::error_code error;
        if (host && fs::exists(*host, error) && !fs::is_directory(*host, error))
            throw InputError(what + ": " + partial + " is a file on the device, not a folder");
    }
}

fs::path MakeDeviceFolder(const std::string& devicePath)
{
    fs::path host = device::Root();
    std::string partial;
    for (const std::string& part : Components(devicePath)) {
        partial += "\\" + part;
        auto found = device::HostPath(device::FromUtf8(partial));
        if (!found)
            throw InputError("cannot make the folder " + devicePath + " on the device");
        host = *found;
        fs::create_directories(host);
    }
    return host;
}

// Written beside the target and renamed over it, so that an installation
// killed halfway never leaves a torn file on the device.
void CopyOnto(const fs::path& from, const std::string& devicePath)
{
    size_t cut = devicePath.rfind('\\');
    MakeDeviceFolder(devicePath.substr(0, cut));
    auto target = device::HostPath(device::FromUtf8(devicePath));
    if (!target)
        throw InputError("cannot place " + devicePath + " on the device");
    fs::path beside = target->parent_path() / (".~" + target->filename().string() + ".setupsim");
    fs::copy_file(from, beside, fs::copy_options::overwrite_existing);
    fs::rename(beside, *target);
}

// A copy of the device in a temporary folder, gone with this object.
class ScratchDevice {
public:
    explicit ScratchDevice(const DeviceFolder& real)
    {
        std::string pattern = (fs::temp_directory_path() / "setupsim-dry-run-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw InputError("cannot make a temporary folder for the dry run");
        folder_ = pattern;
        device_ = {folder_ / "files", folder_ / "registry.reg"};
        fs::copy(real.root, device_.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::copy_file(real.registry, device_.registry);
    }
    ~ScratchDevice()
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ScratchDevice(const ScratchDevice&) = delete;
    ScratchDevice& operator=(const ScratchDevice&) = delete;
    const DeviceFolder& device() const { return device_; }

private:
    fs::path folder_;
    DeviceFolder device_;
};

device::Registry LoadRegistry(const fs::path& file)
{
    try {
        return device::LoadRegFile(file);
    } catch (const device::RegFileError& e) {
        throw InputError(e.what());
    }
}

// Sets the stand-in up for a run: nothing of an earlier one left.
void PrepareDevice(const DeviceFolder& dev, unsigned codePage, const device::Registry& registry)
{
    device::Reset();
    device::SetCodePage(codePage);
    device::SetRoot(dev.root);
    device::TheRegistry() = registry;
}

std::set<std::u16string> PackageNames(const std::vector<PackageFile>& files)
{
    std::set<std::u16string> names;
    for (const PackageFile& file : files)
        names.insert(device::FromUtf8(file.devicePath.substr(1)));
    return names;
}

}  // namespace

std::set<std::u16string> PackageFileNames(const fs::path& package)
{
    fs::path list;
    return PackageNames(ReadPackage(package, list, false));
}

namespace {

std::ifstream OpenInput(const fs::path& file, const std::string& what)
{
    std::error_code error;
    if (!fs::exists(file, error))
        throw InputError(Quoted(file) + ": the " + what + " does not exist");
    if (fs::is_directory(file, error))
        throw InputError(Quoted(file) + ": the " + what + " is a folder, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw InputError(Quoted(file) + ": cannot read the " + what);
    return in;
}

}  // namespace

std::string ReadWholeFile(const fs::path& file, const std::string& what)
{
    std::ifstream in = OpenInput(file, what);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw InputError(Quoted(file) + ": cannot read the " + what);
    return bytes;
}

void CheckInstallDir(const std::string& installDir)
{
    std::string quoted = "--install-dir \"" + installDir + "\"";
    if (installDir.empty() || installDir[0] != '\\')
        throw InputError(quoted + ": the installation folder must be a device path starting with \\");
    if (device::FromUtf8(installDir).size() > 257)
        throw InputError(quoted + ": the installation folder is longer than 257 characters: no file name fits below it");
    for (const std::string& part : Components(installDir)) {
        if (part == "." || part == "..")
            throw InputError(quoted + ": the installation folder may not hold . or .. components");
        for (char c : part)
            if (IsInvalidNameChar(c))
                throw InputError(quoted + ": the installation folder holds a character no folder name may hold");
    }
}

void CheckCodePage(unsigned codePage)
{
    if (!device::CodePageSupported(codePage))
        throw InputError("--codepage " + std::to_string(codePage) + ": this host cannot convert that code page");
}

SetupModule LoadSetupModule(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        throw InputError(Quoted(path) + ": the setup module does not exist");
    if (!fs::is_regular_file(path, error))
        throw InputError(Quoted(path) + ": the setup module is not a file");
    void* handle = dlopen(fs::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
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

namespace {

// Checks the list from its file once, keeping the lines the report shows:
// those the diagnosis kept, and the first lines after pass 1 stopped.
void DiagnoseBounded(InstallOutcome& outcome, DiagnosisRecorder& recorder, const fs::path& listFile,
                     const listcheck::CheckOptions& check)
{
    std::set<int> wanted = recorder.LinesWanted();
    std::vector<int> passOne = recorder.KeptLines(1);
    int lastRun = passOne.empty() ? 0 : passOne.back();  // pass 1's last line read
    std::pair<int, int> gap{0, -1};  // pass 1's lines left out of its table
    for (size_t i = 1; i < passOne.size(); i++)
        if (passOne[i] != passOne[i - 1] + 1)
            gap = {passOne[i - 1] + 1, passOne[i] - 1};
    std::map<std::string, size_t> codeAt;
    auto keep = [&](const listcheck::LineReport& line) {
        outcome.entryWidth = std::max(outcome.entryWidth, Width(EntryText(line)));
        if (line.number >= gap.first && line.number <= gap.second) {
            std::string code = CodeText(line);
            auto [at, fresh] = codeAt.emplace(code, outcome.leftOutCodes.size());
            if (fresh)
                outcome.leftOutCodes.push_back({code, 0});
            outcome.leftOutCodes[at->second].second++;
        }
        bool afterStop = line.number > lastRun && line.number <= lastRun + kWindowLines + 1;
        if (wanted.count(line.number) || afterStop)
            outcome.check.lines.push_back(line);
    };
    auto finding = [&](const listcheck::Diagnostic& d) {
        if (outcome.check.diagnostics.size() < kShownFindings)
            outcome.check.diagnostics.push_back(d);
        else
            outcome.findingsLeftOut++;
    };
    listcheck::ListSummary summary;
    try {
        summary = listcheck::CheckListFile(listFile.string(), check, {finding, keep});
    } catch (const std::runtime_error& e) {
        throw InputError(Quoted(listFile) + ": " + e.what());
    }
    outcome.listLines = summary.lines;
    outcome.check.stopLine = summary.stopLine;

    DiagnosisContext context;
    context.packageFiles = *check.packageFiles;
    context.lineOf = [&outcome](int number) { return ListLine(outcome, number); };
    context.eachLine = [&](const std::function<void(const listcheck::LineReport&)>& visit) {
        listcheck::CheckListFile(listFile.string(), check, {nullptr, visit});
    };
    outcome.diagnosis = recorder.Finish(context);
}

}  // namespace

int ListLineCount(const InstallOutcome& outcome)
{
    return outcome.bounded ? outcome.listLines : static_cast<int>(outcome.check.lines.size());
}

const listcheck::LineReport* ListLine(const InstallOutcome& outcome, int number)
{
    const std::vector<listcheck::LineReport>& lines = outcome.check.lines;
    if (!outcome.bounded) {
        if (number < 1 || static_cast<size_t>(number) > lines.size())
            return nullptr;
        return &lines[static_cast<size_t>(number - 1)];
    }
    auto at = std::lower_bound(lines.begin(), lines.end(), number,
                               [](const listcheck::LineReport& line, int n) { return line.number < n; });
    return at != lines.end() && at->number == number ? &*at : nullptr;
}

InstallOutcome Install(const InstallOptions& options)
{
    CheckCodePage(options.codePage);
    CheckInstallDir(options.installDir);
    DeviceFolder dev = OpenDevice(options.device, options.registry);
    fs::path listFile;
    std::vector<PackageFile> files;
    if (!options.cabinet)
        files = ReadPackage(options.package, listFile);
    std::string list = options.cabinet   ? cab::MoveListBytes(*options.cabinet)
                       : options.bounded ? (OpenInput(listFile, "move list"), std::string())
                                         : ReadWholeFile(listFile, "move list");
    SetupModule module = LoadSetupModule(options.module);
    device::Registry registry = LoadRegistry(dev.registry);

    PrepareDevice(dev, options.codePage, registry);
    auto windows = device::HostPath(u"\\Windows");
    std::error_code error;
    if (!windows || !fs::is_directory(*windows, error))
        throw InputError(Quoted(dev.root) + ": the device has no \\Windows folder for the move list");
    CheckFolderWay(options.installDir + "\\x", "--install-dir \"" + options.installDir + "\"");
    for (const PackageFile& file : files) {
        auto target = device::HostPath(device::FromUtf8(options.installDir + file.devicePath));
        if (target && fs::is_directory(*target, error))
            throw InputError(Quoted(file.host) + ": " + options.installDir + file.devicePath +
                             " is a folder on the device");
    }

    std::optional<ScratchDevice> scratch;
    if (options.dryRun) {
        scratch.emplace(dev);
        dev = scratch->device();
        PrepareDevice(dev, options.codePage, registry);
    }

    InstallOutcome outcome;
    outcome.list = std::move(list);
    outcome.bounded = options.bounded;
    FileSnapshot before = SnapshotFiles(dev.root);
    HWND parent = device::NewWindow();
    device::SetMessageResponder([&](const device::MessageBox& box) {
        outcome.boxes.push_back(box);
        return IDOK;
    });
    DiagnosisRecorder recorder(options.bounded ? kWindowLines : 0);
    auto watch = [&] {
        if (options.bounded)
            device::SetTraceSink([&](const device::CallRecord& call) { recorder.Add(call); });
        else
            device::SetTraceSink([&](const device::CallRecord& call) { outcome.trace.push_back(call); });
    };
    watch();
    std::u16string installDir = device::FromUtf8(options.installDir);
    outcome.initResult = module.installInit(parent, TRUE, FALSE, installDir.c_str());
    if (outcome.initResult == 0) {
        outcome.ran = true;
        device::SetTraceSink(nullptr);
        cab::FailureCounts failed;
        if (options.cabinet) {
            outcome.cabinetRun = std::make_shared<cab::CabinetRun>(cab::PlaceCabinet(*options.cabinet, device::TheRegistry()));
            failed = outcome.cabinetRun->failed;
        } else {
            MakeDeviceFolder(options.installDir);
            for (const PackageFile& file : files)
                CopyOnto(file.host, options.installDir + file.devicePath);
            CopyOnto(listFile, kListDevicePath);
        }
        watch();
        outcome.exitResult = module.installExit(parent, installDir.c_str(), failed.dirs, failed.files, failed.keys,
                                                failed.values, failed.shortcuts);
        device::SetTraceSink(nullptr);
        if (outcome.cabinetRun && outcome.exitResult == 1)
            cab::UndoCabinet(*outcome.cabinetRun, device::TheRegistry());
        device::SaveRegFile(device::TheRegistry(), dev.registry);
    }
    device::SetTraceSink(nullptr);
    device::SetMessageResponder(nullptr);
    for (const device::CallRecord& call : outcome.trace)
        outcome.passes += call.op == device::Op::CreateFileW;
    if (options.bounded)
        outcome.passes = recorder.Passes();
    outcome.finished =
        !outcome.boxes.empty() && device::ToUtf8(outcome.boxes.back().text).rfind("Setup finished.", 0) == 0;

    outcome.files = DiffFiles(before, SnapshotFiles(dev.root));
    outcome.keys = RemovedKeys(registry, device::TheRegistry());
    listcheck::CheckOptions check;
    check.installDir = installDir;
    check.codePage = options.codePage;
    check.packageFiles = options.cabinet ? cab::InstallFolderNameSet(*options.cabinet) : PackageNames(files);
    if (options.bounded) {
        check.rememberedNames = kRememberedNames;
        DiagnoseBounded(outcome, recorder, listFile, check);
        return outcome;
    }
    outcome.check = listcheck::CheckList(outcome.list, check);
    outcome.listLines = static_cast<int>(outcome.check.lines.size());
    DiagnosisContext context;
    context.list = &outcome.check;
    context.packageFiles = *check.packageFiles;
    outcome.diagnosis = Diagnose(outcome.trace, context);
    return outcome;
}

RemoveOutcome Remove(const RemoveOptions& options)
{
    CheckInstallDir(options.installDir);
    DeviceFolder dev = OpenDevice(options.device, options.registry);
    SetupModule module = LoadSetupModule(options.module);
    device::Registry registry = LoadRegistry(dev.registry);
    PrepareDevice(dev, 1252, registry);

    RemoveOutcome outcome;
    auto folder = device::HostPath(device::FromUtf8(options.installDir));
    std::error_code error;
    outcome.folderExisted = folder && fs::is_directory(*folder, error);
    FileSnapshot before = SnapshotFiles(dev.root);
    std::u16string installDir = device::FromUtf8(options.installDir);
    outcome.answer = module.uninstallInit(device::NewWindow(), installDir.c_str());
    if (outcome.answer == 0 && outcome.folderExisted && !options.dryRun) {
        fs::remove_all(*folder, error);
        if (error)
            throw std::runtime_error("cannot remove " + options.installDir + ": " + error.message());
        outcome.removed = true;
    }
    outcome.files = DiffFiles(before, SnapshotFiles(dev.root));
    return outcome;
}

}  // namespace sim
