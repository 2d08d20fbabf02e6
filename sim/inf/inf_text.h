// inf_text.h - an information file (.inf) read as text: its sections, their
// entries and each entry's fields, with the line and column each starts at.
//
//   Findings      the diagnostics of one reading, each at its place
//   DecodeInf     the file's bytes as text: UTF-8 (with or without its
//                 byte-order mark), UTF-16LE with its mark, or else ANSI text
//                 in the code page given, as the platform's documentation
//                 of the CAB Wizard asks (UTF-8 for characters beyond ASCII)
//   ReadInfText   lines (CR LF, LF or CR) joined where one ends in a
//                 backslash outside quotes, ';' comments dropped, "[name]"
//                 headers, entries "key = field, field" or "field, field";
//                 quotes removed ("" inside them is one quote), blanks
//                 around a field trimmed
//
// Section names and keys compare without regard to case, and sections of
// one name are one section, in the order their lines come. Nothing is
// substituted here (inf_strings.h). The fields' texts live in one arena, so
// that a file of a few megabytes of commas takes a few times that in memory.
#pragma once

#include "sim/check/listcheck.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace inf {

// Bounds of the text, so that any .inf is read within 2 s and 256 MiB.
inline constexpr size_t kMaxInfBytes = 2u << 20;
// The Win32 Setup format's bound of a line, continuations included, and of
// a field once its strings are substituted.
inline constexpr size_t kMaxLineChars = 4096;
// Section names, as the Win32 Setup format bounds them.
inline constexpr size_t kMaxSectionNameChars = 255;

struct Location {
    int line = 0;    // 1-based; 0 for the file as a whole
    int column = 0;  // 1-based, in characters
};

// An .inf that cannot be read at all, or passes a bound of work: bad input.
class BadInf : public std::runtime_error {
public:
    BadInf(Location at, const std::string& message) : std::runtime_error(message), at_(at) {}
    Location at() const { return at_; }

private:
    Location at_;
};

enum class Origin {
    Inf,       // the .inf itself
    Cabinet,   // what checking the cabinet made from it says, at the entry that made it
    MoveList,  // the move list's own checker, at the list's line in its source file
};

struct Finding {
    Location at;
    listcheck::Severity severity = listcheck::Severity::Error;
    std::string message;
    Origin origin = Origin::Inf;
    std::string file;  // another host file than the .inf (a move list's source); "" for the .inf
    // A move list's finding: the line it is on, as the list's checker read it.
    std::optional<listcheck::LineReport> listLine;
};

class Findings {
public:
    void Error(Location at, std::string message) { Add(at, listcheck::Severity::Error, std::move(message)); }
    void Warning(Location at, std::string message) { Add(at, listcheck::Severity::Warning, std::move(message)); }
    void Add(Location at, listcheck::Severity severity, std::string message, Origin origin = Origin::Inf);
    void Add(Finding finding);

    const std::vector<Finding>& All() const { return all_; }
    size_t Errors() const { return errors_; }
    size_t Warnings() const { return all_.size() - errors_; }
    // Errors of the .inf itself: those that stop a cabinet being made from it.
    size_t InfErrors() const { return infErrors_; }
    // In line order, the file's own before another file's; stable.
    void Sort();

private:
    std::vector<Finding> all_;
    size_t errors_ = 0;
    size_t infErrors_ = 0;
};

enum class Encoding { Ascii, Utf8, Utf8Bom, Utf16Le, Ansi };

// The file's text as UTF-8. Throws BadInf for text that cannot be read as
// any of the encodings; notes what it chose in findings.
std::string DecodeInf(std::string_view bytes, unsigned codePage, Encoding& encoding, Findings& findings);

struct Field {
    uint32_t offset = 0;  // in InfText's arena
    uint32_t length = 0;
    Location at;
};

struct Entry {
    Location at;
    bool hasKey = false;
    uint32_t key = 0;          // the key's field, when hasKey
    uint32_t firstValue = 0;   // the values' fields, in order
    uint32_t values = 0;
};

struct Section {
    std::string name;  // as its first header spells it
    Location at;       // its first header
    std::vector<uint32_t> entries;
};

struct InfText {
    Encoding encoding = Encoding::Ascii;
    std::vector<Section> sections;  // in the order their first headers come

    // The section of that name, or nullptr.
    const Section* Find(std::string_view name) const;
    std::string_view Text(const Field& field) const { return std::string_view(arena).substr(field.offset, field.length); }
    std::string_view Text(uint32_t field) const { return Text(fields[field]); }
    const Field& FieldAt(uint32_t field) const { return fields[field]; }
    const Entry& EntryAt(uint32_t entry) const { return entries[entry]; }
    // The key of an entry ("" without one), folded for comparing.
    std::string_view KeyText(const Entry& entry) const { return entry.hasKey ? Text(entry.key) : std::string_view(); }

    std::string arena;
    std::vector<Field> fields;
    std::vector<Entry> entries;
    std::map<std::string, size_t> index;  // folded name -> position in sections
};

// Reads the decoded text. Throws BadInf past a bound.
InfText ReadInfText(std::string_view text, Encoding encoding, Findings& findings);

// A name folded for comparing without regard to case, as the device folds
// names (upper case, one UTF-16 unit at a time).
std::string Folded(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

}  // namespace inf
