// open_package.h - a package opened by path: the one place that tells a
// cabinet (a file that starts as one), an information file (a file named
// *.inf, made into the cabinet it stands for) and a package folder apart.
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

// How an .inf is made into its cabinet: where its sources are read from (""
// for its own folder) and, for one held for a fleet, the code page of its
// texts (opened for one device, the device's).
struct InfSettings {
    std::filesystem::path sourceRoot;
    unsigned codePage = 1252;
};
PackageOpener OpenerFor(const InfSettings& inf);
std::shared_ptr<const HeldPackage> HoldPackage(const std::filesystem::path& package, const InfSettings& inf);

}  // namespace sim
