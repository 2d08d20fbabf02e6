// open_package.h - a package opened by path: the one place that tells a
// cabinet (a file that starts as one) from a package folder.
#pragma once

#include "sim/engine/package.h"

#include <filesystem>
#include <memory>

namespace sim {

// Throws InputError.
std::unique_ptr<PackageSource> OpenPackage(const std::filesystem::path& package, const PackageContext& context);
// The package read once, for devices to open one after another (a fleet's
// workers): Open(context) gives what OpenPackage(package, context) gives.
// Throws InputError for what is wrong with the package whatever the device.
std::shared_ptr<const HeldPackage> HoldPackage(const std::filesystem::path& package);

}  // namespace sim
