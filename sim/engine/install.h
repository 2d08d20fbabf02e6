// install.h - the stand-in installer: lays a package onto a simulated
// device and calls the setup module's hooks as the device's installer does,
// and watches what the module does there.
//
//   Install   in four steps: Prepare (every check, nothing changed), Run
//             (Install_Init, the package placed, Install_Exit, the registry
//             saved), Observe (the changes) and Explain (the checker's
//             reading of the list beside the module's calls)
//
// Whatever the list's length, a run holds the same memory: the module's
// calls are diagnosed as they come, each pass keeping a window of its
// lines, every line's effect is spooled to a temporary file, and the list
// is read again from the package when a report wants all of it.
#pragma once

#include "sim/check/listcheck.h"
#include "sim/engine/device_folder.h"
#include "sim/engine/diagnosis.h"
#include "sim/engine/errors.h"
#include "sim/engine/hooks.h"
#include "sim/engine/package.h"
#include "sim/engine/placement.h"
#include "sim/engine/run_plan.h"
#include "sim/engine/setup_dll.h"
#include "sim/engine/snapshot.h"
#include "sim/engine/spool.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Checks the list with a visitor; each call reads the list again.
using ListRun = std::function<listcheck::ListSummary(const listcheck::ListVisitor&)>;

// The hooks of the module at path (hooks.h); throws InputError when it
// cannot be loaded.
SetupModule LoadSetupModuleOrThrow(const std::filesystem::path& path);

struct InstallOptions {
    std::filesystem::path device;
    std::filesystem::path package;
    // Which code answers the hooks (setup_dll.h): the package's own setup DLL
    // where it can run, the host module where it cannot, unless told.
    SetupDllOptions setupDll;
    std::filesystem::path registry;         // empty: the device's registry.reg
    std::optional<std::string> installDir;  // --install-dir; else the package's own choice
    unsigned codePage = kDefaultCodePage;
    Workspace workspace = Workspace::Device;  // where the run works (run_plan.h)
    bool DryRun() const { return workspace != Workspace::Device; }
    // Each of the module's platform calls as it is made, for a caller that
    // writes them out as they come.
    std::function<void(const device::CallRecord&)> eachCall;
    // Opens the package; the kind of package is chosen there.
    PackageOpener openPackage;
    // What the device says of itself (device.json): the package's device
    // checks hold it against this.
    DeviceProfile profile;
};

// How much of a long list a run keeps in memory.
inline constexpr int kWindowLines = 20;        // first and last lines of a pass, lines after a stop
inline constexpr size_t kShownFindings = 100;  // the checker's first findings
// The checker's memory of earlier lines' names, to say which line took a file.
inline constexpr size_t kRememberedNames = 20000;

struct InstallOutcome {
    std::string installDir;            // the installation folder the run used
    SetupDllPlan setupDll;             // which code answered the hooks (its bytes let go)
    // The package's own setup DLL ended badly in a hook: what it said. The
    // rest of the outcome tells what happened up to then.
    std::string setupDllFailure;
    std::optional<PackageStep> step;   // how the package tells its own step
    Placement placement;               // what the installer placed before Install_Exit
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
    std::vector<FileChange> files;
    std::vector<KeyRemoval> keys;
    // The checker's view of the list: the lines a report shows (the window
    // of each pass, the lines after a stop), the first findings, the line
    // the pass stops at.
    listcheck::CheckResult check;
    Diagnosis diagnosis;
    int listLines = 0;           // lines in the list
    size_t findingsLeftOut = 0;  // findings past check.diagnostics
    // The effect of every line the passes read, in their order
    // (DiagnosisRecorder::Effect each), and the list walked again as this
    // run's checker read it: for a report of every line.
    std::shared_ptr<Spool> lineEffects;
    ListRun walkList;
};

// The list's line by number, when the outcome kept it.
const listcheck::LineReport* ListLine(const InstallOutcome& outcome, int number);

// Installs the package on the device. Every input is checked before the
// device changes; throws InputError for bad input.
InstallOutcome Install(const InstallOptions& options);

}  // namespace sim
