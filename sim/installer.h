// installer.h - the stand-in installer: lays a package onto a simulated
// device and calls the setup module's hooks as the device's installer does,
// and watches what the module does there.
//
//   LoadSetupModule   the three hooks, by name
//   OpenDevice        a device folder: files/ (the device's "\") and registry.reg
//   Install           Install_Init, copy the package, place the move list,
//                     Install_Exit; with the trace, the changes and the
//                     diagnosis of the run
//   Remove            Uninstall_Init, and the removal when the module allows it
#pragma once

#include "coredll/host/device.h"
#include "sim/check/listcheck.h"
#include "sim/hooks.h"
#include "sim/diagnosis.h"
#include "sim/errors.h"
#include "sim/snapshot.h"
#include "sim/spool.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cab {
struct Cabinet;
struct CabinetRun;
}  // namespace cab

namespace sim {

// Checks the list with a visitor (over its file, or over bytes); each call
// reads the list again.
using ListRun = std::function<listcheck::ListSummary(const listcheck::ListVisitor&)>;

// The hooks of a loaded module.
// Loads the module by path and resolves the three hooks (hooks.h); throws
// InputError when it cannot.
SetupModule LoadSetupModuleOrThrow(const std::filesystem::path& path);

// A simulated device: a folder holding "files" (the device's "\") and
// "registry.reg", both opened by handle, neither reached through a link.
struct DeviceFolder {
    std::filesystem::path root;      // files
    std::filesystem::path registry;  // registry.reg, or the one given
    hostdoor::Beneath files;         // the device's "\"
    hostdoor::Beneath registryFolder;
    std::string registryName;
};
DeviceFolder OpenDevice(const std::filesystem::path& folder, const std::filesystem::path& registryOverride = {});

inline constexpr const char* kDefaultInstallDir = "\\Program Files\\Zentrova";
inline constexpr const char* kListName = "InWcopy.ini";
inline constexpr const char* kListDevicePath = "\\Windows\\InWcopy.ini";

// An installation folder the installer can make: rooted, valid names, and
// room for a file name below it. Throws InputError.
void CheckInstallDir(const std::string& installDir);

// A code page the stand-in can convert. Throws InputError.
void CheckCodePage(unsigned codePage);

// The files of a package folder relative to it ("SUB\A.DLL"), the move list
// apart. Throws InputError.
std::set<std::u16string> PackageFileNames(const std::filesystem::path& package);

// Reads a whole file; throws InputError naming it when it cannot.
std::string ReadWholeFile(const std::filesystem::path& file, const std::string& what);
// Throws InputError unless file is a regular file that can be read.
void CheckReadable(const std::filesystem::path& file, const std::string& what);

struct InstallOptions {
    std::filesystem::path device;
    std::filesystem::path package;
    std::filesystem::path module;
    std::filesystem::path registry;  // empty: the device's registry.reg
    std::string installDir = kDefaultInstallDir;
    unsigned codePage = 1252;
    bool dryRun = false;  // run on a throwaway copy of the device
    // Keep only what the text report shows of the list and the run (a
    // window of lines, the stops, the first findings), so that memory does
    // not grow with the list; no trace then.
    bool bounded = false;
    // A bounded run for a report that writes every line all the same
    // (--json): each line's effect is spooled as the pass moves past it, and
    // the list is read again from its file, so memory still does not grow.
    bool everyLine = false;
    // Each of the module's platform calls as it is made, for a caller that
    // writes them out as they come (a bounded run keeps none).
    std::function<void(const device::CallRecord&)> eachCall;
    // The package is this cabinet (read whole; never bounded), installed by
    // the installer's own cabinet step; installDir is the one it chose.
    std::shared_ptr<const cab::Cabinet> cabinet;
};

// How much of a long list a bounded installation keeps.
inline constexpr int kWindowLines = 20;          // first and last lines of a pass, lines after a stop
inline constexpr size_t kShownFindings = 100;    // the checker's first findings
inline constexpr size_t kRememberedNames = 1000;  // the checker's memory of earlier lines' names
// check and explain remember more: telling which line took a file is their job.
inline constexpr size_t kCheckRememberedNames = 20000;

// The lines a bounded installation left out of pass 1's table, by code:
// {"X", 99960}, in the order the codes first come.
using CodeCounts = std::vector<std::pair<std::string, int>>;

struct InstallOutcome {
    // Temporary files a killed run left on the device, removed before this one.
    std::vector<std::string> swept;
    // The host failed after the device had begun to change (a full disk, an
    // I/O error): what failed. The rest of the outcome tells what happened.
    std::string hostFailure;
    int initResult = 0;
    int exitResult = 0;
    bool ran = false;  // Install_Init let the installation go on
    std::vector<device::MessageBox> boxes;
    int passes = 0;
    bool finished = false;  // the last box said "Setup finished."
    std::vector<device::CallRecord> trace;  // Install_Exit's platform calls
    std::vector<FileChange> files;
    std::vector<KeyRemoval> keys;
    std::string list;  // the move list's bytes as placed on the device
    listcheck::CheckResult check;  // the checker's view of that list
    Diagnosis diagnosis;
    // A bounded installation: check.lines holds only the lines the report
    // shows (in order), check.diagnostics the first findings, the trace
    // nothing, and list nothing.
    bool bounded = false;
    int listLines = 0;           // lines in the list
    size_t findingsLeftOut = 0;  // findings past check.diagnostics
    size_t entryWidth = 0;       // the widest entry of the list, as the report measures it
    CodeCounts leftOutCodes;     // of pass 1's lines left out of its table
    std::shared_ptr<cab::CabinetRun> cabinetRun;  // what the cabinet step did
    // A run with everyLine: the effect of every line the passes read, in
    // their order (DiagnosisRecorder::Effect each), and the checker's
    // reading of the list walked again, as this run's checker read it.
    std::shared_ptr<Spool> lineEffects;
    ListRun walkList;
};

// The list's lines, however much of them the outcome holds.
int ListLineCount(const InstallOutcome& outcome);
const listcheck::LineReport* ListLine(const InstallOutcome& outcome, int number);

// Installs the package on the device. Every input is checked before the
// device changes; throws InputError for bad input.
InstallOutcome Install(const InstallOptions& options);

struct RemoveOptions {
    std::filesystem::path device;
    std::filesystem::path module;
    std::filesystem::path registry;
    std::string installDir = kDefaultInstallDir;
    bool dryRun = false;
};

struct RemoveOutcome {
    int answer = 0;  // Uninstall_Init's result: 0 continue, 1 cancel
    bool removed = false;  // the installation folder was removed
    bool folderExisted = false;
    std::vector<FileChange> files;
};

// Calls Uninstall_Init as the installer does on removal. When the module
// answers 0 the installer removes the installation folder (not on a dry
// run); when it refuses nothing on the device changes.
RemoveOutcome Remove(const RemoveOptions& options);

}  // namespace sim
