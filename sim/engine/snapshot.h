// snapshot.h - the device's files and registry before and after a run, and
// what changed between the two.
//
//   SnapshotFiles   every file under the device's "\" with size, identity
//                   and a digest of its bytes, read through the door to the
//                   host; what is neither file nor folder is found on the way
//   DiffFiles       added, removed and replaced files
//   RemovedKeys     the registry keys gone after the run, topmost only
#pragma once

#include "coredll/host/device.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct FileState {
    std::string path;  // device path as spelled on disk, "\Windows\APP.DLL"
    uintmax_t size = 0;
    uint64_t digest = 0;
    uintmax_t inode = 0;  // a replaced file gets a new one (the copy renames over it)
};

// Keyed by the device path as spelled on the host: two files whose names
// differ only in case are two entries, and the stand-in keeps a replaced
// file's spelling.
using FileSnapshot = std::map<std::string, FileState>;

// What a walk of the device finds beside its files and folders.
struct DeviceFindings {
    // Links, FIFOs, sockets and device nodes: device path and host mode.
    std::vector<std::pair<std::string, mode_t>> unusable;
    std::vector<std::string> leftovers;  // temporary files of a run that was killed
};
// Every file beneath the device's root door; temporary files of this
// project are left out (and listed in findings when their run is gone).
// Throws std::system_error when the device cannot be read.
FileSnapshot SnapshotFiles(const hostdoor::Beneath& root, DeviceFindings* findings = nullptr);
// The same for a folder the caller names.
FileSnapshot SnapshotFiles(const std::filesystem::path& folder);

enum class Change { Added, Removed, Replaced };

struct FileChange {
    Change change;
    std::string path;
    uintmax_t sizeBefore = 0;
    uintmax_t sizeAfter = 0;
};
std::vector<FileChange> DiffFiles(const FileSnapshot& before, const FileSnapshot& after);

struct KeyRemoval {
    std::string path;  // "HKEY_LOCAL_MACHINE\Software\Apps\ZentrovaOld"
    size_t subkeys = 0;
    size_t values = 0;
};
std::vector<KeyRemoval> RemovedKeys(const device::Registry& before, const device::Registry& after);

}  // namespace sim
