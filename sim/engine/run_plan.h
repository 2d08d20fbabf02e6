// run_plan.h - what a run is to do, made from what the user gave: the
// command's options and the device's own device.json, with the precedence
// written once (an option given on the command line, then device.json, then
// the defaults). install, remove, explain, check --package and every fleet
// device take their plan from here.
//
//   Workspace     where the run works: the device, a throwaway copy of it,
//                 or memory (the image read once, nothing made on the host)
//   RunRequest    what the user gave
//   PlanInstall   the install's options for one device
//   PlanList      the installation folder and code page a list is read for
#pragma once

#include "sim/engine/device_profile.h"
#include "sim/engine/setup_dll.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {

struct InstallOptions;

enum class Workspace {
    Device,  // the device itself changes
    Copy,    // a dry run: a throwaway copy of the device on the host
    Memory,  // a dry run in memory: the device read once, nothing made on the host
};

// What the user gave for a run; nullopt where an option was not given.
struct RunRequest {
    std::filesystem::path device;
    std::filesystem::path package;
    std::filesystem::path registry;  // empty: the device's registry.reg
    std::optional<std::string> installDir;
    std::optional<unsigned> codePage;
    Workspace workspace = Workspace::Device;
    SetupDllOptions setupDll;  // which code answers the hooks
};

inline constexpr unsigned kDefaultCodePage = 1252;

// The install's options for the device profile describes (its device.json):
// the code page and the installation folder given, else the device's, else
// the defaults (1252; the package's own folder). Opening the package is the
// caller's to set.
InstallOptions PlanInstall(const RunRequest& request, const DeviceProfile& profile);

// The folder and code page a move list is read for (check, explain): as
// given, else the defaults. Throws InputError for a bad one.
struct ListPlan {
    std::u16string installDir;
    unsigned codePage = kDefaultCodePage;
};
ListPlan PlanList(const std::optional<std::string>& installDir, const std::optional<unsigned>& codePage);

}  // namespace sim
