// lines.cpp - what every report shares: a list line, a finding and a call
// as text and JSON, and the small words (sizes, ranges, counts).
#include "sim/report/shared.h"

using json = sim::Json;

namespace sim {

std::string U8(std::u16string_view text) { return device::ToUtf8(text); }

std::string Visible(std::u16string_view text) { return listcheck::Printable(text); }

std::string CodeText(const listcheck::LineReport& line)
{
    // A code is shown only when the line has text and was not refused for a NUL byte or its
    // length; otherwise "-" fills the column.
    if (line.text.empty() || line.refusal == listcheck::Refusal::NulByte || line.refusal == listcheck::Refusal::TooLong)
        return "-";
    return Visible(std::u16string_view(&line.code, 1));
}

std::string EntryText(const listcheck::LineReport& line)
{
    // These two refusals are told in words in place of the entry; a line refused for another
    // reason still shows its text.
    if (line.refusal == listcheck::Refusal::NulByte)
        return "(a line with a NUL byte)";
    if (line.refusal == listcheck::Refusal::TooLong)
        return "(a line of " + std::to_string(line.length) + " bytes)";
    return Visible(line.text);
}

// Adds to what out already holds, so a caller that reuses one string from line to line must clear
// it first; TargetText starts from a fresh one.
void AppendTargetText(std::string& out, const listcheck::LineReport& line)
{
    if (line.target.empty()) {
        out += "-";
        return;
    }
    // Only a key deletion gets the registry root: a target of Software\Demo reads
    // HKEY_LOCAL_MACHINE\Software\Demo.
    if (line.action == listcheck::Action::DeleteKey)
        out += "HKEY_LOCAL_MACHINE\\";
    listcheck::AppendPrintable(out, line.target);
}

std::string TargetText(const listcheck::LineReport& line)
{
    std::string out;
    AppendTargetText(out, line);
    return out;
}

void AppendSourceText(std::string& out, const listcheck::LineReport& line)
{
    if (line.source.empty())
        out += "-";
    else
        listcheck::AppendPrintable(out, line.source);
}

std::string SourceText(const listcheck::LineReport& line)
{
    std::string out;
    AppendSourceText(out, line);
    return out;
}

json LineJson(const listcheck::LineReport& line)
{
    // Absent values are null rather than "". The target goes through TargetText and so carries the
    // registry root of a key deletion, while text and source are plain UTF-8.
    json out = {
        {"line", line.number},
        {"offset", line.offset},
        {"bytes", line.length},
        {"endsWithCrLf", line.hasLineEnd},
        {"text", U8(line.text)},
        {"code", line.text.empty() ? json(nullptr) : json(U8(std::u16string_view(&line.code, 1)))},
        {"action", listcheck::ActionName(line)},
        {"name", U8(line.name)},
        {"source", line.source.empty() ? json(nullptr) : json(U8(line.source))},
        {"target", line.target.empty() ? json(nullptr) : json(TargetText(line))},
        {"refusal", line.refusal == listcheck::Refusal::None ? json(nullptr) : json(listcheck::RefusalName(line.refusal))},
        {"reached", line.reached},
        {"stops", line.stops},
    };
    // stopReason is there only for a line that stops the pass, so a reader must expect it to be
    // missing.
    if (line.stops)
        out["stopReason"] = line.stopReason;
    return out;
}

json DiagnosticJson(const std::string& file, const listcheck::Diagnostic& d)
{
    return {{"file", file},
            {"line", d.line},
            {"column", d.column},
            {"severity", d.severity == listcheck::Severity::Error ? "error" : "warning"},
            {"message", d.message}};
}

std::string Bytes(uintmax_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

std::string Range(int first, int last)
{
    if (first == last)
        return "line " + std::to_string(first);
    return "lines " + std::to_string(first) + "-" + std::to_string(last);
}

std::string Pad(const std::string& text, size_t width)
{
    // Width, not the byte count, decides the padding, as UTF-8 text can take more bytes than
    // columns. Text already wide enough comes back uncut; the test also keeps width - w from
    // wrapping below zero.
    size_t w = Width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string_view ChangeName(Change change)
{
    switch (change) {
    case Change::Added: return "added";
    case Change::Removed: return "removed";
    case Change::Replaced: return "replaced";
    }
    return "added";
}

json CallJson(const device::CallRecord& call)
{
    json arguments = json::array();
    for (const device::CallArgument& argument : call.arguments)
        arguments.push_back(device::ArgumentText(argument));
    json out = {{"function", device::OpName(call.op)}, {"arguments", arguments}, {"result", device::ResultText(call)},
                {"failed", call.failed}};
    // bytes, error, errorName and injected are left out when they do not apply, so a call that
    // succeeded has no error member.
    if (call.bytes)
        out["bytes"] = *call.bytes;
    if (call.failed) {
        out["error"] = call.error;
        out["errorName"] = device::ErrorName(call.error);
    }
    if (call.injected)
        out["injected"] = true;
    return out;
}

// 99960 as "99,960".
std::string Grouped(long long n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in when the digits still to come are a multiple of three: "1234567" gets
        // one at i = 1 and one at i = 4.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace sim
