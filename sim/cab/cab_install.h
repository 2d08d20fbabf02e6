// cab_install.h - the installer's own step for a cabinet, between
// Install_Init and Install_Exit: the folders, the files (honouring their
// overwrite flags), the registry values and the shortcuts, counting what
// failed; and, when Install_Exit answers 1, taking all of it back.
//
// Every device file it touches is reached through the stand-in's door by
// device path; no host path is built here.
#pragma once

#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cab {

enum class FileAction { Placed, Replaced, KeptExisting, SkippedMissing, KeptNewer, Failed };
std::string_view FileActionText(FileAction action);

struct FileResult {
    std::string member;
    std::u16string path;
    FileAction action = FileAction::Placed;
    std::string why;  // for a failure
};

struct ValueResult {
    std::u16string key, name, shown;
    bool written = false;
    std::string why;  // when not written
};

struct LinkResult {
    std::u16string path, target;
    bool made = false;
};

// The counts Install_Exit receives.
struct FailureCounts {
    WORD dirs = 0, files = 0, keys = 0, values = 0, shortcuts = 0;
};

struct CabinetRun {
    std::vector<std::u16string> foldersMade;
    std::vector<FileResult> files;
    std::vector<ValueResult> values;
    std::vector<LinkResult> links;
    FailureCounts failed;
    bool undone = false;  // Install_Exit answered 1 and the step was taken back

    // What the step replaced or created, to take it back.
    struct Previous {
        std::u16string path;
        std::optional<std::string> bytes;  // nullopt: there was no file
    };
    std::vector<Previous> previousFiles;
    struct PreviousValue {
        std::u16string key;
        std::u16string name;
        std::optional<device::RegValue> value;
        bool keyMade = false;
    };
    std::vector<PreviousValue> previousValues;
};

// Places the cabinet on the stand-in device (its root and registry as set).
CabinetRun PlaceCabinet(const Cabinet& cabinet, device::Registry& registry);
void UndoCabinet(CabinetRun& run, device::Registry& registry);

// The text of a shortcut file: the target's length, '#', the target.
std::string ShortcutText(std::u16string_view target, unsigned codePage);

}  // namespace cab

namespace cab {

// The bytes of the cabinet's move list (empty when it carries none), and
// the names of its files in the installation folder, as the installer's
// diagnosis wants them.
std::string MoveListBytes(const Cabinet& cabinet);
std::string MoveListMember(const Cabinet& cabinet);
std::set<std::u16string> InstallFolderNameSet(const Cabinet& cabinet);

}  // namespace cab
