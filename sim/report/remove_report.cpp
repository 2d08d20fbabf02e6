// remove_report.cpp - remove's report and document.
#include "sim/report/shared.h"

namespace sim {

using json = Json;

std::string RemoveText(const RemoveOptions& options, const RemoveOutcome& outcome, const Paint& paint)
{
    std::string out = paint.Bold("setupsim remove") + ": " + options.installDir + " on " + options.device.string() +
                      (options.dryRun ? paint.Yellow("  (dry run: the device is left as it was)") : "") + "\n";
    out += "Uninstall_Init answered " + std::to_string(outcome.answer);
    // An answer other than 0 is a refusal and ends the report here, before the folder or the dry
    // run is considered.
    if (outcome.answer != 0)
        return out + ": " + paint.Red("the module refuses the removal") +
               "; the installer cancels it and nothing on the device changed\n";
    out += ": " + paint.Green("the module allows the removal") + "\n";
    // Tested before the dry run, so a dry run on a device without the folder says there is nothing
    // to remove rather than what would go.
    if (!outcome.folderExisted)
        return out + "the installation folder " + options.installDir + " does not exist on the device; nothing to remove\n";
    if (options.dryRun)
        return out + "the installer would remove " + options.installDir + " with everything in it\n";
    out += "the installer removed " + options.installDir + ":\n";
    // sizeBefore is the size to show, since a removed file has none afterwards. Only a real run
    // gets as far as this list.
    for (const FileChange& change : outcome.files)
        out += paint.Red("  - " + change.path) + "  " + Bytes(change.sizeBefore) + "\n";
    return out;
}

json RemoveJson(const RemoveOptions& options, const RemoveOutcome& outcome, int exitCode)
{
    json removed = json::array();
    // The files go into filesRemoved whatever the outcome, dry run included, so a reader needs
    // dryRun, refused and removed to know what the list means.
    for (const FileChange& change : outcome.files)
        removed.push_back({{"path", change.path}, {"size", change.sizeBefore}});
    return {{"command", "remove"},
            {"dryRun", options.dryRun},
            {"device", options.device.string()},
            {"module", options.module.string()},
            {"installDir", options.installDir},
            {"uninstallInit", outcome.answer},
            {"refused", outcome.answer != 0},
            {"folderExisted", outcome.folderExisted},
            {"removed", outcome.removed},
            {"filesRemoved", removed},
            {"exitCode", exitCode}};
}

}  // namespace sim
