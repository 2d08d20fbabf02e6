// setup_dll.cpp - choosing the code that answers the hooks, and starting it.
//
//   PlanSetupDll    the option and the package's DLL against what runs here
//   StartSetupDll   the host module by path; the shipped DLL through the
//                   bridge, one loader a process kept between runs
#include "sim/engine/setup_dll.h"

#include "ce/bridge/device_dll.h"
#include "ce/bridge/sandbox.h"
#include "ce/bridge/served.h"
#include "ce/pe.h"
#include "sim/engine/errors.h"
#include "sim/engine/install.h"

#include <memory>
#include <unistd.h>

namespace sim {
namespace {

using Kind = SetupDllPlan::Kind;

// Turns the hook option and the package's DLL bytes into a plan, and a plan into three callable
// hooks. Planning only reads the PE headers and this machine's abilities; starting loads the host
// module or goes through a loader kept in process-wide static state. The plan's view of the DLL's
// bytes belongs to the package, so the package must stay alive until the plan has been started.
// Trouble found before a hook runs surfaces as InputError, while a bridge error inside a hook
// becomes SetupDllFailure.
SetupDllPlan HostModule(const SetupDllOptions& options, const PackageSetupDll& dll, std::string why)
{
    SetupDllPlan plan;
    plan.kind = Kind::HostModule;
    plan.member = dll.member;
    plan.hostModule = options.hostModule;
    plan.why = std::move(why);
    return plan;
}

// Pads a one-digit minor version to two digits: 4 and 0 give "4.00", 5 and 1 give "5.01", 4 and 20
// give "4.20".
std::string Version(const ce::PeFacts& pe)
{
    return std::to_string(pe.subsystemMajor) + "." + (pe.subsystemMinor < 10 ? "0" : "") +
           std::to_string(pe.subsystemMinor);
}

// Why the shipped DLL cannot run here, "" when it can.
std::string CannotRunHere(const ce::PeFacts& pe)
{
    // The subsystem is tested before the machine, since an i386 desktop DLL would pass the machine
    // test. Each reason is worded to follow "<member> is " in the caller's messages.
    if (pe.subsystem != ce::kSubsystemWindowsCeGui)
        return "a desktop DLL (machine " + ce::MachineName(pe.machine) + ", subsystem " + std::to_string(pe.subsystem) +
               "), which a device does not load";
    if (!ce::RuntimeFor(pe.machine))
        return "a Windows CE DLL for " + ce::MachineName(pe.machine) + ", which the loader does not run (it runs ARM, "
               "ARM Thumb and i386)";
    if (std::string why = ce::CannotRunHere(pe.machine, {}); !why.empty())
        return "a Windows CE DLL for " + ce::MachineName(pe.machine) + " that cannot run here: " + why;
    return "";
}

// The DLL this process last ran, kept for the next run of the same bytes: a
// fleet's worker starts its loader once. A process forked from the one that
// started it has no claim on it.
struct Kept {
    // No process has the id -1, so the first call takes the reset branch in DeviceDllFor with no
    // DLL to disown.
    pid_t owner = -1;
    std::string bytes;
    std::shared_ptr<ce::DeviceDll> dll;
};
Kept& TheKept()
{
    static Kept kept;
    return kept;
}

// Returns the kept loader when the bytes match, else starts a new one and keeps that. Modules
// started from the same bytes therefore share one DeviceDll, and a later start refreshes it under
// the earlier module.
std::shared_ptr<ce::DeviceDll> DeviceDllFor(const SetupDllPlan& plan)
{
    Kept& kept = TheKept();
    // After a fork the child inherits a copy of the static with the parent's id: process 101 finds
    // owner 100, disowns the loader and begins with an empty record.
    if (kept.owner != getpid()) {
        if (kept.dll)
            kept.dll->Disown();  // the parent's loader: left to it, never ended here
        kept = Kept{};
    }
    ce::DeviceDllOptions options;
    options.hookLimit = plan.hookLimit;
    try {
        if (kept.dll && kept.bytes == plan.bytes) {
            kept.dll->Refresh();
            return kept.dll;
        }
        // The old DLL is let go before the new one loads; it lives on only if a SetupModule still
        // holds it. The owner and bytes are recorded after Load succeeds, so they describe a
        // loader that exists.
        kept.dll.reset();
        kept.dll = ce::DeviceDll::Load(std::string(plan.bytes), plan.member, options);
        kept.owner = getpid();
        kept.bytes.assign(plan.bytes);
        return kept.dll;
    } catch (const ce::DeviceDllError& e) {
        // Clearing the record also covers a failed Refresh: the next run loads afresh instead of
        // reusing that loader.
        kept = Kept{};
        throw InputError(e.what());
    }
}

}  // namespace

// The match is exact and case-sensitive: "Auto" gives nullopt.
std::optional<HookChoice> HookChoiceFromName(std::string_view name)
{
    if (name == "auto")
        return HookChoice::Auto;
    if (name == "shipped")
        return HookChoice::Shipped;
    if (name == "host")
        return HookChoice::Host;
    return std::nullopt;
}

std::string_view HookChoiceName(HookChoice choice)
{
    switch (choice) {
    case HookChoice::Shipped: return "shipped";
    case HookChoice::Host: return "host";
    case HookChoice::Auto: break;
    }
    return "auto";
}

SetupDllPlan PlanSetupDll(const SetupDllOptions& options, const PackageSetupDll& dll)
{
    using Package = PackageSetupDll::Kind;
    // The order of these tests is the precedence. Both host choices return before the DLL's bytes
    // are read, so a broken DLL does not stop them. With "shipped" a given module is passed over
    // and the package's DLL is examined.
    if (options.hostModuleGiven && options.choice != HookChoice::Shipped)
        return HostModule(options, dll, "--module given");
    if (options.choice == HookChoice::Host)
        return HostModule(options, dll, "--hooks host");
    if (dll.kind == Package::HostModule) {
        if (options.choice == HookChoice::Shipped)
            throw InputError("--hooks shipped: the package carries no setup DLL of its own (a package folder's module "
                             "is the host module)");
        return HostModule(options, dll, "the package carries no setup DLL of its own");
    }
    if (dll.kind == Package::None) {
        if (options.choice == HookChoice::Shipped)
            throw InputError("--hooks shipped: the cabinet holds no .999 setup DLL");
        SetupDllPlan plan;
        plan.kind = Kind::None;
        plan.why = "the cabinet holds no .999 setup DLL: the device's installer runs no hooks";
        return plan;
    }
    ce::PeFacts pe;
    try {
        pe = ce::ReadPe(dll.bytes);
    } catch (const ce::NotPe& e) {
        // This is refused under auto too, with no fall back to the host module, unlike a sound DLL
        // that merely cannot run on this machine.
        throw InputError(dll.member + ": the setup DLL is not a PE file: " + e.what() +
                         ": the device's installer cannot load it");
    }
    if (std::string why = CannotRunHere(pe); !why.empty()) {
        if (options.choice == HookChoice::Shipped)
            throw InputError("--hooks shipped: " + dll.member + " is " + why);
        return HostModule(options, dll, dll.member + " is " + why);
    }
    // Checked after the machine tests, so a DLL that auto hands to the host module is not held to
    // the bridge's imports.
    std::vector<std::string> unserved = ce::UnservedImports(pe);
    if (!unserved.empty())
        throw InputError(dll.member + ": the setup DLL imports what the bridge does not serve: " +
                         ce::UnservedText(unserved));
    SetupDllPlan plan;
    plan.kind = Kind::Shipped;
    plan.member = dll.member;
    plan.machine = ce::MachineName(pe.machine);
    std::optional<ce::DeviceRuntime> runtime = ce::RuntimeFor(pe.machine);
    // RuntimeFor can be dereferenced here because CannotRunHere returned "" only after finding a
    // runtime for the same machine.
    plan.runsAs = "Windows CE " + Version(pe) + ", " + runtime->processor + " under " + runtime->qemu + " -cpu " +
                  runtime->cpu + " in the sandbox";
    plan.bytes = dll.bytes;
    plan.hookLimit = options.hookLimit;
    return plan;
}

// A None plan yields a module with no hook set, so callers must expect that.
SetupModule StartSetupDll(const SetupDllPlan& plan)
{
    if (plan.kind == Kind::None)
        return {};
    if (plan.kind == Kind::HostModule) {
        SetupModule module = LoadSetupModuleOrThrow(plan.hostModule);
        module.runsAs = "the host module " + plan.hostModule.string();
        return module;
    }
    std::shared_ptr<ce::DeviceDll> dll = DeviceDllFor(plan);
    // A hook that ends badly is the device's failure, not the host's.
    auto guarded = [](auto&& hook) {
        try {
            return hook();
        } catch (const ce::DeviceDllError& e) {
            throw SetupDllFailure(e.what());
        }
    };
    SetupModule module;
    // Each hook captures its own shared pointer, which keeps the DLL alive after the kept record
    // moves on to another one.
    module.installInit = [dll, guarded](HWND parent, BOOL first, BOOL previously, LPCWSTR dir) {
        return guarded([&] { return dll->InstallInit(parent, first, previously, dir); });
    };
    module.installExit = [dll, guarded](HWND parent, LPCWSTR dir, WORD a, WORD b, WORD c, WORD d, WORD e) {
        return guarded([&] { return dll->InstallExit(parent, dir, a, b, c, d, e); });
    };
    module.uninstallInit = [dll, guarded](HWND parent, LPCWSTR dir) {
        return guarded([&] { return dll->UninstallInit(parent, dir); });
    };
    module.runsAs = dll->Describe();
    return module;
}

std::string SetupDllLine(const SetupDllPlan& plan)
{
    // The host module's line names a DLL it stands in for only when the package has one; a package
    // folder leaves member empty and that clause is dropped.
    switch (plan.kind) {
    case Kind::Shipped:
        return "the package's own setup DLL " + plan.member + " (" + plan.machine + "), run as it ships: " + plan.runsAs;
    case Kind::HostModule:
        return "the host module " + plan.hostModule.string() +
               (plan.member.empty() ? "" : ", standing in for " + plan.member) + ": " + plan.why;
    case Kind::None:
        return "no setup DLL: " + plan.why;
    }
    return "";
}

}  // namespace sim
