// fleet.h - one package tried on a folder of device images.
//
//   ListImages   the images of a fleet folder, in name order, one shard of them
//   RunFleet     a dry run in memory on each image, each in a process of its
//                own (the stand-in device is one per process), at most
//                `jobs` at a time; the rows come back in the images' order
//                (fleet_model.h: the options, the rows, the result)
//
// An image that cannot be read, or a package its installer refuses, is that
// device's row; only a package or module that cannot be opened at all
// stops the fleet (InputError).
#pragma once

#include "sim/fleet/fleet_model.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sim::fleet {

// "2/5"; throws InputError for anything else (K from 1 to N).
Shard ParseShard(const std::string& text);

// Throws InputError when the fleet folder cannot be listed.
std::vector<Image> ListImages(const std::filesystem::path& devices, const Shard& shard);

// The package and module are opened once first: InputError when either
// cannot be, before any device runs. The package is read there, once for
// every device. Nothing on any image is written.
FleetResult RunFleet(const FleetOptions& options);

// The default --jobs: the cores this process may run on.
unsigned DefaultJobs();

}  // namespace sim::fleet
