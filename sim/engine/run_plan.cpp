// run_plan.cpp - the precedence of what the user gave, written once.
#include "sim/engine/run_plan.h"

#include "sim/engine/install.h"

namespace sim {

InstallOptions PlanInstall(const RunRequest& request, const DeviceProfile& profile)
{
    InstallOptions options;
    options.device = request.device;
    options.package = request.package;
    options.registry = request.registry;
    options.workspace = request.workspace;
    options.setupDll = request.setupDll;
    options.profile = profile;
    // device.json describes the device; an option given says otherwise for this run.
    options.codePage = request.codePage.value_or(profile.codePage.value_or(kDefaultCodePage));
    options.installDir = request.installDir ? request.installDir : profile.installDir;
    return options;
}

ListPlan PlanList(const std::optional<std::string>& installDir, const std::optional<unsigned>& codePage)
{
    ListPlan plan;
    plan.codePage = codePage.value_or(kDefaultCodePage);
    CheckCodePage(plan.codePage);
    std::string folder = installDir.value_or(kDefaultInstallDir);
    CheckInstallDir(folder);
    plan.installDir = device::FromUtf8(folder);
    return plan;
}

}  // namespace sim
