// cab_file.h - cabinets as host files: telling one, reading one as bad
// input is reported (one line naming the cabinet, the member and the
// entry), and writing one that pack made.
#pragma once

#include "sim/cab/cabcheck.h"
#include "sim/cab/cabinet.h"
#include "sim/cab/pack.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace cab {

// A regular file whose first bytes are a cabinet's.
bool IsCabinetFile(const std::filesystem::path& file);

// The cabinet read and resolved. Throws sim::InputError:
// "\"APP.cab\": MEMBER: ENTRY: why".
Cabinet LoadCabinet(const std::filesystem::path& file, const OpenOptions& options);
// Its members alone, read as LoadCabinet reads them, with its errors.
Container LoadContainer(const std::filesystem::path& file);

struct PackCommand {
    PackOptions options;
    std::filesystem::path output;
    std::string arch = "any";
    std::string compress = "mszip";
};

struct PackOutcome {
    PackPlan plan;
    uintmax_t size = 0;
    Cabinet cabinet;  // read back from the output
    CabCheck check;
};

// Plans, writes (an unnamed file beside the output, linked in over it) and
// checks what was written. Throws sim::InputError for what the package or
// options cannot give a cabinet.
PackOutcome Pack(PackCommand command);
// Writes a plan made elsewhere (an .inf's) as Pack does, and checks it.
PackOutcome WritePack(PackPlan plan, const std::filesystem::path& output, Compression compression, unsigned codePage);

}  // namespace cab
