// resolve_values.cpp - the control file's registry values resolved: each
// hive's key path made once, each value's data in the device registry's
// types, macros substituted where the entry asks, all paid for first.
#include "sim/cab/resolver.h"

#include <algorithm>
#include <cstdio>

namespace cab {

// Turns the control file's registry entries into PlacedValues in cab_. ResolveValues drives the
// work: HiveKey supplies the full key path, cached by hive id, and ResolveValue the typed data and
// the text shown. String values may pass through Substituted, which runs EachPiece twice, first to
// add up lengths and then to append. Spend is called ahead of the strings it pays for, so a small
// cabinet whose macros or keys expand enormously is stopped before that memory is taken.
template <typename Piece>
void Resolver::EachPiece(std::u16string_view text, Piece piece) const
{
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find(u'%', at);
        size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
        // Without a closing percent sign the rest is plain text: "50% off" is one piece.
        if (close == std::u16string_view::npos) {
            piece(text.substr(at));
            return;
        }
        std::u16string_view macro = text.substr(open, close - open + 1);
        piece(text.substr(at, open - at));
        int n = -1;
        try {
            n = Macro(macro, "");
        } catch (const BadCabinet&) {
        }
        // When Macro refuses the name, n stays -1 and the text is passed on as written, percent
        // signs included. What Base gives is not scanned again, as the search goes on after close
        // in the source text.
        piece(n >= 0 ? std::u16string_view(Base(n)) : macro);
        at = close + 1;
    }
}

std::u16string Resolver::Substituted(std::u16string_view text, const std::string& where)
{
    size_t length = 0;
    EachPiece(text, [&length](std::u16string_view piece) { length += piece.size(); });
    Spend(length, where);
    std::u16string out;
    out.reserve(length);
    EachPiece(text, [&out](std::u16string_view piece) { out += piece; });
    return out;
}

std::u16string Resolver::RootName(uint16_t root, const std::string& where) const
{
    switch (root) {
    case kRootClasses: return u"HKEY_CLASSES_ROOT";
    case kRootCurrentUser: return u"HKEY_CURRENT_USER";
    case kRootLocalMachine: return u"HKEY_LOCAL_MACHINE";
    case kRootUsers: return u"HKEY_USERS";
    }
    throw BadCabinet(where, "the root " + std::to_string(root) + " is none of 1 HKCR, 2 HKCU, 3 HKLM, 4 HKU");
}

// Low byte first: u'A' gives 41 00. No terminator is added, so the caller must have put it in the
// text.
std::vector<uint8_t> Resolver::Wide(const std::u16string& text)
{
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

void Resolver::ResolveValue(const KeyEntry& key, PlacedValue& value, const std::string& where)
{
    std::string_view bytes = key.value;
    // The bits must match exactly: 0x20000 is expandable, while 0x30000 is a multi-string and
    // 0x20001 binary. An expandable value masks to type 0, so it is read as a plain string and
    // differs only in the type set at the end.
    bool expandable = (key.typeFlags & kValueTypeBits) == kValueExpandString;
    uint32_t type = key.typeFlags & kValueTypeMask;
    if (type == kValueDword) {
        if (bytes.size() != 4)
            throw BadCabinet(where, "a DWORD value of " + std::to_string(bytes.size()) + " bytes, not 4");
        value.type = device::kRegDword;
        value.data.assign(bytes.begin(), bytes.end());
        // The stored bytes are kept as they are; n serves only the text shown: 01 02 00 00 reads
        // as dword 513.
        uint32_t n = 0;
        for (int i = 3; i >= 0; i--)
            n = (n << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
        value.shown = device::FromUtf8("dword " + std::to_string(n));
        return;
    }
    if (type == kValueBinary) {
        value.type = device::kRegBinary;
        value.data.assign(bytes.begin(), bytes.end());
        value.shown = device::FromUtf8("binary, " + std::to_string(bytes.size()) + " bytes");
        return;
    }
    std::vector<std::u16string> texts;
    // A plain string ends at its first NUL and ignores what follows; a multi-string gives one text
    // per NUL. The last text may lack its NUL, hence both std::min calls.
    while (!bytes.empty()) {
        size_t nul = std::min(bytes.find('\0'), bytes.size());
        Spend(nul, where);
        std::u16string text = Decode(std::string(bytes.substr(0, nul)), where);
        texts.push_back(key.substitute == 1 ? Substituted(text, where) : std::move(text));
        bytes.remove_prefix(std::min(nul + 1, bytes.size()));
        if (type == kValueString)
            break;
    }
    // The list's own end reads as an empty text: A\0B\0\0 gives "A", "B" and "". It is dropped
    // here and written back below as one NUL; empty texts between others stay.
    while (type == kValueMultiString && !texts.empty() && texts.back().empty())
        texts.pop_back();
    size_t length = 2;
    for (const std::u16string& text : texts)
        length += 2 * (text.size() + 1) + 4;  // the data, and the text shown: quoted, then ", "
    // "A" and "B" are charged 18 characters, which covers the 5 of data and the 8 shown.
    Spend(length, where);
    std::u16string data;
    for (const std::u16string& text : texts) {
        data += text;
        data += u'\0';
        if (!value.shown.empty())
            value.shown += u", ";
        value.shown += u"\"" + text + u"\"";
    }
    // An entry without bytes gives no text at all, yet its data still needs the terminator.
    if (type == kValueString && texts.empty())
        data += u'\0', value.shown = u"\"\"";
    if (type == kValueMultiString)
        data += u'\0';
    value.type = type == kValueMultiString ? device::kRegMultiSz : expandable ? device::kRegExpandSz : device::kRegSz;
    value.data = Wide(data);
}

// An empty result means the path is too deep. try_emplace stores the empty optional first, so such
// a hive is noted as unplaceable once and its later values find the empty entry.
const std::optional<std::u16string>& Resolver::HiveKey(const HiveEntry& hive)
{
    auto [at, added] = hiveKeys_.try_emplace(hive.id);
    if (!added)
        return at->second;
    std::string where = Where("REGHIVES", hive.id);
    size_t levels = Levels(hive.parts, where);
    if (levels > device::kMaxKeyDepth) {
        cab_.unplaceable.push_back({where, "the key path is " + std::to_string(levels) +
                                               " levels deep: a registry key is at most " +
                                               std::to_string(device::kMaxKeyDepth) + " levels below its root"});
        return at->second;
    }
    // Every level may be a key the device's registry does not have yet.
    if (levels > kMaxHiveLevels - hiveLevels_)
        throw BadCabinet(where, "the cabinet's key paths together pass " + std::to_string(kMaxHiveLevels) +
                                    " levels, each a key that installing may make");
    // Added only after the test above, so that its subtraction cannot wrap: with 65000 of the
    // 65536 levels used, 536 more fit and 537 do not.
    hiveLevels_ += levels;
    std::u16string path = Joined(hive.parts, where);
    CheckComponents(path, where);
    std::u16string root = RootName(hive.root, where);
    Spend(root.size() + 1, where);
    at->second = root + u"\\" + path;
    return at->second;
}

void Resolver::ResolveValues()
{
    for (const KeyEntry& key : cab_.control.keys) {
        std::string where = Where("REGKEYS", key.id);
        // Dereferenced unchecked: this relies on ParseControl having verified that each entry's
        // hive exists.
        const HiveEntry& hive = *cab_.control.Hive(key.hive);
        const std::optional<std::u16string>& hiveKey = HiveKey(hive);
        if (!hiveKey)
            continue;
        PlacedValue value;
        value.id = key.id;
        value.root = hive.root;
        // The path is built once per hive but copied into each value, so each copy is charged:
        // 1000 values under a 200-character key cost 200000.
        Spend(hiveKey->size() + key.name.size(), where);
        value.key = *hiveKey;
        value.name = Decode(key.name, where);
        if (value.name.find_first_of(u"\r\n") != std::u16string::npos)
            throw BadCabinet(where, "the value's name holds a line break, which no registry file can hold");
        value.keepExisting = (key.typeFlags & kValueNoOverwrite) != 0;
        ResolveValue(key, value, where);
        bool expandable = (key.typeFlags & kValueTypeBits) == kValueExpandString;
        // The expandable bit counts as known only when it decided the type; in 0x30000 it did not,
        // so the value is kept as a multi-string and a note is added.
        if (key.typeFlags & ~(kValueTypeMask | kValueNoOverwrite | (expandable ? kValueExpandString : 0)))
            cab_.notes.push_back({where, "type and flags 0x" + Hex(key.typeFlags) +
                                             " hold bits whose meaning is not known; setupsim ignores them"});
        cab_.values.push_back(std::move(value));
    }
}

std::string Resolver::Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

}  // namespace cab
