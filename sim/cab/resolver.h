// resolver.h - the control file resolved to where each thing goes: its
// texts decoded and paid for, its folders, files, installation folder,
// registry values and shortcuts (cabinet.cpp says the steps). Internal to
// the cabinet's reading.
#pragma once

#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cab {

inline std::string Utf8(std::u16string_view text) { return device::ToUtf8(text); }

inline bool Same(std::u16string_view a, std::u16string_view b) { return device::names::Same(a, b); }

// A character no name of a DIRS entry may hold: those the device forbids,
// and '/', which would split the entry into two names.
inline bool IsInvalidNameChar(char16_t c) { return device::names::IsForbidden(c) || c == u'/'; }

class Resolver {
public:
    Resolver(Cabinet& cabinet, const OpenOptions& options)
        : cab_(cabinet), options_(options), decoded_(cabinet.control.strings.size())
    {
    }

    void Run();

private:
    std::string Where(const char* section, uint16_t id) const;

    // Text the code page reads and writes back the same: what a value holds
    // is written to a REGEDIT4 registry in the same code page. (1252 reads
    // its five undefined bytes, as the device does, but cannot write them.)
    std::u16string Decode(const std::string& bytes, const std::string& where) const;

    // Every text the cabinet resolves to is paid for from one budget before
    // it is made: a string used 32,765 times in one list, or a macro
    // repeated through a value, is refused before it takes memory.
    void Spend(size_t chars, const std::string& where);

    // A string of STRINGS in the device's code page, decoded once, with the
    // separators it holds.
    struct Decoded {
        std::u16string text;
        size_t separators = 0;
    };
    const Decoded& Text(uint16_t id, const std::string& where);

    std::u16string Joined(const std::vector<uint16_t>& parts, const std::string& where);

    // The levels a key path of these parts has: a part may hold separators
    // of its own.
    size_t Levels(const std::vector<uint16_t>& parts, const std::string& where);

    // Components of a relative path: none empty, none "." or "..", no
    // character a device name may not hold.
    void CheckComponents(std::u16string_view path, const std::string& where) const;

    // "%CE1%" -> 1, 0 for "%InstallDir%", -1 for no macro.
    int Macro(std::u16string_view first, const std::string& where) const;

    void ResolveFolders();

    void ResolveFiles();

    void ChooseInstallDir();

    // A folder at or below the cabinet's installation folder follows
    // --install-dir.
    std::u16string Relocated(const std::u16string& path, const std::u16string& fromCabinet) const;

    // The folder a macro stands for: %CEn%, the installation folder (0), or
    // the root (-1, spelled "" for Join).
    const std::u16string& Base(int macro) const;

    std::u16string Folder(int macro, const std::u16string& rest) const;

    static std::u16string Join(const std::u16string& base, const std::u16string& rest);

    static std::string Number(int n);

    // The macros of a value's text (%InstallDir%, %CEn%), each with what it
    // stands for; text that is no macro stays as it is.
    template <typename Piece>
    void EachPiece(std::u16string_view text, Piece piece) const;

    // Its length first, paid for, then the text: a macro repeated through a
    // value of 65,000 bytes comes to megabytes.
    std::u16string Substituted(std::u16string_view text, const std::string& where);

    std::u16string RootName(uint16_t root, const std::string& where) const;

    static std::vector<uint8_t> Wide(const std::u16string& text);

    void ResolveValue(const KeyEntry& key, PlacedValue& value, const std::string& where);

    // A hive's key path, made once for all its values; nullopt for a key
    // deeper than a registry key may be, which is made never: check reports
    // it, install refuses the cabinet.
    const std::optional<std::u16string>& HiveKey(const HiveEntry& hive);

    void ResolveValues();

    static std::string Hex(uint32_t v);

    void ResolveLinks();

    Cabinet& cab_;
    const OpenOptions& options_;
    std::vector<std::optional<Decoded>> decoded_;  // by position in STRINGS
    size_t budget_ = kMaxResolvedChars;
    std::map<uint16_t, int> dirMacro_;
    std::map<uint16_t, std::u16string> dirRest_;
    std::map<uint16_t, std::optional<std::u16string>> hiveKeys_;  // nullopt: deeper than a key may be
    size_t hiveLevels_ = 0;
    std::array<int, 1000> memberOfNumber_;                        // -1: no member has the number
};

}  // namespace cab
