// explainer.h - why a pass ended, in plain words, for the diagnosis.
#pragma once

#include "sim/engine/pass_report.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A pass that could not open the list.
std::string ExplainOpen(const DiagnosisContext& context, const PassReport& pass, DWORD error);
// A pass read to its end: how it ended, its failing call or refused line
// explained, the stop line's status and summary set.
void FinishPass(const DiagnosisContext& context, PassReport& pass, bool closed,
                const std::optional<std::pair<size_t, device::CallRecord>>& lastRead,
                const std::vector<std::pair<size_t, device::CallRecord>>& lineCalls);
// The list's line by number, when the context has it.
const listcheck::LineReport* LineOfContext(const DiagnosisContext& context, int line);
// "2, ERROR_FILE_NOT_FOUND"
std::string ErrorNumberText(DWORD error);

}  // namespace sim
