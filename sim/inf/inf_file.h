// inf_file.h - .inf files on the host: telling one, reading one and its
// sources (bad input said in one line naming the file and the line),
// packing one into a cabinet file, and unpacking a cabinet file into a
// folder.
//
//   IsInfFile      a regular file whose name ends in .inf (in any case)
//   LoadInf        the .inf read by handle beneath its folder (never through
//                  a link), planned with its sources beneath the source root
//                  (its own folder unless one is given)
//   PackInf        LoadInf, then the cabinet written and checked as pack
//                  writes one; an .inf with errors of its own writes nothing
//   UnpackCabinet  a cabinet's .inf and members written into a folder, none
//                  over a file that is there already
#pragma once

#include "sim/cab/cab_file.h"
#include "sim/inf/inf_plan.h"
#include "sim/inf/unpack.h"

#include <filesystem>
#include <string>
#include <vector>

namespace inf {

bool IsInfFile(const std::filesystem::path& file);

// The .inf's bytes, read through the door. Throws sim::InputError.
std::string ReadInfFile(const std::filesystem::path& file);

// Throws sim::InputError ("\"APP.inf\":12: why") for bad input.
InfPlan LoadInf(const std::filesystem::path& file, const std::filesystem::path& sourceRoot, const InfOptions& options,
                SourceCache* cache = nullptr);

// The first error of an .inf that has errors of its own, in one line, with
// how many more there are.
std::string FirstError(const std::filesystem::path& file, const InfPlan& plan);

struct InfPackCommand {
    std::filesystem::path inf;
    std::filesystem::path sourceRoot;  // "" for the .inf's folder
    std::string cpu;
    std::filesystem::path output;
    cab::Compression compression = cab::Compression::MsZip;
    unsigned codePage = 1252;
};

struct InfPackOutcome {
    InfPlan plan;  // its findings: warnings only, for an .inf with errors is not packed
    cab::PackOutcome pack;
};

// Throws sim::InputError, naming the .inf's first error, when it has any.
InfPackOutcome PackInf(const InfPackCommand& command);

struct UnpackOutcome {
    std::filesystem::path folder;
    std::string infName;
    Unpacked unpacked;
};

// Throws sim::InputError (nothing written) for a cabinet that cannot be
// read or a file in the way; sim::HostFailure when writing fails.
UnpackOutcome UnpackCabinet(const std::filesystem::path& cabinet, const std::filesystem::path& folder,
                            unsigned codePage);

}  // namespace inf
