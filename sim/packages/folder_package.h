// folder_package.h - a package as a folder on the host: the application's
// files, placed in the installation folder as they lie in the folder, and
// the move list InWcopy.ini, placed at "\Windows\InWcopy.ini".
//
// The folder is opened by handle and read through the door alone; it holds
// files and folders only, and no two names the device would take for one.
#pragma once

#include "sim/engine/package.h"

#include <filesystem>
#include <memory>

namespace sim {

// Throws InputError. installDir: the one given, else the default. Each file
// is read when it is placed, and the move list each time a report reads it.
std::unique_ptr<PackageSource> OpenFolderPackage(const std::filesystem::path& folder, const PackageContext& context);
// The folder walked and every file's bytes read now, for devices to open one
// after another; throws InputError as OpenFolderPackage does for the folder.
std::shared_ptr<const HeldPackage> HoldFolderPackage(const std::filesystem::path& folder);

}  // namespace sim
