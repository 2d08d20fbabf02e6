// setup_dll.h - which code answers the hooks in a run: the setup DLL the
// package ships, run as it is (a Windows CE DLL for ARM or x86, under the
// project's loader in the sandbox), the host build of the module standing
// in for it, or nothing, for a package whose installer runs no hooks.
//
//   PlanSetupDll    the choice, from the option, the package's setup DLL
//                   and what this machine can run; nothing is started
//   StartSetupDll   the plan's hooks: the host module loaded, or the shipped
//                   DLL's loader started (kept for the next run of the same
//                   DLL in this process, with a fresh image of its data)
#pragma once

#include "ce/bridge/device_dll.h"
#include "sim/engine/hooks.h"
#include "sim/engine/package.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// --hooks: auto runs the package's own setup DLL wherever it can run, the
// host module where it cannot; shipped insists on the package's own;
// host runs the host module always.
enum class HookChoice { Auto, Shipped, Host };
std::optional<HookChoice> HookChoiceFromName(std::string_view name);
std::string_view HookChoiceName(HookChoice choice);
inline constexpr std::string_view kHookChoiceNames = "auto, shipped, host";

struct SetupDllPlan {
    enum class Kind { Shipped, HostModule, None };
    Kind kind = Kind::HostModule;
    std::string member;   // the package's setup DLL, "" when it carries none
    std::string machine;  // its machine type ("ARM"), for Shipped
    std::string runsAs;   // Shipped: "ARMv4 (StrongARM) under qemu-arm-static -cpu sa1110 in the sandbox"
    std::string why;      // HostModule and None: why, in words
    std::filesystem::path hostModule;  // HostModule
    std::string_view bytes;            // Shipped: held by the package
    std::chrono::milliseconds hookLimit{};
};

struct SetupDllOptions {
    HookChoice choice = HookChoice::Auto;
    std::filesystem::path hostModule;
    bool hostModuleGiven = false;  // --module: the host module, whatever the package carries
    std::chrono::milliseconds hookLimit = ce::kDefaultHookLimit;
};

// Throws InputError where the choice cannot be kept: --hooks shipped with a
// DLL that cannot run here, or a shipped DLL that no device's installer and
// no loader could run (not a PE file, imports the bridge does not serve).
SetupDllPlan PlanSetupDll(const SetupDllOptions& options, const PackageSetupDll& dll);

// Throws InputError when the module cannot be loaded or the DLL's loader
// refuses it (before anything on the device has changed).
SetupModule StartSetupDll(const SetupDllPlan& plan);

// The plan in one line, for reports: "the cabinet's own setup DLL
// ZENTROVA.999 (ARM), run as ARMv4 ...", "the host module ... stands in for
// ZENTROVA.999: ...", "no setup DLL: ...".
std::string SetupDllLine(const SetupDllPlan& plan);

}  // namespace sim
