// inf_check.h - what `setupsim check APP.inf` says: the .inf's own
// findings at their lines, then, when it has no errors of its own, what
// reading and checking the cabinet it makes says (placement, the move list
// against the files of the installation folder, the setup DLL), each at the
// line of the entry that made it, and the move list's findings at the lines
// of its source file.
#pragma once

#include "sim/cab/cabcheck.h"
#include "sim/cab/cabinet.h"
#include "sim/inf/inf_plan.h"

#include <optional>

namespace inf {

struct InfCheck {
    InfPlan plan;                          // its findings are the check's, in order
    std::optional<cab::Cabinet> cabinet;   // the cabinet made in memory, when it could be read
    std::optional<cab::CabCheck> check;    // and what checking it said
};

InfCheck CheckInf(InfPlan plan, unsigned codePage);

// Where in the .inf the entry a cabinet's reader or checker names comes from
// ("ZENTROVA.000: FILES id 3"); {} for the file as a whole.
Location OriginOf(const InfPlan& plan, const std::string& where);

}  // namespace inf
