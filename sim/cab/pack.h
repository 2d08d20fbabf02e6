// pack.h - building an installation cabinet on Linux from a package folder:
// the package's files go to the installation folder, InWcopy.ini to %CE2%,
// the setup DLL to the .999. The control file is written here, the
// container by libgcab.
//
//   PackPlan    what pack will write, worked out and checked before anything
//               is written: a Control, the members in order
//   PlanPack    reads the package; PackError for what the format cannot hold
//   BuildCabinet  the cabinet's bytes
#pragma once

#include "sim/cab/container.h"
#include "sim/cab/control.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cab {

inline constexpr size_t kMaxPayloadFiles = 998;

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackOptions {
    std::filesystem::path package;
    std::string appName;
    std::string provider;
    std::filesystem::path setupDll;  // empty: no .999
    uint32_t architecture = 0;
    std::string installDir;          // "%CE1%\Zentrova"; empty: %CE1%\ and the application's name
    Compression compression = Compression::MsZip;
    unsigned codePage = 1252;
};

struct PackMember {
    std::string name;                 // "ZENTROVA.004"
    std::string bytes;
    std::string what;                 // "control file", "setup DLL", or where the file goes
};

struct PackPlan {
    Control control;
    std::vector<PackMember> members;  // .000, then descending numbers
};

// Throws PackError naming the file or option at fault.
PackPlan PlanPack(const PackOptions& options);
std::string BuildCabinet(const PackPlan& plan, Compression compression);

// The 8-character stem of the members' names, from the application's name.
std::string MemberStem(std::string_view appName);

}  // namespace cab
