// inf_registry.cpp - the AddReg sections: each entry "root, key, name,
// flags, value[, value...]" one value of the control file.
//
//   roots    HKCR, HKCU, HKLM and HKU, as the control file numbers them (1
//            to 4); HKU is not among those the platform documents for
//            Windows CE, which a warning says
//   types    the flags' type (0 string, 0x10000 multi-string, 0x20000
//            expandable string, 1 binary, 0x10001 DWORD) and 2, keep an
//            existing value; nothing else
//   values   a string in the device's code page with its NUL, strings each
//            with its NUL and one more, hexadecimal bytes without 0x, a
//            DWORD as one number (decimal, 0x, or negative), little-endian
//   hives    each key once, numbered when first used, without regard to case
//   macros   a string holding %CEn% or %InstallDir% is marked for the
//            device to substitute
#include "sim/inf/inf_planner.h"

#include "coredll/host/device.h"

#include <charconv>

namespace inf::detail {
namespace {

constexpr uint32_t kExpandString = cab::kValueExpandString;

std::string Hex(uint32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", n);
    return text;
}

bool IsType(uint32_t type)
{
    return type == cab::kValueString || type == cab::kValueMultiString || type == cab::kValueBinary ||
           type == cab::kValueDword || type == kExpandString;
}

std::optional<uint16_t> RootOf(std::string_view name)
{
    const std::pair<std::string_view, uint16_t> roots[] = {{"HKCR", cab::kRootClasses},
                                                           {"HKCU", cab::kRootCurrentUser},
                                                           {"HKLM", cab::kRootLocalMachine},
                                                           {"HKU", cab::kRootUsers}};
    for (auto [text, root] : roots)
        if (SameName(name, text))
            return root;
    return std::nullopt;
}

// A DWORD as the format writes one: decimal, 0x hexadecimal, or a negative
// decimal taken as its two's complement.
std::optional<uint32_t> ParseDword(std::string_view text)
{
    if (!text.empty() && text[0] == '-') {
        int64_t n = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (error != std::errc() || end != text.data() + text.size() || n < INT32_MIN)
            return std::nullopt;
        return static_cast<uint32_t>(static_cast<int32_t>(n));
    }
    return ParseNumber(text);
}

}  // namespace

void Planner::ReadRegistry()
{
    EachEntryOf("AddReg", [&](const Entry& entry, const Section&) { ReadRegistryEntry(entry); });
}

// The value's bytes as the control file holds them after its name's NUL.
std::optional<std::string> Planner::ValueBytes(const Entry& entry, uint32_t type, bool& macros)
{
    auto text = [&](size_t n) -> std::optional<std::string> {
        Expanded value = n < entry.values ? strings_->Expand(entry.firstValue + static_cast<uint32_t>(n)) : Expanded{};
        macros = macros || value.macros;
        return Encoded(value.text, ValueAt(entry, n), "the value");
    };
    if (type == cab::kValueString || type == kExpandString) {
        if (entry.values > 5)
            findings_.Warning(ValueAt(entry, 5), "a string takes one value: the fields after it are not read");
        std::optional<std::string> bytes = text(4);
        return bytes ? std::optional<std::string>(*bytes + '\0') : std::nullopt;
    }
    if (type == cab::kValueMultiString) {
        size_t last = entry.values;
        while (last > 4 && Value(entry, last - 1).empty())
            last--;
        if (last < entry.values)
            findings_.Warning(ValueAt(entry, last), "an empty string ends a multi-string value: those at its end are "
                                                    "left out, as the device would never show them");
        std::string bytes;
        for (size_t n = 4; n < last; n++) {
            std::optional<std::string> one = text(n);
            if (!one)
                return std::nullopt;
            if (one->empty())
                findings_.Warning(ValueAt(entry, n), "an empty string inside a multi-string value ends it there for "
                                                     "those who read the value: the strings after it are lost to them");
            bytes += *one + '\0';
        }
        return bytes + '\0';
    }
    if (type == cab::kValueBinary) {
        std::string bytes;
        for (size_t n = 4; n < entry.values; n++) {
            std::string field = Value(entry, n);
            unsigned byte = 0;
            auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), byte, 16);
            if (field.size() > 1 && (field[1] == 'x' || field[1] == 'X')) {
                findings_.Error(ValueAt(entry, n), "the byte \"" + field + "\" has the 0x prefix, which a binary "
                                                   "value's bytes are written without");
                return std::nullopt;
            }
            if (field.empty() || field.size() > 2 || error != std::errc() || end != field.data() + field.size()) {
                findings_.Error(ValueAt(entry, n), "\"" + field + "\" is not a hexadecimal byte (00 to ff)");
                return std::nullopt;
            }
            bytes += static_cast<char>(byte);
        }
        return bytes;
    }
    // A DWORD: one number.
    std::string field = Value(entry, 4);
    std::optional<uint32_t> n = ParseDword(field);
    if (entry.values > 5) {
        findings_.Error(ValueAt(entry, 5), "a DWORD takes one number: the platform's documentation says the form of "
                                           "four bytes is not read");
        return std::nullopt;
    }
    if (!n) {
        findings_.Error(ValueAt(entry, 4), field.empty() ? "the DWORD value is missing its number"
                                                         : "the DWORD \"" + field + "\" is not a 32-bit number");
        return std::nullopt;
    }
    if (*n > 0x7FFFFFFFu)
        findings_.Warning(ValueAt(entry, 4), "the DWORD " + Hex(*n) + " is above 0x7FFFFFFF: cabinets with such values "
                                             "are reported to fail to install on devices");
    return std::string{static_cast<char>(*n & 0xFF), static_cast<char>((*n >> 8) & 0xFF),
                       static_cast<char>((*n >> 16) & 0xFF), static_cast<char>(*n >> 24)};
}

void Planner::ReadRegistryEntry(const Entry& entry)
{
    if (entry.hasKey) {
        findings_.Error(entry.at, "an AddReg entry is \"root, key, name, flags, value\", without '=': quote a field "
                                  "that holds one");
        return;
    }
    if (entry.values < 2 || Value(entry, 1).empty()) {
        findings_.Error(entry.at, "the entry names no key: it needs a root and a key at least");
        return;
    }
    std::optional<uint16_t> root = RootOf(Value(entry, 0));
    if (!root) {
        findings_.Error(ValueAt(entry, 0), "the root \"" + Value(entry, 0) + "\" is none of HKCR, HKCU, HKLM and HKU");
        return;
    }
    if (*root == cab::kRootUsers)
        findings_.Warning(ValueAt(entry, 0), "HKU is not among the roots the platform documents for Windows CE (HKCR, "
                                             "HKCU, HKLM)");
    if (entry.values < 4 && Value(entry, 2).empty()) {
        findings_.Warning(entry.at, "the entry gives a key and no value: the control file holds values, so the key "
                                    "alone is not carried");
        return;
    }
    std::string key = Value(entry, 1);
    if (key.size() > 1 && key.back() == '\\')
        key.pop_back();
    if (key[0] == '\\' || key.find("\\\\") != std::string::npos) {
        findings_.Error(ValueAt(entry, 1), "the key \"" + key + "\" holds an empty name (a backslash at its start, or two "
                                           "in a row)");
        return;
    }
    if (key.find('%') != std::string::npos)
        findings_.Warning(ValueAt(entry, 1), "a '%' in a key path: the CAB Wizard is reported to fail on it "
                                             "(\"contains DirIDs, which are not supported\")");
    uint32_t flags = 0;
    if (std::string text = Value(entry, 3); !text.empty()) {
        std::optional<uint32_t> n = ParseNumber(text);
        if (!n || !IsType(*n & ~cab::kValueNoOverwrite)) {
            findings_.Error(ValueAt(entry, 3), "the flags \"" + text + "\" are no AddReg type and flag of Windows CE: the "
                                               "types are 0 (string), 0x10000 (multi-string), 0x20000 (expandable "
                                               "string), 1 (binary) and 0x10001 (DWORD), and 2 keeps an existing value");
            return;
        }
        flags = *n;
    }
    uint32_t type = flags & ~cab::kValueNoOverwrite;
    std::string name = Value(entry, 2);
    if (name.find_first_of("\r\n") != std::string::npos) {
        findings_.Error(ValueAt(entry, 2), "the value's name holds a line break, which no registry file can hold");
        return;
    }
    bool macros = false;
    std::optional<std::string> value = ValueBytes(entry, type, macros);
    std::optional<std::string> nameBytes = Encoded(name, ValueAt(entry, 2), "the value's name");
    std::vector<std::string> parts;
    for (size_t start = 0; start <= key.size();) {
        size_t end = std::min(key.find('\\', start), key.size());
        parts.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    std::optional<std::vector<std::string>> encoded;
    std::vector<std::string> bytes;
    for (const std::string& part : parts)
        if (std::optional<std::string> b = Encoded(part, ValueAt(entry, 1), "the key"))
            bytes.push_back(*b);
    if (!value || !nameBytes || bytes.size() != parts.size())
        return;
    std::u16string folded = device::names::Fold(device::FromUtf8(std::to_string(*root) + "\\" + key + "\\\\" + name));
    auto [earlier, fresh] = values_.try_emplace(folded, entry.at);
    if (!fresh)
        findings_.Warning(entry.at, "line " + std::to_string(earlier->second.line) +
                                        " sets this value too: the device keeps this one, written after it");
    auto [hive, newHive] = hiveIds_.try_emplace({*root, Folded(key)}, static_cast<uint16_t>(control_.hives.size() + 1));
    if (newHive) {
        std::vector<uint16_t> ids;
        for (const std::string& b : bytes)
            ids.push_back(StringId(b, entry.at));
        control_.hives.push_back({hive->second, *root, 0, ids});
        plan_.origins[Where("REGHIVES", hive->second)] = entry.at;
    }
    uint16_t id = static_cast<uint16_t>(control_.keys.size() + 1);
    if (control_.keys.size() >= 0xFFFF) {
        findings_.Error(entry.at, "the control file holds at most 65,535 registry values; this one is past them");
        return;
    }
    bool text = type == cab::kValueString || type == cab::kValueMultiString || type == kExpandString;
    control_.keys.push_back({id, hive->second, static_cast<uint16_t>(text && macros ? 1 : 0), flags, *nameBytes, *value});
    plan_.origins[Where("REGKEYS", id)] = entry.at;
}

}  // namespace inf::detail
