// open_package.h - a package opened by path: the one place that tells a
// cabinet (a file that starts as one) from a package folder.
#pragma once

#include "sim/engine/package.h"

#include <filesystem>
#include <memory>

namespace sim {

// Throws InputError.
std::unique_ptr<PackageSource> OpenPackage(const std::filesystem::path& package, const PackageContext& context);

}  // namespace sim
