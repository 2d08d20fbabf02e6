// diagnosis.h - what really happened in a run of Install_Exit, read from
// the platform calls the module made.
//
// The user sees one message whatever went wrong; the trace of the
// stand-in's calls tells the rest. Each CreateFileW opens a pass, each
// ReadFile that returns bytes reads one line, CloseHandle finishes the pass.
// The lines themselves come from the checker's table of the same list, so
// a stop is told with its line, its entry and the failing call or the rule
// that refused it.
//
// DiagnosisRecorder takes the calls as they happen, so the trace need not
// be kept; with a window it keeps only the first and the last lines of
// each pass (and always the line the pass stopped at), whatever the
// list's length.
#pragma once

#include "coredll/host/device.h"
#include "sim/check/listcheck.h"
#include "sim/engine/pass_report.h"

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// Reads the calls of one Install_Exit, a call at a time. window 0 keeps
// every line; otherwise
// each pass keeps its first `window` lines and its last `window`.
class DiagnosisRecorder {
public:
    explicit DiagnosisRecorder(size_t window = 0) : window_(window) {}
    void Add(const device::CallRecord& call);
    int Passes() const { return static_cast<int>(passes_.size()); }
    // The numbers of the lines a pass (from 1) kept, in order.
    std::vector<int> KeptLines(int pass) const;
    // The line numbers the finished diagnosis will look up.
    std::set<int> LinesWanted() const;
    // Reads the pass's summaries and explanations against the list; call it
    // once, after the last call, while the device's root is still set.
    Diagnosis Finish(const DiagnosisContext& context);

    // What a line's calls did, all a summary needs.
    struct Effect {
        bool copy = false, copyFailed = false;
        bool remove = false, removeFailed = false;
        bool key = false, keyFailed = false;
        DWORD removeError = 0, keyError = 0;
        // As a record of fixed size, for a spool, and back.
        static constexpr size_t kBytes = 14;
        std::array<char, kBytes> Bytes() const;
        static Effect FromBytes(const std::array<char, kBytes>& bytes);
    };
    // Every line's effect as its pass moves past it, in the order the
    // passes read the lines: for a report that writes every line of a run
    // the window leaves out (LineSummary makes its summary).
    void OnEachLine(std::function<void(const Effect&)> eachLine) { eachLine_ = std::move(eachLine); }

private:
    struct OpenPass {
        PassReport report;
        std::vector<Effect> headEffects;
        std::deque<LineRun> tail;
        std::deque<Effect> tailEffects;
        bool lineOpen = false;
        LineRun line;  // the line being read
        Effect effect;
        std::vector<std::pair<size_t, device::CallRecord>> lineCalls;  // its calls
        std::optional<std::pair<size_t, device::CallRecord>> lastRead;
        bool closed = false;
    };
    void CloseLine(OpenPass& pass);
    size_t window_;
    std::function<void(const Effect&)> eachLine_;
    size_t next_ = 0;  // the next call's number
    std::vector<OpenPass> passes_;
};

// What a line that its pass carried out did ("moved to \Windows\APP.DLL"),
// from its effect and its reading in the list (null when not at hand).
std::string LineSummary(const DiagnosisRecorder::Effect& effect, const listcheck::LineReport* line);

std::string_view PassEndName(PassEnd end);
std::string_view PassResultName(int result);  // "MOVELIST_DONE"...
std::string FormatCall(const device::CallRecord& call);  // CopyFileW("a", "b", FALSE) = FALSE, 3 ERROR_PATH_NOT_FOUND

}  // namespace sim
