// cabcheck.h - what a cabinet will do on a device and every way it can fail
// there, before it ships: the container, the move list it carries (checked
// as `setupsim check LIST --package` does) and the setup DLL.
//
// A cabinet that cannot be read at all never gets here: OpenCabinet refuses
// it (bad input). What the checker finds is reported as
// "CABINET:MEMBER[: ENTRY]: error|warning: message", and the move list's own
// findings as "CABINET:MEMBER:LINE:COLUMN: ...".
#pragma once

#include "sim/cab/cabinet.h"
#include "sim/check/listcheck.h"

#include <optional>
#include <string>
#include <vector>

namespace cab {

inline constexpr size_t kMaxAppNameChars = 40;

struct CabDiagnostic {
    std::string where;  // "ZENTROVA.000: FILES id 3", or "ZENTROVA.004:2:1" for a list line
    listcheck::Severity severity = listcheck::Severity::Error;
    std::string message;
};

struct CabCheck {
    std::vector<CabDiagnostic> diagnostics;
    std::string listMember;                      // the InWcopy.ini member, if exactly one
    std::optional<listcheck::CheckResult> list;  // its check
    std::string setupDll;                        // what the .999 is, in words; empty when it is no PE file
    size_t errors = 0;
    size_t warnings = 0;
};

CabCheck CheckCabinet(const Cabinet& cabinet, unsigned codePage);

std::string FormatCabDiagnostic(const std::string& file, const CabDiagnostic& d);

// Architecture names pack accepts, and the name of a number ("StrongARM").
std::optional<uint32_t> ArchitectureFromName(std::string_view name);
// A processor as device.json names one: a name pack accepts, or a number.
std::optional<uint32_t> ProcessorNumber(std::string_view named);
std::string ArchitectureName(uint32_t architecture);
std::string ArchitectureNames();  // the names pack accepts, for its help

}  // namespace cab
