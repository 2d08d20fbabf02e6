// cabinet.cpp - from a cabinet's bytes to where each thing goes.
//
//   members       the .000, the .999 and _setup.xml found; every FILES entry
//                 has its member
//   texts         the control file's 8-bit texts decoded in the device's
//                 code page; a name that leaves its folder or holds a
//                 character no device name may hold is refused
//   folders       %CEn% and %InstallDir% expanded; the installation folder
//                 chosen and its reason written down
//   values        REGKEYS to the device registry's types, substituted where
//                 the entry asks
//   links         the shortcut's place and its target
#include "sim/cab/cabinet.h"

#include "coredll/host/device.h"
#include "sim/cab/setup_xml.h"

#include <algorithm>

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
    Resolver(Cabinet& cabinet, const OpenOptions& options) : cab_(cabinet), options_(options) {}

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

    std::u16string Decode(const std::string& bytes, const std::string& where) const
    {
        auto text = device::Decode(bytes, options_.codePage);
        if (!text)
            throw BadCabinet(where.find(':') == std::string::npos ? cab_.controlMember + ": " + where : where,
                             "the text is not valid in code page " + std::to_string(options_.codePage));
        return *text;
    }

    std::u16string Joined(const std::vector<uint16_t>& parts, const std::string& where) const
    {
        std::u16string out;
        for (uint16_t id : parts) {
            if (!out.empty())
                out += u'\\';
            out += Decode(cab_.control.String(id)->text, where);
        }
        return out;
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
            dirRest_[dir.id] = rest;
            cab_.folders[dir.id] = path;  // as written until the installation folder is known
        }
    }

    void ResolveFiles()
    {
        for (const FileEntry& file : cab_.control.files) {
            std::string where = Where("FILES", file.id);
            if (file.id >= 999)
                throw BadCabinet(where, "file ids run from 1 to 998: " + std::to_string(file.id) +
                                            " would be the member of the setup DLL or past it");
            auto member = std::find_if(cab_.container.members.begin(), cab_.container.members.end(),
                                       [&](const Member& m) { return m.number == file.id; });
            if (member == cab_.container.members.end())
                throw BadCabinet(where, "no member of the cabinet has the number ." + Number(file.id));
            std::u16string name = Decode(file.name, where);
            if (name.empty())
                throw BadCabinet(where, "the file name is empty");
            if (name.find(u'\\') != std::u16string::npos)
                throw BadCabinet(where, "the file name \"" + Utf8(name) + "\" holds a \\: a name may not reach into "
                                        "other folders");
            CheckComponents(name, where);
            PlacedFile placed;
            placed.id = file.id;
            placed.member = member->name;
            placed.memberIndex = static_cast<size_t>(member - cab_.container.members.begin());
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
            fromCabinet = Folder(1, dirRest_[chosen]);
            cab_.installDirReason = "the folder under %CE1% that holds the most payload files (" + std::to_string(most) +
                                    " of " + std::to_string(cab_.files.size()) + ", DIRS id " + std::to_string(chosen) +
                                    (counts.size() > 1 ? ", the first of the most when tied" : "") + ")";
        } else {
            fromCabinet = Folder(1, cab_.appName);
            cab_.installDirReason = "no folder under %CE1% holds payload files; the default is %CE1%\\ and the "
                                    "application's name";
        }
        cab_.installDir = fromCabinet;
        if (options_.installDir) {
            cab_.installDir = *options_.installDir;
            cab_.installDirReason = "--install-dir; the cabinet's own folder " + Utf8(fromCabinet) + " moves there";
        }
        for (auto& [id, path] : cab_.folders)
            path = Relocated(dirMacro_[id] == 0 ? Join(cab_.installDir, dirRest_[id]) : Folder(dirMacro_[id], dirRest_[id]),
                             fromCabinet);
        for (PlacedFile& file : cab_.files) {
            file.folder = cab_.folders[file.dir];
            file.path = Join(file.folder, file.path);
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

    std::u16string Folder(int macro, const std::u16string& rest) const
    {
        std::u16string base = macro > 0 ? options_.ceFolders.path[macro] : macro == 0 ? cab_.installDir : u"";
        return Join(base, rest);
    }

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

    std::u16string Substituted(std::u16string text) const
    {
        std::u16string out;
        size_t at = 0;
        while (at < text.size()) {
            size_t open = text.find(u'%', at);
            size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
            if (close == std::u16string::npos) {
                out += text.substr(at);
                break;
            }
            std::u16string_view macro = std::u16string_view(text).substr(open, close - open + 1);
            out += text.substr(at, open - at);
            int n = -1;
            try {
                n = Macro(macro, "");
            } catch (const BadCabinet&) {
            }
            out += n == 0 ? cab_.installDir : n > 0 ? options_.ceFolders.path[n] : std::u16string(macro);
            at = close + 1;
        }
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

    void ResolveValue(const KeyEntry& key, PlacedValue& value, const std::string& where) const
    {
        std::string_view bytes = key.value;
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
            std::u16string text = Decode(std::string(bytes.substr(0, nul)), where);
            texts.push_back(key.substitute == 1 ? Substituted(text) : text);
            bytes.remove_prefix(std::min(nul + 1, bytes.size()));
            if (type == kValueString)
                break;
        }
        while (type == kValueMultiString && !texts.empty() && texts.back().empty())
            texts.pop_back();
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
        value.type = type == kValueString ? device::kRegSz : device::kRegMultiSz;
        value.data = Wide(data);
    }

    void ResolveValues()
    {
        for (const KeyEntry& key : cab_.control.keys) {
            std::string where = Where("REGKEYS", key.id);
            const HiveEntry& hive = *cab_.control.Hive(key.hive);
            std::string hiveWhere = Where("REGHIVES", hive.id);
            std::u16string path = Joined(hive.parts, hiveWhere);
            CheckComponents(path, hiveWhere);
            PlacedValue value;
            value.id = key.id;
            value.root = hive.root;
            value.key = RootName(hive.root, hiveWhere) + u"\\" + path;
            value.name = Decode(key.name, where);
            value.keepExisting = (key.typeFlags & kValueNoOverwrite) != 0;
            ResolveValue(key, value, where);
            if (key.typeFlags & ~(kValueTypeMask | kValueNoOverwrite))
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
            placed.path = Join(link.base == 0 ? cab_.installDir : options_.ceFolders.path[link.base], name);
            if (link.kind == 1) {
                for (const PlacedFile& file : cab_.files)
                    if (file.id == link.target)
                        placed.target = file.path;
            } else {
                placed.target = link.target == 0 ? cab_.installDir : cab_.folders[link.target];
            }
            cab_.links.push_back(std::move(placed));
        }
    }

    Cabinet& cab_;
    const OpenOptions& options_;
    std::map<uint16_t, int> dirMacro_;
    std::map<uint16_t, std::u16string> dirRest_;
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
    Cabinet cabinet;
    cabinet.container = ReadContainer(bytes);
    cabinet.ceFolders = options.ceFolders;
    FindMembers(cabinet);
    const Member& control = *cabinet.container.Find(0);
    cabinet.control = ParseControl(control.bytes, control.name);
    Resolver(cabinet, options).Run();
    if (cabinet.setupXml >= 0)
        CompareSetupXml(cabinet);
    return cabinet;
}

}  // namespace cab
