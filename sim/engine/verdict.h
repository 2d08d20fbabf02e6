// verdict.h - what a run's end means, in one place: its status, its exit
// code, its reason in a line, and the SARIF rule a finding of it comes
// under. The install command, the fleet and every report present verdicts
// made here; none holds a rule of its own.
//
//   exit codes     0 finished or no error, 1 any other answer, 2 bad input
//                  (nothing changed), 3 the host failed or a report was lost
//   Status         how one device's run ended
//   VerdictOf      the verdict of a run that ended, or of one that failed
//   rules          the SARIF rules: ids, names, help; which rule a finding
//                  of the checker, of a cabinet, or of a fleet comes under
#pragma once

#include "sim/check/listcheck.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct InstallOutcome;

inline constexpr int kExitOk = 0;
inline constexpr int kExitOther = 1;  // the device showed another message, or check found errors
inline constexpr int kExitInput = 2;  // bad input or usage: nothing changed
inline constexpr int kExitHost = 3;   // the host failed after the device began to change, or a report was not written

enum class Status {
    Finished,        // the last box said "Setup finished."
    Failed,          // another message
    Canceled,        // "Setup has been canceled."
    NoMessage,       // no box at all
    InitCancelled,   // Install_Init answered other than 0: nothing placed
    NoSetupDll,      // a cabinet without a .999: placed, no hook called
    SetupDllFailed,  // the package's own setup DLL crashed or passed a limit of its sandbox
    Refused,         // the package is not made for the device: nothing placed
    BadInput,        // the device or the package cannot be read: nothing placed
    HostFailure,     // the host failed after the device began to change
    Crashed,         // the run ended its process before it answered (a fleet's worker)
};
inline constexpr Status kLastStatus = Status::Crashed;
std::string_view StatusName(Status status);  // "finished", "setup-dll-failed", ...

struct Verdict {
    Status status = Status::BadInput;
    int exitCode = kExitInput;
    std::string reason;  // a failure's, in a line: "bad input: ...", "the host failed: ..."
};

// What the device showed at the run's end, whatever the host did after.
Status ShownStatus(const InstallOutcome& outcome);
// A run that ended with an outcome: a host failure first, then what it showed.
Verdict VerdictOf(const InstallOutcome& outcome);
// A run that ended with an exception before its outcome (bad input, a
// refusal, the host's failure); its reason is the exception's message.
Verdict VerdictOfFailure(const std::exception& failure);
// A run whose process ended before it answered.
Verdict CrashVerdict(const std::string& how);
// The exit code of a fleet: 0 when every device finished.
int FleetExitCode(const std::vector<Status>& statuses);

// ---- SARIF rules ----
struct SarifRule {
    std::string_view id;
    std::string_view name;
    std::string_view shortText;
    std::string_view help;
};

// The rules setupsim's findings come under.
const std::vector<SarifRule>& SarifRules();

// A move list's finding: the rule its line makes it (line: the checker's
// reading of the finding's line, null when not at hand).
std::string_view RuleOf(const listcheck::Diagnostic& finding, const listcheck::LineReport* line);
// A finding of a cabinet's check: an error or a warning.
std::string_view CabinetRule(bool error);
// A finding of an .inf's own: an error (no cabinet is made) or a warning.
std::string_view InfRule(bool error);
// A fleet's: a line where the pass stops on some devices, or devices that
// cannot take the package.
inline constexpr std::string_view kRuleDevicesStopHere = "ZS0040";
inline constexpr std::string_view kRuleDeviceRefused = "ZS0041";

}  // namespace sim
