// shared.h - what the reports' own files share (not for other callers):
// a list line, a finding and a call as text and JSON, and small words.
#pragma once

#include "sim/report/report.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

std::string U8(std::u16string_view text);

std::string TargetText(const listcheck::LineReport& line);  // "-" when none
std::string SourceText(const listcheck::LineReport& line);
// The same, appended to out: a caller that writes a row a line keeps one
// buffer's storage from line to line.
void AppendTargetText(std::string& out, const listcheck::LineReport& line);
void AppendSourceText(std::string& out, const listcheck::LineReport& line);
Json LineJson(const listcheck::LineReport& line);
Json DiagnosticJson(const std::string& file, const listcheck::Diagnostic& d);
Json CallJson(const device::CallRecord& call);

std::string Bytes(uintmax_t size);        // "1 byte", "43 bytes"
std::string Range(int first, int last);   // "line 3", "lines 2-5"
std::string Pad(const std::string& text, size_t width);
std::string_view ChangeName(Change change);
std::string Grouped(long long n);          // 99960 as "99,960"
// "1 line", "2 lines"
template <class Count>
std::string Plural(Count count, const std::string& what)
{
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace sim
