// inf_package.h - an .inf as a package: the cabinet pack makes from it,
// made in memory and opened as install opens a cabinet (cab_package.h).
//
//   OpenInfPackage  the .inf planned for the device the context describes:
//                   the processor sections whose [CEDevice.TAG]
//                   ProcessorType is the device's processor, else those
//                   without a processor; its texts in the device's code page
//   HoldInfPackage  read once for a fleet: each variant a device can pick (the
//                   plain sections, and each processor a [CEDevice.TAG]
//                   names) planned from sources read once, in code page 1252
//                   unless one is given, as pack makes a cabinet for them all
//
// An .inf with errors of its own is bad input, named by its first error.
#pragma once

#include "sim/engine/package.h"

#include <filesystem>
#include <memory>

namespace inf {

// Throws sim::InputError.
std::unique_ptr<sim::PackageSource> OpenInfPackage(const std::filesystem::path& file,
                                                   const std::filesystem::path& sourceRoot,
                                                   const sim::PackageContext& context);
std::shared_ptr<const sim::HeldPackage> HoldInfPackage(const std::filesystem::path& file,
                                                       const std::filesystem::path& sourceRoot, unsigned codePage);

}  // namespace inf
