// fleet_rows.cpp - a device's row as a fleet carries it.
//
//   one line   a text from an image (a folder's name, device.json's name)
//              with its control bytes made visible and what is no UTF-8
//              replaced, so that no report's row or document breaks
//   as bytes   numbers in 8 bytes, texts as their length and their bytes,
//              in DeviceRow's order; read back strictly
#include "sim/fleet/fleet_rows.h"

#include "sim/report/report.h"

#include <cstdio>
#include <cstring>

namespace sim::fleet {
namespace {

// The length of the UTF-8 sequence at text[at], or 0 where none starts.
size_t Utf8Length(std::string_view text, size_t at)
{
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; i++)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

}  // namespace

// Control bytes made visible, so that a name in device.json or a folder's
// name cannot break a table's row, and bytes that are no UTF-8 as U+FFFD,
// which JSON and XML can hold.
std::string OneLine(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8Length(text, at);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            at++;
        } else if (length == 0) {
            out += "\xEF\xBF\xBD";
            at++;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

namespace {

// A worker sends each row to the parent as bytes: numbers in 8 bytes, texts
// as their length and their bytes, in DeviceRow's order.

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// as a JSON writer checks it.
bool IsUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = Utf8Length(text, at);
        if (length == 0)
            return false;
        if (length > 1) {
            unsigned char second = static_cast<unsigned char>(text[at + 1]);
            bool overlong = (length == 2 && c < 0xC2) || (length == 3 && c == 0xE0 && second < 0xA0) ||
                            (length == 4 && c == 0xF0 && second < 0x90);
            bool surrogate = length == 3 && c == 0xED && second >= 0xA0;
            bool beyond = length == 4 && (c > 0xF4 || (c == 0xF4 && second >= 0x90));
            if (overlong || surrogate || beyond)
                return false;
        }
        at += length;
    }
    return true;
}

// A text as the reports' JSON writes it: bytes that are no UTF-8 replaced
// as its writer replaces them, so that every report shows the same text.
std::string AsJsonWritesIt(std::string_view text)
{
    return Json::parse(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

class RowWriter {
public:
    void Number(uint64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    void Text(std::string_view text)
    {
        if (!IsUtf8(text))
            return Text(AsJsonWritesIt(text));
        Number(text.size());
        bytes_ += text;
    }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads what RowWriter wrote; past the end, or a length beyond it, it stops
// and says so (Whole).
class RowReader {
public:
    explicit RowReader(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Number()
    {
        uint64_t n = 0;
        if (bytes_.size() < sizeof n)
            return whole_ = false, 0;
        std::memcpy(&n, bytes_.data(), sizeof n);
        bytes_.remove_prefix(sizeof n);
        return n;
    }
    std::string Text()
    {
        uint64_t size = Number();
        if (size > bytes_.size())
            return whole_ = false, std::string();
        std::string text(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return text;
    }
    bool Ok() const { return whole_; }
    bool Whole() const { return whole_ && bytes_.empty(); }

private:
    std::string_view bytes_;
    bool whole_ = true;
};

}  // namespace

std::string RowBytes(const DeviceRow& row)
{
    RowWriter out;
    out.Text(row.folder);
    out.Text(row.name);
    out.Number(row.codePage);
    out.Text(row.processor);
    out.Text(row.osVersion);
    out.Number(static_cast<uint64_t>(row.status));
    out.Number(static_cast<uint64_t>(static_cast<int64_t>(row.exitCode)));
    out.Text(row.message);
    out.Number(static_cast<uint64_t>(static_cast<int64_t>(row.stopLine)));
    out.Text(row.stopEntry);
    out.Text(row.why);
    out.Text(row.cause);
    out.Number(row.changes);
    out.Number(row.warnings.size());
    for (const std::string& warning : row.warnings)
        out.Text(warning);
    out.Number(row.findings.size());
    for (const RowFinding& f : row.findings) {
        out.Number(static_cast<uint64_t>(static_cast<int64_t>(f.line)));
        out.Number(static_cast<uint64_t>(static_cast<int64_t>(f.column)));
        out.Number(f.error);
        out.Text(f.message);
        out.Text(f.rule);
    }
    return out.Take();
}

// nullopt for bytes that are no whole row.
std::optional<DeviceRow> RowFromBytes(std::string_view bytes)
{
    RowReader in(bytes);
    auto integer = [&] { return static_cast<int>(static_cast<int64_t>(in.Number())); };
    DeviceRow row;
    row.folder = in.Text();
    row.name = in.Text();
    row.codePage = static_cast<unsigned>(in.Number());
    row.processor = in.Text();
    row.osVersion = in.Text();
    uint64_t status = in.Number();
    if (status > static_cast<uint64_t>(sim::kLastStatus))
        return std::nullopt;
    row.status = static_cast<Status>(status);
    row.exitCode = integer();
    row.message = in.Text();
    row.stopLine = integer();
    row.stopEntry = in.Text();
    row.why = in.Text();
    row.cause = in.Text();
    row.changes = in.Number();
    // Each warning or finding takes at least 8 bytes: a count beyond what
    // is left is no row.
    uint64_t warnings = in.Number();
    if (warnings > bytes.size())
        return std::nullopt;
    for (uint64_t i = 0; i < warnings && in.Ok(); i++)
        row.warnings.push_back(in.Text());
    uint64_t findings = in.Number();
    if (findings > bytes.size())
        return std::nullopt;
    for (uint64_t i = 0; i < findings && in.Ok(); i++) {
        RowFinding f;
        f.line = integer();
        f.column = integer();
        f.error = in.Number() != 0;
        f.message = in.Text();
        f.rule = in.Text();
        row.findings.push_back(std::move(f));
    }
    if (!in.Whole())
        return std::nullopt;
    return row;
}

}  // namespace sim::fleet
