// pass_report.h - what a diagnosis says of a run of Install_Exit: each
// pass over the list, the lines it read and how it ended; and what the
// diagnosis reads it with (the list's lines as the checker saw them).
#pragma once

#include "coredll/host/device.h"
#include "sim/check/listcheck.h"

#include <functional>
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
    std::vector<size_t> calls;  // into the trace (the calls' numbers, from 0)
};

enum class PassEnd { Completed, OpenFailed, ReadFailed, EntryFailed, EntryRefused, Unfinished };

struct PassReport {
    int number = 0;
    PassEnd end = PassEnd::Unfinished;
    std::vector<LineRun> lines;         // every line read, or the window of them
    int lineCount = 0;                  // the lines the pass read
    int leftOut = 0;                    // lines read but not kept, just before lines[leftOutAt]
    size_t leftOutAt = 0;
    int stopLine = 0;                   // the line at which the pass stopped, 0 if none
    std::optional<size_t> failedCall;   // into the trace
    std::optional<device::CallRecord> failedCallRecord;
    DWORD error = 0;
    std::string explanation;            // "3, ERROR_PATH_NOT_FOUND: the folder ... does not exist"
    int result = 0;                     // MOVELIST_DONE, _FAILED or _NO_PATH
};

struct Diagnosis {
    std::vector<PassReport> passes;
    bool repeated = false;  // the exit step ran the pass a second time
};

struct DiagnosisContext {
    // The list's line by number (null when not at hand), and a walk over all
    // its lines in order (to find which earlier line took a file when that
    // line was left out of the window).
    std::function<const listcheck::LineReport*(int line)> lineOf;
    std::function<void(const std::function<void(const listcheck::LineReport&)>&)> eachLine;
    std::set<std::u16string> packageFiles;         // relative to the installation folder
    std::u16string listPath = device::FromUtf8(listcheck::kListDevicePath);
};

}  // namespace sim
