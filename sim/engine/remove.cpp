// remove.cpp - Uninstall_Init, and the removal when the module allows it.
#include "sim/engine/remove.h"

#include "sim/engine/errors.h"
#include "sim/engine/install.h"

namespace sim {

// Calls the module's Uninstall_Init on a loaded device and, if it answers 0, removes the
// installation folder. The device is opened and prepared before the first snapshot, and a second
// one after the removal yields the list of file changes.
RemoveOutcome Remove(const RemoveOptions& options)
{
    CheckInstallDir(options.installDir);
    DeviceFolder dev = OpenDevice(options.device, options.registry);
    SetupModule module = LoadSetupModuleOrThrow(options.module);
    device::RegFormat format = device::RegFormat::Version5;
    device::Registry registry = LoadRegistry(dev, 1252, format);
    PrepareDevice(dev, 1252, registry);
    DeviceFindings findings;
    FileSnapshot before = CheckedSnapshot(dev, findings);

    RemoveOutcome outcome;
    std::u16string installDir = device::FromUtf8(options.installDir);
    auto folder = device::Inspect(installDir);
    // Settled before the module runs, so a folder the module itself creates during its call is not
    // removed.
    outcome.folderExisted = folder && folder->exists && folder->isFolder;
    outcome.answer = module.uninstallInit(device::NewWindow(), installDir.c_str());
    // A dry run holds back only this removal; the module has been called by then.
    if (outcome.answer == 0 && outcome.folderExisted && !options.dryRun) {
        if (int error = device::RemoveEntry(installDir))
            throw HostFailure("cannot remove " + options.installDir + ": " + Reason(error));
        outcome.removed = true;
    }
    outcome.files = DiffFiles(before, SnapshotFiles(device::RootDoor()));
    return outcome;
}

}  // namespace sim
