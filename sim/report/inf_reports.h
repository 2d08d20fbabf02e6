// inf_reports.h - what setupsim prints of an .inf and of an unpacked
// cabinet: check's findings and summary, pack's and unpack's reports; text
// for people, a JSON document each, and check's findings as SARIF.
#pragma once

#include "sim/inf/inf_check.h"
#include "sim/inf/inf_file.h"
#include "sim/report/report.h"
#include "sim/report/sarif.h"

#include <string>

namespace sim {

// "APP.inf:12:5: error: message", or the move list's own file and line.
std::string FormatInfFinding(const std::string& file, const inf::Finding& finding);

std::string InfCheckText(const std::string& file, const inf::InfCheck& check, const Paint& paint);
Json InfCheckJson(const std::string& file, const inf::InfCheck& check, int exitCode);
// Each finding under its rule (sim/engine/verdict.h): the .inf's own, the
// cabinet's at the .inf's line, the move list's at its own.
SarifLog InfSarif(const std::string& file, const inf::InfCheck& check);

std::string InfPackText(const inf::InfPackCommand& command, const inf::InfPackOutcome& outcome, const Paint& paint);
Json InfPackJson(const inf::InfPackCommand& command, const inf::InfPackOutcome& outcome, int exitCode);

std::string UnpackText(const std::string& cabinet, const inf::UnpackOutcome& outcome, const Paint& paint);
Json UnpackJson(const std::string& cabinet, const inf::UnpackOutcome& outcome, int exitCode);

}  // namespace sim
