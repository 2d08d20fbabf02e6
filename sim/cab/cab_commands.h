// cab_commands.h - setupsim's side of cabinets: reading one from a host file
// as bad input is reported (one line naming the cabinet, the member and the
// entry), and the check's text and JSON reports.
#pragma once

#include "sim/cab/cabcheck.h"
#include "sim/cab/cabinet.h"
#include "sim/report.h"

#include <filesystem>
#include <string>

namespace sim {

// A regular file whose first bytes are a cabinet's.
bool IsCabinetFile(const std::filesystem::path& file);

// The cabinet read and resolved. Throws InputError: "\"APP.cab\": MEMBER: ENTRY: why".
cab::Cabinet LoadCabinet(const std::filesystem::path& file, const cab::OpenOptions& options);

std::string CabCheckText(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check,
                         const Paint& paint);
Json CabCheckJson(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check, int exitCode);

}  // namespace sim

#include "sim/cab/pack.h"

namespace sim {

struct PackCommand {
    cab::PackOptions options;
    std::filesystem::path output;
    std::string arch = "any";
    std::string compress = "mszip";
};

struct PackOutcome {
    cab::PackPlan plan;
    uintmax_t size = 0;
    cab::Cabinet cabinet;  // read back from the output
    cab::CabCheck check;
};

// Plans, writes (beside the output, then renamed over it) and checks what
// was written. Throws InputError for what the package or options cannot
// give a cabinet.
PackOutcome Pack(PackCommand command);
std::string PackText(const PackCommand& command, const PackOutcome& outcome, const Paint& paint);
Json PackJson(const PackCommand& command, const PackOutcome& outcome, int exitCode);

}  // namespace sim

namespace sim {

// Reads the cabinet named by options.package for an installation on
// options.device: the %CEn% folders from the device's registry, the
// installation folder chosen (or --install-dir when given), and sets
// options.cabinet and options.installDir. Throws InputError.
void AttachCabinet(InstallOptions& options, bool installDirGiven);

// The cabinet step's part of the install report.
std::string CabinetInstallText(const InstallOptions& options, const InstallOutcome& outcome, const Paint& paint);
Json CabinetInstallJson(const InstallOptions& options, const InstallOutcome& outcome);

}  // namespace sim
