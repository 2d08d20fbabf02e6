// cabinet.cpp - from a cabinet's bytes to where each thing goes.
//
//   members       the .000, the .999 and _setup.xml found; every FILES entry
//                 has its member
//   texts         the control file's 8-bit texts decoded in the device's
//                 code page, each once; a name that leaves its folder or
//                 holds a character no device name may hold is refused
//   budget        every text resolved is paid for from kMaxResolvedChars
//                 before it is made, its length counted from its parts
//   folders       %CEn% and %InstallDir% expanded; the installation folder
//                 chosen and its reason written down
//   values        REGKEYS to the device registry's types, substituted where
//                 the entry asks; each hive's key made once, and one deeper
//                 than a registry key may be set aside as unplaceable,
//                 as is a file or shortcut whose folder the device reads
//                 two ways
//   links         the shortcut's place and its target
#include "sim/cab/cabinet.h"

#include "coredll/host/device.h"
#include "sim/cab/setup_xml.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace cab {
namespace {

constexpr const char16_t* kTable[kCeFolderCount + 1] = {
    u"",
    u"\\Program Files",
    u"\\Windows",
    u"\\Windows\\Desktop",
    u"\\Windows\\StartUp",
    u"\\My Documents",
    u"\\Program Files\\Accessories",
    u"\\Program Files\\Communications",
    u"\\Program Files\\Games",
    u"\\Program Files\\Pocket Outlook",
    u"\\Program Files\\Office",
    u"\\Windows\\Programs",
    u"\\Windows\\Programs\\Accessories",
    u"\\Windows\\Programs\\Communications",
    u"\\Windows\\Programs\\Games",
    u"\\Windows\\Fonts",
    u"\\Windows\\Recent",
    u"\\Windows\\Favorites",
};

std::string Utf8(std::u16string_view text) { return device::ToUtf8(text); }

bool Same(std::u16string_view a, std::u16string_view b) { return device::names::Same(a, b); }

// A character no name of a DIRS entry may hold: those the device forbids,
// and '/', which would split the entry into two names.
bool IsInvalidNameChar(char16_t c) { return device::names::IsForbidden(c) || c == u'/'; }

class Resolver {
public:
    Resolver(Cabinet& cabinet, const OpenOptions& options)
        : cab_(cabinet), options_(options), decoded_(cabinet.control.strings.size())
    {
    }

    void Run()
    {
        cab_.appName = Decode(cab_.control.appName, "APPNAME");
        cab_.provider = Decode(cab_.control.provider, "PROVIDER");
        ResolveFolders();
        ResolveFiles();
        ChooseInstallDir();
        ResolveValues();
        ResolveLinks();
    }

private:
    std::string Where(const char* section, uint16_t id) const
    {
        return cab_.controlMember + ": " + section + " id " + std::to_string(id);
    }

    // Text the code page reads and writes back the same: what a value holds
    // is written to a REGEDIT4 registry in the same code page. (1252 reads
    // its five undefined bytes, as the device does, but cannot write them.)
    std::u16string Decode(const std::string& bytes, const std::string& where) const
    {
        auto text = device::Decode(bytes, options_.codePage);
        if (text && !device::Encode(*text, options_.codePage))
            text.reset();
        if (!text)
            throw BadCabinet(where.find(':') == std::string::npos ? cab_.controlMember + ": " + where : where,
                             "the text is not valid in code page " + std::to_string(options_.codePage));
        return *text;
    }

    // Every text the cabinet resolves to is paid for from one budget before
    // it is made: a string used 32,765 times in one list, or a macro
    // repeated through a value, is refused before it takes memory.
    void Spend(size_t chars, const std::string& where)
    {
        if (chars > budget_)
            throw BadCabinet(where, "what the cabinet resolves to would pass the bound of " +
                                        std::to_string(kMaxResolvedChars >> 20) + " Mi characters here (" +
                                        std::to_string(chars) + " more characters)");
        budget_ -= chars;
    }

    // A string of STRINGS in the device's code page, decoded once, with the
    // separators it holds.
    struct Decoded {
        std::u16string text;
        size_t separators = 0;
    };
    const Decoded& Text(uint16_t id, const std::string& where)
    {
        const StringEntry* entry = cab_.control.String(id);
        std::optional<Decoded>& decoded = decoded_[static_cast<size_t>(entry - cab_.control.strings.data())];
        if (!decoded) {
            Spend(entry->text.size(), where);  // decoding never makes more units than bytes
            std::u16string text = Decode(entry->text, where);
            size_t separators = static_cast<size_t>(std::count(text.begin(), text.end(), u'\\'));
            decoded = Decoded{std::move(text), separators};
        }
        return *decoded;
    }

    std::u16string Joined(const std::vector<uint16_t>& parts, const std::string& where)
    {
        size_t length = parts.empty() ? 0 : parts.size() - 1;
        for (uint16_t id : parts)
            length += Text(id, where).text.size();
        Spend(length, where);
        std::u16string out;
        out.reserve(length);
        for (uint16_t id : parts) {
            if (!out.empty())
                out += u'\\';
            out += Text(id, where).text;
        }
        return out;
    }

    // The levels a key path of these parts has: a part may hold separators
    // of its own.
    size_t Levels(const std::vector<uint16_t>& parts, const std::string& where)
    {
        size_t levels = 0;
        for (uint16_t id : parts)
            levels += 1 + Text(id, where).separators;
        return levels;
    }

    // Components of a relative path: none empty, none "." or "..", no
    // character a device name may not hold.
    void CheckComponents(std::u16string_view path, const std::string& where) const
    {
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = std::min(path.find(u'\\', start), path.size());
            std::u16string_view part = path.substr(start, end - start);
            if (part.empty())
                throw BadCabinet(where, "\"" + Utf8(path) + "\" holds an empty component");
            if (part == u"." || part == u"..")
                throw BadCabinet(where, "\"" + Utf8(path) + "\" climbs out of its folder with '" + Utf8(part) + "'");
            if (std::any_of(part.begin(), part.end(), IsInvalidNameChar))
                throw BadCabinet(where, "\"" + Utf8(path) + "\" holds a character no device name may hold");
            start = end + 1;
        }
    }

    // "%CE1%" -> 1, 0 for "%InstallDir%", -1 for no macro.
    int Macro(std::u16string_view first, const std::string& where) const
    {
        if (Same(first, u"%InstallDir%"))
            return 0;
        if (first.size() < 5 || first.front() != u'%' || first.back() != u'%' || !Same(first.substr(0, 3), u"%CE"))
            return -1;
        int n = 0;
        for (char16_t c : first.substr(3, first.size() - 4)) {
            if (c < u'0' || c > u'9' || n > 1000)
                throw BadCabinet(where, "\"" + Utf8(first) + "\" is not a %CEn% folder");
            n = n * 10 + (c - u'0');
        }
        if (n < 1 || n > kCeFolderCount)
            throw BadCabinet(where, "\"" + Utf8(first) + "\" is out of range: the folders are %CE1% to %CE17%");
        return n;
    }

    void ResolveFolders()
    {
        for (const DirEntry& dir : cab_.control.dirs) {
            std::string where = Where("DIRS", dir.id);
            std::u16string path = Joined(dir.parts, where);
            size_t cut = std::min(path.find(u'\\'), path.size());
            int macro = Macro(std::u16string_view(path).substr(0, cut), where);
            std::u16string rest = cut < path.size() ? path.substr(cut + 1) : u"";
            if (macro < 0) {
                if (path.empty() || path[0] != u'\\')
                    throw BadCabinet(where, "\"" + Utf8(path) +
                                                "\" starts with neither %CEn% nor %InstallDir% nor \\: its place on the "
                                                "device is not known");
                rest = path.substr(1);
            }
            if (!rest.empty())
                CheckComponents(rest, where);
            dirMacro_[dir.id] = macro;
            Spend(rest.size(), where);
            dirRest_[dir.id] = std::move(rest);
            cab_.folders[dir.id] = path;  // as written until the installation folder is known
        }
    }

    void ResolveFiles()
    {
        memberOfNumber_.fill(-1);
        for (size_t i = 0; i < cab_.container.members.size(); i++)
            if (int n = cab_.container.members[i].number; n >= 0 && n < static_cast<int>(memberOfNumber_.size()))
                memberOfNumber_[static_cast<size_t>(n)] = static_cast<int>(i);
        for (const FileEntry& file : cab_.control.files) {
            std::string where = Where("FILES", file.id);
            if (file.id >= 999)
                throw BadCabinet(where, "file ids run from 1 to 998: " + std::to_string(file.id) +
                                            " would be the member of the setup DLL or past it");
            int member = memberOfNumber_[file.id];
            if (member < 0)
                throw BadCabinet(where, "no member of the cabinet has the number ." + Number(file.id));
            Spend(file.name.size(), where);
            std::u16string name = Decode(file.name, where);
            if (name.empty())
                throw BadCabinet(where, "the file name is empty");
            if (name.find(u'\\') != std::u16string::npos)
                throw BadCabinet(where, "the file name \"" + Utf8(name) + "\" holds a \\: a name may not reach into "
                                        "other folders");
            CheckComponents(name, where);
            PlacedFile placed;
            placed.id = file.id;
            placed.member = cab_.container.members[static_cast<size_t>(member)].name;
            placed.memberIndex = static_cast<size_t>(member);
            placed.flags = file.flags;
            placed.dir = file.dir;
            placed.path = name;  // the folder goes in front once it is known
            cab_.files.push_back(std::move(placed));
        }
    }

    void ChooseInstallDir()
    {
        std::map<uint16_t, int> counts;
        for (const PlacedFile& file : cab_.files)
            if (dirMacro_[file.dir] == 1 && !dirRest_[file.dir].empty())
                counts[file.dir]++;
        uint16_t chosen = 0;
        int most = 0;
        for (auto [dir, count] : counts)
            if (count > most)
                chosen = dir, most = count;
        std::u16string fromCabinet;
        if (chosen) {
            Spend(Base(1).size() + 1 + dirRest_[chosen].size(), Where("DIRS", chosen));
            fromCabinet = Folder(1, dirRest_[chosen]);
            cab_.installDirReason = "the folder under %CE1% that holds the most payload files (" + std::to_string(most) +
                                    " of " + std::to_string(cab_.files.size()) + ", DIRS id " + std::to_string(chosen) +
                                    (counts.size() > 1 ? ", the first of the most when tied" : "") + ")";
        } else {
            Spend(Base(1).size() + 1 + cab_.appName.size(), cab_.controlMember + ": APPNAME");
            fromCabinet = Folder(1, cab_.appName);
            cab_.installDirReason = "no folder under %CE1% holds payload files; the default is %CE1%\\ and the "
                                    "application's name";
        }
        cab_.installDir = fromCabinet;
        if (options_.installDir) {
            cab_.installDir = *options_.installDir;
            cab_.installDirReason = "--install-dir; the cabinet's own folder " + Utf8(fromCabinet) + " moves there";
        }
        for (auto& [id, path] : cab_.folders) {
            const std::u16string& rest = dirRest_[id];
            // The most the folder can come to: its base, its rest, and the
            // installation folder that relocating puts in front.
            Spend(Base(dirMacro_[id]).size() + 1 + rest.size() + cab_.installDir.size(), Where("DIRS", id));
            path = Relocated(Join(Base(dirMacro_[id]), rest), fromCabinet);
        }
        for (PlacedFile& file : cab_.files) {
            const std::u16string& folder = cab_.folders[file.dir];
            Spend(2 * folder.size() + 1 + file.path.size(), Where("FILES", file.id));
            file.folder = folder;
            file.path = Join(folder, file.path);
            if (std::string said = device::names::TwoReadingsOf(file.path); !said.empty())
                cab_.unplaceable.push_back({Where("FILES", file.id), said});
        }
    }

    // A folder at or below the cabinet's installation folder follows
    // --install-dir.
    std::u16string Relocated(const std::u16string& path, const std::u16string& fromCabinet) const
    {
        if (path.size() < fromCabinet.size() || !Same(std::u16string_view(path).substr(0, fromCabinet.size()), fromCabinet))
            return path;
        if (path.size() > fromCabinet.size() && path[fromCabinet.size()] != u'\\')
            return path;
        return cab_.installDir + path.substr(fromCabinet.size());
    }

    // The folder a macro stands for: %CEn%, the installation folder (0), or
    // the root (-1, spelled "" for Join).
    const std::u16string& Base(int macro) const
    {
        static const std::u16string root;
        return macro > 0 ? options_.ceFolders.path[static_cast<size_t>(macro)] : macro == 0 ? cab_.installDir : root;
    }

    std::u16string Folder(int macro, const std::u16string& rest) const { return Join(Base(macro), rest); }

    static std::u16string Join(const std::u16string& base, const std::u16string& rest)
    {
        if (rest.empty())
            return base.empty() ? u"\\" : base;
        return (base.empty() || base == u"\\" ? u"" : base) + u"\\" + rest;
    }

    static std::string Number(int n)
    {
        std::string digits = std::to_string(n);
        return std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
    }

    // The macros of a value's text (%InstallDir%, %CEn%), each with what it
    // stands for; text that is no macro stays as it is.
    template <typename Piece>
    void EachPiece(std::u16string_view text, Piece piece) const
    {
        size_t at = 0;
        while (at < text.size()) {
            size_t open = text.find(u'%', at);
            size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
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
            piece(n >= 0 ? std::u16string_view(Base(n)) : macro);
            at = close + 1;
        }
    }

    // Its length first, paid for, then the text: a macro repeated through a
    // value of 65,000 bytes comes to megabytes.
    std::u16string Substituted(std::u16string_view text, const std::string& where)
    {
        size_t length = 0;
        EachPiece(text, [&length](std::u16string_view piece) { length += piece.size(); });
        Spend(length, where);
        std::u16string out;
        out.reserve(length);
        EachPiece(text, [&out](std::u16string_view piece) { out += piece; });
        return out;
    }

    std::u16string RootName(uint16_t root, const std::string& where) const
    {
        switch (root) {
        case kRootClasses: return u"HKEY_CLASSES_ROOT";
        case kRootCurrentUser: return u"HKEY_CURRENT_USER";
        case kRootLocalMachine: return u"HKEY_LOCAL_MACHINE";
        case kRootUsers: return u"HKEY_USERS";
        }
        throw BadCabinet(where, "the root " + std::to_string(root) + " is none of 1 HKCR, 2 HKCU, 3 HKLM, 4 HKU");
    }

    static std::vector<uint8_t> Wide(const std::u16string& text)
    {
        std::vector<uint8_t> out;
        for (char16_t c : text) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        return out;
    }

    void ResolveValue(const KeyEntry& key, PlacedValue& value, const std::string& where)
    {
        std::string_view bytes = key.value;
        bool expandable = (key.typeFlags & kValueTypeBits) == kValueExpandString;
        uint32_t type = key.typeFlags & kValueTypeMask;
        if (type == kValueDword) {
            if (bytes.size() != 4)
                throw BadCabinet(where, "a DWORD value of " + std::to_string(bytes.size()) + " bytes, not 4");
            value.type = device::kRegDword;
            value.data.assign(bytes.begin(), bytes.end());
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
        while (!bytes.empty()) {
            size_t nul = std::min(bytes.find('\0'), bytes.size());
            Spend(nul, where);
            std::u16string text = Decode(std::string(bytes.substr(0, nul)), where);
            texts.push_back(key.substitute == 1 ? Substituted(text, where) : std::move(text));
            bytes.remove_prefix(std::min(nul + 1, bytes.size()));
            if (type == kValueString)
                break;
        }
        while (type == kValueMultiString && !texts.empty() && texts.back().empty())
            texts.pop_back();
        size_t length = 2;
        for (const std::u16string& text : texts)
            length += 2 * (text.size() + 1) + 4;  // the data, and the text shown: quoted, then ", "
        Spend(length, where);
        std::u16string data;
        for (const std::u16string& text : texts) {
            data += text;
            data += u'\0';
            if (!value.shown.empty())
                value.shown += u", ";
            value.shown += u"\"" + text + u"\"";
        }
        if (type == kValueString && texts.empty())
            data += u'\0', value.shown = u"\"\"";
        if (type == kValueMultiString)
            data += u'\0';
        value.type = type == kValueMultiString ? device::kRegMultiSz : expandable ? device::kRegExpandSz : device::kRegSz;
        value.data = Wide(data);
    }

    // A hive's key path, made once for all its values; nullopt for a key
    // deeper than a registry key may be, which is made never: check reports
    // it, install refuses the cabinet.
    const std::optional<std::u16string>& HiveKey(const HiveEntry& hive)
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
        hiveLevels_ += levels;
        std::u16string path = Joined(hive.parts, where);
        CheckComponents(path, where);
        std::u16string root = RootName(hive.root, where);
        Spend(root.size() + 1, where);
        at->second = root + u"\\" + path;
        return at->second;
    }

    void ResolveValues()
    {
        for (const KeyEntry& key : cab_.control.keys) {
            std::string where = Where("REGKEYS", key.id);
            const HiveEntry& hive = *cab_.control.Hive(key.hive);
            const std::optional<std::u16string>& hiveKey = HiveKey(hive);
            if (!hiveKey)
                continue;
            PlacedValue value;
            value.id = key.id;
            value.root = hive.root;
            Spend(hiveKey->size() + key.name.size(), where);
            value.key = *hiveKey;
            value.name = Decode(key.name, where);
            if (value.name.find_first_of(u"\r\n") != std::u16string::npos)
                throw BadCabinet(where, "the value's name holds a line break, which no registry file can hold");
            value.keepExisting = (key.typeFlags & kValueNoOverwrite) != 0;
            ResolveValue(key, value, where);
            bool expandable = (key.typeFlags & kValueTypeBits) == kValueExpandString;
            if (key.typeFlags & ~(kValueTypeMask | kValueNoOverwrite | (expandable ? kValueExpandString : 0)))
                cab_.notes.push_back({where, "type and flags 0x" + Hex(key.typeFlags) +
                                                 " hold bits whose meaning is not known; setupsim ignores them"});
            cab_.values.push_back(std::move(value));
        }
    }

    static std::string Hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%X", v);
        return text;
    }

    void ResolveLinks()
    {
        std::map<uint16_t, size_t> fileOfId;
        for (size_t i = 0; i < cab_.files.size(); i++)
            fileOfId.emplace(cab_.files[i].id, i);
        for (const LinkEntry& link : cab_.control.links) {
            std::string where = Where("LINKS", link.id);
            if (link.base > kCeFolderCount)
                throw BadCabinet(where, "the base folder %CE" + std::to_string(link.base) +
                                            "% is out of range: the folders are %CE1% to %CE17%");
            if (link.kind > 1)
                throw BadCabinet(where, "the kind " + std::to_string(link.kind) + " is neither 0 (a folder) nor 1 (a file)");
            std::u16string name = Joined(link.parts, where);
            CheckComponents(name, where);
            PlacedLink placed;
            placed.id = link.id;
            const std::u16string& base = link.base == 0 ? cab_.installDir : options_.ceFolders.path[link.base];
            const std::u16string* target = &cab_.installDir;
            if (link.kind == 1) {
                auto file = fileOfId.find(link.target);
                static const std::u16string none;
                target = file == fileOfId.end() ? &none : &cab_.files[file->second].path;
            } else if (link.target != 0) {
                target = &cab_.folders[link.target];
            }
            Spend(base.size() + 1 + name.size() + target->size(), where);
            placed.path = Join(base, name);
            placed.target = *target;
            if (std::string said = device::names::TwoReadingsOf(placed.path); !said.empty())
                cab_.unplaceable.push_back({where, said});
            cab_.links.push_back(std::move(placed));
        }
    }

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

void FindMembers(Cabinet& cabinet)
{
    for (size_t i = 0; i < cabinet.container.members.size(); i++) {
        const Member& member = cabinet.container.members[i];
        if (member.number == 0)
            cabinet.controlMember = member.name;
        if (member.number == 999)
            cabinet.setupDll = static_cast<int>(i);
        if (device::names::Same(device::FromUtf8(member.name), u"_setup.xml"))
            cabinet.setupXml = static_cast<int>(i);
    }
    if (cabinet.controlMember.empty())
        throw BadCabinet("", cabinet.setupXml >= 0
                                 ? "the cabinet holds _setup.xml but no .000 control file; setupsim installs and checks "
                                   "from the .000"
                                 : "the cabinet holds no .000 control file");
}

// What placing the values may add to the device's registry: every level of
// each key a new key, and every value new.
device::RegSize RegistryGrowth(const Cabinet& cabinet, device::RegFormat format)
{
    device::RegSize growth;
    std::set<std::u16string> keys;
    for (const PlacedValue& value : cabinet.values) {
        if (keys.insert(value.key).second) {
            growth.entries += static_cast<size_t>(std::count(value.key.begin(), value.key.end(), u'\\'));
            growth.chars += value.key.size() + 7;  // "[", "]\r\n", and "\r\n" after its values
        }
        growth.entries++;
        growth.chars += device::WrittenChars({value.name, value.type, value.data}, format);
    }
    return growth;
}

void CheckRegistryRoom(const Cabinet& cabinet, const OpenOptions& options)
{
    device::RegSize growth = RegistryGrowth(cabinet, options.registryFormat);
    size_t entries = options.registry.entries + growth.entries, chars = options.registry.chars + growth.chars;
    if (entries > device::kMaxRegEntries || chars > device::kMaxRegTextChars)
        throw BadCabinet(cabinet.controlMember + ": REGKEYS",
                         "its values would grow the device's registry to as many as " + std::to_string(entries) +
                             " keys and values and " + std::to_string(chars) + " characters written, past its bound of " +
                             std::to_string(device::kMaxRegEntries) + " and " +
                             std::to_string(device::kMaxRegTextChars >> 20) +
                             " Mi: the registry written after the run would not read again");
}

}  // namespace

CeFolders DefaultCeFolders()
{
    CeFolders folders;
    for (int n = 1; n <= kCeFolderCount; n++)
        folders.path[static_cast<size_t>(n)] = kTable[n];
    return folders;
}

std::vector<std::pair<int, std::u16string>> ShellFolderValueNames()
{
    return {{1, u"Program Files"}, {3, u"Desktop"},  {4, u"StartUp"}, {5, u"My Documents"},
            {11, u"Programs"},     {15, u"Fonts"},   {16, u"Recent"}, {17, u"Favorites"}};
}

CeFolders CeFoldersOf(const device::Registry& registry)
{
    CeFolders folders = DefaultCeFolders();
    const device::RegKey* key = registry.Find(kShellFoldersKey);
    if (!key)
        return folders;
    for (const auto& [n, name] : ShellFolderValueNames()) {
        const device::RegValue* value = const_cast<device::RegKey*>(key)->Value(name);
        if (!value || (value->type != device::kRegSz && value->type != device::kRegExpandSz))
            continue;
        std::u16string path;
        for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
            char16_t c = static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
            if (c == 0)
                break;
            path += c;
        }
        if (path.size() < 2 || path[0] != u'\\' || path.find(u"..") != std::u16string::npos)
            continue;  // not a device folder this project will place files in
        folders.path[static_cast<size_t>(n)] = path;
        folders.source[static_cast<size_t>(n)] = device::ToUtf8(name);
    }
    return folders;
}

std::vector<std::u16string> Cabinet::InstallFolderNames() const
{
    std::vector<std::u16string> names;
    for (const PlacedFile& file : files)
        if (file.path.size() > installDir.size() + 1 &&
            device::names::Same(std::u16string_view(file.path).substr(0, installDir.size()), installDir) &&
            file.path[installDir.size()] == u'\\')
            names.push_back(file.path.substr(installDir.size() + 1));
    return names;
}

bool LooksLikeCabinet(std::string_view firstBytes) { return firstBytes.substr(0, 4) == "MSCF"; }

Cabinet OpenCabinet(std::string_view bytes, const OpenOptions& options)
{
    return OpenCabinet(ReadContainer(bytes), options);
}

Cabinet OpenCabinet(Container container, const OpenOptions& options)
{
    return ResolveCabinet(ParseCabinet(std::move(container)), options);
}

Cabinet ParseCabinet(Container container)
{
    Cabinet cabinet;
    cabinet.container = std::move(container);
    FindMembers(cabinet);
    const Member& control = *cabinet.container.Find(0);
    if (control.bytes.size() > kMaxControlBytes)
        throw BadCabinet(control.name, "the control file holds " + std::to_string(control.bytes.size()) +
                                           " bytes, past the bound of " + std::to_string(kMaxControlBytes >> 20) +
                                           " MiB");
    cabinet.control = ParseControl(control.bytes, control.name);
    return cabinet;
}

Cabinet ResolveCabinet(Cabinet cabinet, const OpenOptions& options)
{
    cabinet.ceFolders = options.ceFolders;
    Resolver(cabinet, options).Run();
    if (options.installing && !cabinet.unplaceable.empty())
        throw BadCabinet(cabinet.unplaceable.front().where, cabinet.unplaceable.front().message);
    if (options.installing)
        CheckRegistryRoom(cabinet, options);
    if (cabinet.setupXml >= 0)
        CompareSetupXml(cabinet);
    return cabinet;
}

}  // namespace cab
