// cab_reports.h - what setupsim prints of a cabinet: the check's
// diagnostics and summary, and what pack wrote; text for people and a JSON
// document each.
#pragma once

#include "sim/cab/cab_file.h"
#include "sim/cab/cabcheck.h"
#include "sim/cab/cabinet.h"
#include "sim/report/report.h"

#include <string>

namespace sim {

std::string CabCheckText(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check,
                         const Paint& paint);
Json CabCheckJson(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check, int exitCode);

std::string PackText(const cab::PackCommand& command, const cab::PackOutcome& outcome, const Paint& paint);
Json PackJson(const cab::PackCommand& command, const cab::PackOutcome& outcome, int exitCode);

}  // namespace sim
