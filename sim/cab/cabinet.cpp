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
#include "sim/cab/resolver.h"
#include "sim/cab/setup_xml.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace cab {
namespace {

// Turns a cabinet's control file into device paths, registry values and shortcuts. ParseCabinet
// needs no device: it finds the special members and parses the .000. ResolveCabinet then runs a
// Resolver over the cabinet with one device's folders and code page, filling it in place. The
// Resolver's steps build on each other: folders and files decide the installation folder, which
// values and links then expand. Malformed input throws BadCabinet, while well-formed entries a
// device could not take go to unplaceable, which stops an install but lets a check report them.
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

// Finds the three special members in one pass. The setup DLL and _setup.xml may be missing, but
// nothing can be resolved without the .000, so that alone throws. An empty controlMember is the
// sign that none was found.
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
        // A key counts at its first value only. Each backslash stands for one level below the
        // root: "HKEY_LOCAL_MACHINE\Software\Zen" has two, so two keys. Levels shared with other
        // keys or already on the device are counted again, which makes the sum an upper bound.
        if (keys.insert(value.key).second) {
            growth.entries += static_cast<size_t>(std::count(value.key.begin(), value.key.end(), u'\\'));
            growth.chars += value.key.size() + 7;  // "[", "]\r\n", and "\r\n" after its values
        }
        growth.entries++;
        growth.chars += device::WrittenChars({value.name, value.type, value.data}, format);
    }
    return growth;
}

// Run only when installing, where the registry is written back afterwards. Since the growth is an
// upper bound, a cabinet close to the limit may be refused although its keys exist already.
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
    // Starts at 1 so that the index is the n of %CEn%; slot 0 is left alone.
    for (int n = 1; n <= kCeFolderCount; n++)
        folders.path[static_cast<size_t>(n)] = kTable[n];
    return folders;
}

std::vector<std::pair<int, std::u16string>> ShellFolderValueNames()
{
    // Pairs of folder number and value name, for the folders a device's registry can move. A
    // number not listed here, such as 2, keeps its place from the table, so %CE2% stays \Windows.
    return {{1, u"Program Files"}, {3, u"Desktop"},  {4, u"StartUp"}, {5, u"My Documents"},
            {11, u"Programs"},     {15, u"Fonts"},   {16, u"Recent"}, {17, u"Favorites"}};
}

CeFolders CeFoldersOf(const device::Registry& registry)
{
    CeFolders folders = DefaultCeFolders();
    const device::RegKey* key = registry.Find(kShellFoldersKey);
    // A device without the key keeps the default folders. Values are judged one by one as well, so
    // a missing or unusable one affects its own folder and no other.
    if (!key)
        return folders;
    for (const auto& [n, name] : ShellFolderValueNames()) {
        const device::RegValue* value = const_cast<device::RegKey*>(key)->Value(name);
        if (!value || (value->type != device::kRegSz && value->type != device::kRegExpandSz))
            continue;
        std::u16string path;
        // Joins two bytes into a character, low byte first, and stops at the terminating null. A
        // stray last byte is ignored, because i + 1 must still lie within the data.
        for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
            char16_t c = static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
            if (c == 0)
                break;
            path += c;
        }
        // The path must start with a backslash, have something after it and hold no "..", so the
        // bare root is turned down too. The default folder then stays, and source is not set for
        // it.
        if (path.size() < 2 || path[0] != u'\\' || path.find(u"..") != std::u16string::npos)
            continue;  // not a device folder this project will place files in
        folders.path[static_cast<size_t>(n)] = path;
        folders.source[static_cast<size_t>(n)] = device::ToUtf8(name);
    }
    return folders;
}

std::vector<std::u16string> Cabinet::InstallFolderNames() const
{
    // Gives names relative to the installation folder: with "\Program Files\Zen", the file
    // "\Program Files\Zen\Data\a.txt" becomes "Data\a.txt". The size test comes first so that the
    // character after the prefix exists, and that character must be a backslash, which keeps out
    // siblings such as "\Program Files\Zenith".
    std::vector<std::u16string> names;
    for (const PlacedFile& file : files)
        if (file.path.size() > installDir.size() + 1 &&
            device::names::Same(std::u16string_view(file.path).substr(0, installDir.size()), installDir) &&
            file.path[installDir.size()] == u'\\')
            names.push_back(file.path.substr(installDir.size() + 1));
    return names;
}

// MSCF is the signature that opens a cabinet file. Input shorter than four bytes gives a shorter
// view and simply doesn't match.
bool LooksLikeCabinet(std::string_view firstBytes) { return firstBytes.substr(0, 4) == "MSCF"; }

Cabinet OpenCabinet(std::string_view bytes, const OpenOptions& options)
{
    return OpenCabinet(ReadContainer(bytes), options);
}

Cabinet OpenCabinet(Container container, const OpenOptions& options)
{
    // Both halves in one go, for a single device. To serve several, parse once and call
    // ResolveCabinet with a copy for each.
    return ResolveCabinet(ParseCabinet(std::move(container)), options);
}

Cabinet ParseCabinet(Container container)
{
    Cabinet cabinet;
    cabinet.container = std::move(container);
    // Must come before Find(0) is dereferenced: it throws when there is no .000, so past this
    // point the member exists.
    FindMembers(cabinet);
    const Member& control = *cabinet.container.Find(0);
    // Tested before parsing, so the size of the control file bounds the work ParseControl can be
    // given.
    if (control.bytes.size() > kMaxControlBytes)
        throw BadCabinet(control.name, "the control file holds " + std::to_string(control.bytes.size()) +
                                           " bytes, past the bound of " + std::to_string(kMaxControlBytes >> 20) +
                                           " MiB");
    cabinet.control = ParseControl(control.bytes, control.name);
    return cabinet;
}

Cabinet ResolveCabinet(Cabinet cabinet, const OpenOptions& options)
{
    // Kept with the cabinet for later readers: the checker compares the move list's folder with
    // path[2] of this copy.
    cabinet.ceFolders = options.ceFolders;
    Resolver(cabinet, options).Run();
    // Only an install refuses here, and it names the first entry; otherwise the list stays in the
    // cabinet for the checker to report.
    if (options.installing && !cabinet.unplaceable.empty())
        throw BadCabinet(cabinet.unplaceable.front().where, cabinet.unplaceable.front().message);
    // Needs the resolved values, since the growth is measured on their final keys and data.
    if (options.installing)
        CheckRegistryRoom(cabinet, options);
    if (cabinet.setupXml >= 0)
        CompareSetupXml(cabinet);
    return cabinet;
}

}  // namespace cab
