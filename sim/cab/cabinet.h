// cabinet.h - an installation cabinet read whole: its members, its control
// file, and where each thing it holds goes on a device.
//
//   CeFolders     the %CEn% folders: the table every device starts from, then
//                 what the device's registry says under
//                 HKLM\SYSTEM\Explorer\Shell Folders
//   OpenCabinet   container, .000 (and _setup.xml) parsed (ParseCabinet), then
//                 every folder, file, registry value and shortcut resolved to
//                 device paths for one device (ResolveCabinet) and
//                 the installation folder chosen; BadCabinet for anything
//                 that cannot be placed safely, and for what resolving
//                 would make past its bound before it is made
//
// Nothing here touches the device: it only says where things would go.
#pragma once

#include "coredll/host/device.h"
#include "sim/cab/container.h"
#include "sim/cab/control.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cab {

inline constexpr int kCeFolderCount = 17;
inline constexpr size_t kDevicePathChars = 260;  // a device path with its terminator
// The control file, and all that the cabinet resolves to (folders, paths,
// keys, values and what they show): a cabinet's folders, names and values
// take no more memory than this whatever its strings are used for.
inline constexpr size_t kMaxControlBytes = 8u << 20;
inline constexpr size_t kMaxResolvedChars = 8u << 20;
// The levels of all the cabinet's key paths together: each may be a key
// that installing makes.
inline constexpr size_t kMaxHiveLevels = 64u << 10;

struct CeFolders {
    std::array<std::u16string, kCeFolderCount + 1> path;   // [1..17]
    std::array<std::string, kCeFolderCount + 1> source;    // "" for the table, else the registry value's name
};
CeFolders DefaultCeFolders();
// The Shell Folders values this project reads, by the %CEn% each stands for.
std::vector<std::pair<int, std::u16string>> ShellFolderValueNames();
// The table, with each folder the device's registry names put in its place.
CeFolders CeFoldersOf(const device::Registry& registry);

inline constexpr std::u16string_view kShellFoldersKey = u"HKEY_LOCAL_MACHINE\\SYSTEM\\Explorer\\Shell Folders";
// The CE folder the device's setup DLL reads the move list from: %CE2%,
// the device's \Windows.
inline constexpr int kListCeFolder = 2;
inline constexpr const char* kListCeMacro = "%CE2%";

struct PlacedFile {
    uint16_t id = 0;
    std::string member;
    size_t memberIndex = 0;  // in container.members
    uint32_t flags = 0;
    uint16_t dir = 0;
    std::u16string folder;  // device path of its folder
    std::u16string path;    // device path of the file
};

struct PlacedValue {
    uint16_t id = 0;
    uint16_t root = 0;
    std::u16string key;   // "HKEY_LOCAL_MACHINE\Software\Zentrova"
    std::u16string name;  // "" for the default value
    DWORD type = device::kRegSz;
    std::vector<uint8_t> data;
    bool keepExisting = false;  // flag 0x2
    std::u16string shown;       // the value as people read it
};

struct PlacedLink {
    uint16_t id = 0;
    std::u16string path;    // the shortcut file
    std::u16string target;  // what it starts
};

// A point worth telling that does not stop the cabinet being read.
struct Note {
    std::string where;
    std::string message;
};

struct Cabinet {
    Container container;
    Control control;
    std::string controlMember;
    int setupDll = -1;  // index of the .999 member
    int setupXml = -1;  // index of _setup.xml
    std::u16string appName;
    std::u16string provider;
    CeFolders ceFolders;
    std::map<uint16_t, std::u16string> folders;  // DIRS id -> device path
    std::vector<PlacedFile> files;
    std::vector<PlacedValue> values;
    std::vector<PlacedLink> links;
    std::u16string installDir;
    std::string installDirReason;
    std::vector<Note> notes;  // _setup.xml disagreements and the like
    // What no device can take (a key deeper than a registry key may be),
    // left out of files, values and links: check reports each as an error,
    // and install refuses the cabinet before its first change.
    std::vector<Note> unplaceable;

    const Member& MemberOf(const PlacedFile& file) const { return container.members[file.memberIndex]; }
    // The payload files that go to the installation folder, relative to it.
    std::vector<std::u16string> InstallFolderNames() const;
};

struct OpenOptions {
    unsigned codePage = 1252;
    std::optional<std::u16string> installDir;  // --install-dir
    CeFolders ceFolders = DefaultCeFolders();
    bool installing = false;  // the first of Cabinet::unplaceable is a BadCabinet
    // Installing: the device's registry, beside which the cabinet's keys and
    // values must stay within the registry's bounds, so that the registry
    // written after the run reads again.
    device::RegSize registry;
    device::RegFormat registryFormat = device::RegFormat::Version5;
};

// True when the bytes start as a cabinet does ("MSCF").
bool LooksLikeCabinet(std::string_view firstBytes);

// Throws BadCabinet naming the member and entry.
Cabinet OpenCabinet(std::string_view bytes, const OpenOptions& options);
// The same for members already read (the cabinet step's fuzz target lays
// payload beside a control file of its own).
Cabinet OpenCabinet(Container container, const OpenOptions& options);

// OpenCabinet in its two steps, for a cabinet opened for one device after
// another: what its bytes alone say (its members found, its control file
// parsed), then where each thing goes on the device the options describe,
// from a copy of the parsed cabinet. Both throw BadCabinet.
Cabinet ParseCabinet(Container container);
Cabinet ResolveCabinet(Cabinet parsed, const OpenOptions& options);

}  // namespace cab
