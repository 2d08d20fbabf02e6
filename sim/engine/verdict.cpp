// verdict.cpp - a run's end read once: status, exit code, SARIF rule.
#include "sim/engine/verdict.h"

#include "sim/engine/errors.h"
#include "sim/engine/install.h"

#include <algorithm>

namespace sim {

// Reduces a run to one status with an exit code and message, and a finding to a rule id. A
// finished call goes through VerdictOf, which leans on ShownStatus for what the device displayed;
// an exception goes through VerdictOfFailure, and a fleet folds its devices' statuses into one
// exit code. The rule functions return ids that have to exist in the SarifRules table, so the two
// are changed together. Nothing here alters state beyond building that table on first use.
std::string_view StatusName(Status status)
{
    switch (status) {
    case Status::Finished: return "finished";
    case Status::Failed: return "failed";
    case Status::Canceled: return "canceled";
    case Status::NoMessage: return "no-message";
    case Status::InitCancelled: return "init-cancelled";
    case Status::NoSetupDll: return "no-setup-dll";
    case Status::SetupDllFailed: return "setup-dll-failed";
    case Status::Refused: return "refused";
    case Status::BadInput: return "bad-input";
    case Status::HostFailure: return "host-failure";
    case Status::Crashed: return "crashed";
    }
    return "bad-input";
}

// The first matching test wins, so the order matters. A failed setup DLL outranks whatever boxes
// were shown before it failed, and a run without a setup DLL is reported as such before its
// missing boxes could read as NoMessage.
Status ShownStatus(const InstallOutcome& outcome)
{
    if (!outcome.setupDllFailure.empty())
        return Status::SetupDllFailed;
    if (outcome.setupDll.kind == SetupDllPlan::Kind::None)
        return Status::NoSetupDll;
    if (!outcome.ran)
        return Status::InitCancelled;
    if (outcome.boxes.empty())
        return Status::NoMessage;
    // Only the last box counts, and the emptiness test above makes back() valid. An earlier box
    // has no say in the status.
    std::string text = device::ToUtf8(outcome.boxes.back().text);
    // rfind with position 0 tests for a prefix, so text after "Setup finished." does not matter.
    // Any wording that matches neither prefix counts as Failed, which ties these literals to the
    // module's messages.
    if (text.rfind("Setup finished.", 0) == 0)
        return Status::Finished;
    if (text.rfind("Setup has been canceled.", 0) == 0)
        return Status::Canceled;
    return Status::Failed;
}

Verdict VerdictOf(const InstallOutcome& outcome)
{
    // A host failure is tested first because the outcome is then incomplete, and its boxes could
    // pass for a result of the device.
    if (!outcome.hostFailure.empty())
        return {Status::HostFailure, kExitHost, "the host failed: " + outcome.hostFailure};
    Status shown = ShownStatus(outcome);
    // Finished alone exits with kExitOk. A cancelled run or a cabinet with no setup DLL gives
    // kExitOther, and the status tells them apart.
    return {shown, shown == Status::Finished ? kExitOk : kExitOther, ""};
}

// The type of the exception decides. A new failure class that needs its own status has to be
// tested above the last return, or it is reported as bad input. A refusal shares kExitInput with
// bad input but keeps its text without a prefix.
Verdict VerdictOfFailure(const std::exception& failure)
{
    if (dynamic_cast<const DeviceRefusal*>(&failure))
        return {Status::Refused, kExitInput, failure.what()};
    if (dynamic_cast<const HostFailure*>(&failure))
        return {Status::HostFailure, kExitHost, std::string("the host failed: ") + failure.what()};
    // InputError, and any other failure before the run
    return {Status::BadInput, kExitInput, std::string("bad input: ") + failure.what()};
}

// Shares kExitHost with a host failure, so only the status separates the two.
Verdict CrashVerdict(const std::string& how) { return {Status::Crashed, kExitHost, how}; }

// One device that did not finish is enough for kExitOther: Finished, Finished, NoMessage gives it.
// An empty list gives kExitOk, since all_of holds for an empty range.
int FleetExitCode(const std::vector<Status>& statuses)
{
    bool all = std::all_of(statuses.begin(), statuses.end(), [](Status s) { return s == Status::Finished; });
    return all ? kExitOk : kExitOther;
}

// Each entry is an id, a short name, a title and a longer help text, filled by position. The ids
// are not in numeric order (ZS0050 comes before ZS0040), so find a rule by its id and not by its
// place. The table is built once and handed out by reference, which stays valid for the rest of
// the program.
const std::vector<SarifRule>& SarifRules()
{
    static const std::vector<SarifRule> rules = {
        {"ZS0001", "line-with-nul-byte", "A line holds a NUL byte",
         "The device reads a move list line up to a NUL byte and refuses the line: the pass stops there. Save the "
         "list in the device's code page, not as UTF-16, and remove the NUL."},
        {"ZS0002", "line-too-long", "A line is longer than the device reads",
         "A line of more than 260 bytes is refused and the pass stops there. Shorten the name."},
        {"ZS0003", "line-without-name", "A line has no name",
         "A line needs a code, a separator and a name: with fewer than three characters the pass refuses it and "
         "stops."},
        {"ZS0004", "rooted-name", "A name starts with a separator",
         "Names are relative to their folder (or to Software\\Apps for T): a name that starts with \\ or / is "
         "refused and the pass stops there."},
        {"ZS0005", "name-steps-up", "A name steps up with '..'",
         "A file name may not leave its folder: a '..' component is refused and the pass stops there."},
        {"ZS0006", "path-too-long", "A path or key is longer than the device allows",
         "The folder and the name together must fit in 259 characters: a longer path or key is refused and the pass "
         "stops there."},
        {"ZS0010", "pass-stops", "The pass stops at this line",
         "A platform call made for this line fails on the device, so the pass stops here: the lines before stay "
         "done, the lines after never run, and the device shows \"Setup failed.\". The message says which call "
         "fails and why."},
        {"ZS0020", "list-error", "The line does not do what it seems to",
         "The device carries the line out otherwise than it reads, or not at all. The message says what the device "
         "does and how to write the line."},
        {"ZS0021", "list-warning", "The line works, with a surprise",
         "The device carries the line out, but not quite as it reads, or the list is saved in a way some tools "
         "read otherwise. The message says what the device does."},
        {"ZS0030", "cabinet-error", "The cabinet cannot install as made",
         "The cabinet's control file, move list or setup DLL holds a mistake the device's installer or the setup "
         "DLL trips over. The message names the member and the entry."},
        {"ZS0031", "cabinet-warning", "The cabinet installs, with a surprise",
         "The cabinet installs, but something in it is not as the device expects. The message names the member "
         "and the entry."},
        {"ZS0050", "inf-error", "The .inf cannot make its cabinet",
         "The information file holds a mistake that stops a cabinet being made from it: a section or key that is "
         "missing, a string never defined, a source that cannot be read, a flag the format does not have. The "
         "message names what is wrong at the line."},
        {"ZS0051", "inf-warning", "The .inf makes its cabinet, with a surprise",
         "The cabinet can be made, but something in the information file is not read as it seems, or another tool "
         "is known to read it otherwise. The message says what setupsim makes of it."},
        {"ZS0040", "devices-stop-here", "The pass stops at this line on some devices",
         "setupsim fleet ran the package on every device image: on the devices the message names, the pass stops "
         "at this line and the device shows the message given. The cause depends on the device (its code page, "
         "its folders, what an older version left)."},
        {"ZS0041", "device-refused", "A device cannot take the package",
         "On the devices the message names, the package is refused before anything is placed (another processor, "
         "an older Windows CE) or the device image cannot be read."},
    };
    return rules;
}

std::string_view RuleOf(const listcheck::Diagnostic& finding, const listcheck::LineReport* line)
{
    using listcheck::Refusal;
    // Severity is settled first, so a warning stays ZS0021 even on a line where the pass stops.
    if (finding.severity == listcheck::Severity::Warning)
        return "ZS0021";
    // A finding may come without a line, hence the null test; such an error ends as ZS0020, as
    // does an error on a line that does not stop the pass.
    if (line && line->stops) {
        switch (line->refusal) {
        case Refusal::NulByte: return "ZS0001";
        case Refusal::TooLong: return "ZS0002";
        case Refusal::NoName: return "ZS0003";
        case Refusal::Rooted: return "ZS0004";
        case Refusal::ParentStep: return "ZS0005";
        case Refusal::PathTooLong: return "ZS0006";
        // The line stops though its text was not refused, which leaves a failing platform call as
        // the cause. For example, an error on a stopping line gives ZS0002 for TooLong but ZS0010
        // for None.
        case Refusal::None: return "ZS0010";
        }
    }
    return "ZS0020";
}

// The flag picks the error or the warning rule of the pair; the ids are literals, so the returned
// view does not dangle.
std::string_view CabinetRule(bool error) { return error ? "ZS0030" : "ZS0031"; }

std::string_view InfRule(bool error) { return error ? "ZS0050" : "ZS0051"; }

}  // namespace sim
