// listcheck.h - what a move list will do on a device, line by line, and
// every way it can fail or surprise there, before it ships.
//
//   CheckOptions   installation folder, default folder, code page, and
//                  optionally the files the package holds
//   LineReport     one line as the pass reads it: bytes, code, action,
//                  composed source and destination or key, and whether the
//                  pass refuses it by its own rules
//   Diagnostic     FILE:LINE:COLUMN: error|warning: message
//   CheckList      the analysis; pure apart from the text conversion
//   CheckListFile  the same analysis read from a file in pieces, each line
//                  handed to a visitor as it is checked, none of them kept
//   Printable      a device string as every report shows it to people
//
// The lines are numbered as the pass reads them: each read of the pass is
// one line, cut at the first CR LF. A list with LF line ends is therefore
// one long line here, as it is on the device. Columns count bytes of the
// raw line, from 1.
//
// Text conversion uses device::Decode; only a line holding bytes the code
// page does not define goes through the stand-in's MultiByteToWideChar, so
// that its default characters match the device's exactly (that call is then
// counted and traced like any other platform call).
#pragma once

#include "sim/check/list_names.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace listcheck {

inline constexpr std::u16string_view kWindowsFolder = u"\\Windows";
inline constexpr std::u16string_view kSystemFolder = u"\\KD Folder\\System Files";
inline constexpr std::u16string_view kAppsKey = u"Software\\Apps\\";

struct CheckOptions {
    std::u16string installDir{kDefaultInstallDir};
    std::u16string defaultDir{kWindowsFolder};  // for U and unknown codes
    unsigned codePage = 1252;
    // The package's files relative to the installation folder ("SUB\A.DLL"),
    // when known: a move or delete of a file that is not there is reported.
    std::optional<std::set<std::u16string>> packageFiles;
    // How many names of earlier lines (files moved or deleted, keys deleted,
    // files moved into place) the checker remembers to tell a line what an
    // earlier one did to its name. Past it a line still finds a file of the
    // package gone, but no longer which line took it, and a key deleted
    // twice goes untold.
    size_t rememberedNames = static_cast<size_t>(-1);
};

enum class Severity { Error, Warning };

struct Diagnostic {
    int line = 0;    // 1-based, as the pass numbers its reads
    int column = 0;  // 1-based byte within the line
    Severity severity = Severity::Error;
    std::string message;  // UTF-8; says what the device will do
};

enum class Action {
    MoveDefault,  // U and any unknown code: to the default folder
    MoveWindows,  // W
    MoveSystem,   // M
    DeleteKey,    // T
    DeleteFile,   // X
    None,         // the line is refused before its code is looked at
};

// Why the pass refuses a line by its own rules, with no platform call.
enum class Refusal {
    None,
    NulByte,       // a NUL byte before the line's CR LF
    TooLong,       // no CR LF within 262 bytes (or over 260 bytes at the end)
    NoName,        // fewer than three characters after conversion
    Rooted,        // a name that starts with \ or /
    ParentStep,    // a file name with a .. component
    PathTooLong,   // a composed path or key over 259 characters
};

struct LineReport {
    int number = 0;
    size_t offset = 0;         // of the line's first byte in the list
    size_t length = 0;         // bytes before the CR LF (or to the cut)
    bool hasLineEnd = false;   // ended by CR LF
    std::u16string text;       // converted, as the pass holds it
    char16_t code = 0;
    std::u16string name;
    Action action = Action::None;
    std::u16string source;     // installation folder \ name (file codes)
    std::u16string target;     // destination path, or the key under HKLM
    Refusal refusal = Refusal::None;
    bool reached = true;       // no earlier line stops the pass
    bool stops = false;        // the pass stops at this line (an error here)
    std::string stopReason;    // why, when stops
};

struct CheckResult {
    std::vector<Diagnostic> diagnostics;  // in line and column order
    std::vector<LineReport> lines;
    std::optional<int> stopLine;  // the first line at which the pass stops
    bool HasErrors() const;
};

// Analyses a move list. Throws std::invalid_argument for a code page the
// host cannot convert.
CheckResult CheckList(std::string_view bytes, const CheckOptions& options);

// CheckList's findings and lines one at a time: each line's diagnostics
// (in column order) and then the line, whose `reached` is already final.
struct ListVisitor {
    std::function<void(const Diagnostic&)> onDiagnostic;
    std::function<void(const LineReport&)> onLine;
};
struct ListSummary {
    int lines = 0;
    std::optional<int> stopLine;
};
// Checks the list in a file without holding it: memory stays the same
// whatever the list's length, apart from what options.rememberedNames
// allows. Throws std::runtime_error when the file cannot be read and
// std::invalid_argument for a code page the host cannot convert.
ListSummary CheckListFile(const std::string& file, const CheckOptions& options, const ListVisitor& visitor);
// The same over bytes already in memory.
ListSummary CheckListBytes(std::string_view bytes, const CheckOptions& options, const ListVisitor& visitor);

std::string_view ActionName(Action action);     // "move", "delete file"...
// What a line's row says it does: its action, or "refused" where the pass
// refuses the line by its own rules.
std::string_view ActionName(const LineReport& line);
std::string_view RefusalName(Refusal refusal);  // "nul-byte", "too-long"...
std::string FormatDiagnostic(const std::string& file, const Diagnostic& d);

// A device string as people read it, in the diagnostics and in every table
// of lines: UTF-8, with each control character shown as an escape (\n, \r,
// \t, the others \xNN) so that a line's text stays on one line. Messages
// put it in quotes.
std::string Printable(std::u16string_view text);
void AppendPrintable(std::string& out, std::u16string_view text);

}  // namespace listcheck
