// remove.h - a removal as the installer asks for it: Uninstall_Init, and
// the installation folder removed only when the module allows it.
#pragma once

#include "sim/engine/device_folder.h"
#include "sim/engine/snapshot.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct RemoveOptions {
    std::filesystem::path device;
    std::filesystem::path module;
    std::filesystem::path registry;
    std::string installDir = device::ToUtf8(listcheck::kDefaultInstallDir);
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
