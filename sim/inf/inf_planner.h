// inf_planner.h - the planner's parts, shared by the files that make it:
//
//   inf_plan.cpp       the tags, [Version], [CEStrings], [CEDevice],
//                      [DefaultInstall], the sections never used, and the
//                      members laid out in pack's order
//   inf_files.cpp      [SourceDisksNames], [SourceDisksFiles] and the
//                      sources read beneath their root; [DestinationDirs];
//                      the file lists; the setup DLL; CESelfRegister
//   inf_registry.cpp   the AddReg sections
//   inf_shortcuts.cpp  the CEShortcuts sections
//
// Each part reads its sections in the .inf's order and adds to one control
// file: a text or a folder used twice is one entry, numbered when first used.
#pragma once

#include "sim/inf/inf_plan.h"
#include "sim/inf/inf_strings.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace inf::detail {

// A section and its processor variant read as one: by folded key, the
// variant's entry in place of the plain section's.
using KeyedEntries = std::map<std::string, const Entry*>;

// A folder of [DestinationDirs], resolved once.
struct Folder {
    std::string text;                  // "%CE1%\Zentrova" (%InstallDir% replaced)
    std::vector<std::string> encoded;  // its components in the code page, as the control file holds them
    std::u16string device;             // on a device with the %CEn% table, folded
    Location at;                       // its [DestinationDirs] entry
};

struct PlannedFile {
    uint16_t id = 0;
    Location at;
    std::string name;    // on the device, UTF-8
    uint16_t dir = 0;
    std::string where;   // "%CE1%\Zentrova\APP.DLL"
    std::string source;  // beneath the source root, '/'-separated; "" when it cannot be read
};

// Numbers parsed as the Win32 Setup format writes them: decimal, or
// hexadecimal after 0x.
std::optional<uint32_t> ParseNumber(std::string_view text);

class Planner {
public:
    Planner(std::string_view bytes, const Sources& sources, const InfOptions& options);
    InfPlan Run();

private:
    // inf_plan.cpp
    void FindTags();
    void ReadVersion();
    void ReadCeStrings();
    void ReadDevice();
    void ReadInstall();
    void WarnUnused();
    void Lay();
    KeyedEntries Keyed(std::string_view base);
    std::string Value(const Entry& entry, size_t n);
    Location ValueAt(const Entry& entry, size_t n) const;
    std::vector<std::pair<std::string, Location>> List(const Entry& entry);
    std::optional<std::string> Encoded(const std::string& utf8, Location at, const std::string& what);
    uint16_t StringId(const std::string& bytes, Location at);
    std::optional<std::vector<uint16_t>> StringIds(const std::vector<std::string>& parts, Location at,
                                                   const std::string& what);
    const Section* Named(const std::string& name, Location at);
    const Section* Required(std::string_view name, const std::string& why);
    void EachEntryOf(std::string_view key, const std::function<void(const Entry&, const Section&)>& each);
    std::string Where(const char* section, uint16_t id) const;

    // inf_files.cpp
    void ReadDisks();
    void ReadFiles();
    void ReadFileList(const Section& section, const Folder& folder);
    void ReadFileEntry(const Entry& entry, const Folder& folder);
    void ReadSetupDll();
    void ReadSelfRegister();
    const Entry* Destination(const std::string& key);
    std::optional<Folder> FolderOf(const std::string& section, Location at, bool orDefault = true);
    std::optional<Folder> ResolveFolder(const std::string& text, Location at);
    uint16_t DirId(const Folder& folder);
    std::string SourceOf(const std::string& name, Location at);
    bool Read(const std::string& source, Location at);
    std::string RelativePath(const std::string& text, Location at, const std::string& what, bool& usable);
    bool CheckName(const std::string& name, Location at, const std::string& what);

    // inf_registry.cpp
    void ReadRegistry();
    void ReadRegistryEntry(const Entry& entry);
    std::optional<std::string> ValueBytes(const Entry& entry, uint32_t type, bool& macros);

    // inf_shortcuts.cpp
    void ReadShortcuts();
    void ReadShortcut(const Entry& entry, const std::string& section);

    const InfOptions& options_;
    const Sources& sources_;
    InfPlan plan_;
    Findings& findings_;
    InfText inf_;
    std::optional<StringTable> strings_;
    cab::Control& control_;
    std::string stem_;  // the members' stem, from the application's name

    std::set<std::string> used_;  // folded section names read
    KeyedEntries install_;        // [DefaultInstall] with its variant
    Location installAt_;

    std::map<std::string, uint16_t> stringIds_;
    std::map<std::vector<uint16_t>, uint16_t> dirIds_;
    std::optional<std::map<std::string, const Entry*>> destinations_;  // [DestinationDirs] by folded key
    std::map<std::string, std::optional<Folder>> folders_;              // by folded [DestinationDirs] key
    std::set<std::string> foldersUsed_;

    struct Disk {
        std::string path;  // beneath the source root, '/'-separated, "" for the root
        bool usable = true;
    };
    std::map<std::string, Disk> disks_;  // by folded disk id
    struct SourceFile {
        std::string path;  // beneath the source root, "" when it cannot be read
        Location at;
        std::string disk;  // its disk, when [SourceDisksNames] does not name it
    };
    std::map<std::string, SourceFile> sourceFiles_;  // by folded file name
    SourceCache ownCache_;
    SourceCache& read_;  // each source read once: the shared cache, or this plan's own
    std::set<std::string> counted_;  // the sources paid for from this plan's bound
    size_t sourceBytes_ = 0;

    std::vector<PlannedFile> files_;
    bool tooMany_ = false;  // past 998 files, said once
    std::map<std::u16string, Location> devicePaths_;  // folded device path -> the entry placing it
    std::map<std::string, std::vector<size_t>> byName_;  // folded device name -> files_
    std::string setupDllSource_;
    Location setupDllAt_;
    std::map<std::pair<uint16_t, std::string>, uint16_t> hiveIds_;  // root, folded key -> REGHIVES id
    std::map<std::u16string, Location> values_;  // folded key and name -> the entry setting it
};

}  // namespace inf::detail
