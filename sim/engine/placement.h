// placement.h - the installer's step between Install_Init and Install_Exit:
// a package's contents placed on the stand-in device, and taken back when
// Install_Exit answers 1.
//
//   CheckPlacement  everything that would stop the step halfway, against the
//                   device as it is: paths within the device's limits, no
//                   file where a folder must go, no folder where a file must
//                   go, every folder written to can take a new file
//   Place           folders, then files (honouring their overwrite rules),
//                   values and shortcuts, counting what failed; a failure of
//                   the host throws HostFailure
//   TakeBack        files back as they were, values back, new keys and empty
//                   new folders gone
//
// Every device file is reached through the stand-in's door by device path;
// no host path is built here.
#pragma once

#include "sim/engine/package.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FileAction { Placed, Replaced, KeptExisting, SkippedMissing, KeptNewer, Failed };
std::string_view FileActionText(FileAction action);

struct FileResult {
    std::string origin;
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

struct Placement {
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

// Throws InputError naming the file and what is in its way; the device's
// root must be set. The folders the package makes count as there.
void CheckPlacement(const PackageSource& package);

// Places the package on the stand-in device (its root and registry as set).
// Throws HostFailure when the host fails; what was placed until then is in
// `placement`.
void Place(const PackageSource& package, device::Registry& registry, Placement& placement);
void TakeBack(Placement& placement, device::Registry& registry);

}  // namespace sim
