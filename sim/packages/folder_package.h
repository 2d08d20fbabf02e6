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

// Throws InputError. installDir: the one given, else the default.
std::unique_ptr<PackageSource> OpenFolderPackage(const std::filesystem::path& folder, const PackageContext& context);

}  // namespace sim
