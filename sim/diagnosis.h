// diagnosis.h - what really happened in a run of Install_Exit, read from
// the platform calls the module made.
//
// The user sees one message whatever went wrong; the trace of the
// stand-in's calls tells the rest. Each CreateFileW opens a pass, each
// ReadFile that returns bytes reads one line, CloseHandle finishes the pass.
// The lines themselves come from the checker's table of the same list, so
// a stop is told with its line, its entry and the failing call or the rule
// that refused it.
#pragma once

#include "coredll/host/device.h"
#include "sim/check/listcheck.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

enum class LineStatus { Done, Failed, Refused };

struct LineRun {
    int line = 0;
    LineStatus status = LineStatus::Done;
    std::string summary;        // "moved to \Windows\APP.DLL", "no such key"...
    std::vector<size_t> calls;  // into the trace
};

enum class PassEnd { Completed, OpenFailed, ReadFailed, EntryFailed, EntryRefused, Unfinished };

struct PassReport {
    int number = 0;
    PassEnd end = PassEnd::Unfinished;
    std::vector<LineRun> lines;
    int stopLine = 0;                   // the line at which the pass stopped, 0 if none
    std::optional<size_t> failedCall;   // into the trace
    DWORD error = 0;
    std::string explanation;            // "3, ERROR_PATH_NOT_FOUND: the folder ... does not exist"
    int result = 0;                     // MOVELIST_DONE, _FAILED or _NO_PATH
};

struct Diagnosis {
    std::vector<PassReport> passes;
    bool repeated = false;  // the exit step ran the pass a second time
};

struct DiagnosisContext {
    const listcheck::CheckResult* list = nullptr;  // the list as placed on the device
    std::set<std::u16string> packageFiles;         // relative to the installation folder
    std::u16string listPath = u"\\Windows\\InWcopy.ini";
};

// Reads the trace of one Install_Exit. Call it while the device's root is
// still set: a missing folder is looked up there.
Diagnosis Diagnose(const std::vector<device::CallRecord>& trace, const DiagnosisContext& context);

std::string_view PassEndName(PassEnd end);
std::string_view PassResultName(int result);  // "MOVELIST_DONE"...
std::string FormatCall(const device::CallRecord& call);  // CopyFileW("a", "b", FALSE) = FALSE, 3 ERROR_PATH_NOT_FOUND

}  // namespace sim
