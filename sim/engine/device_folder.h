// device_folder.h - a simulated device on the host, and the checks on the
// input that every command makes before anything changes.
//
//   DeviceFolder   files/ (the device's "\") and registry.reg, both opened by
//                  handle, neither reached through a link; held by one run
//                  at a time
//   PrepareDevice  the stand-in set up for a run on it
//   checks         the installation folder, the code page, input files
#pragma once

#include "coredll/host/device.h"
#include "sim/check/list_names.h"
#include "sim/engine/snapshot.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

using listcheck::kListDevicePath;
using listcheck::kListName;

// An advisory lock on a device folder, released when this goes or the
// process dies: two runs never change one device at once.
class DeviceLock {
public:
    DeviceLock() = default;
    DeviceLock(DeviceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();
    // Throws InputError when another run holds the device. shared: for a
    // run that only reads it (a dry run), which others that only read it
    // may hold at the same time.
    static DeviceLock Take(const std::filesystem::path& folder, bool shared);

private:
    int fd_ = -1;
};

struct DeviceFolder {
    std::filesystem::path root;      // files
    std::filesystem::path registry;  // registry.reg, or the one given
    hostdoor::Beneath files;         // the device's "\"
    hostdoor::Beneath registryFolder;
    std::string registryName;
    DeviceLock lock;
};
// Throws InputError when the folder is no device or is in use; readOnly
// for a run that leaves it as it is.
DeviceFolder OpenDevice(const std::filesystem::path& folder, const std::filesystem::path& registryOverride = {},
                        bool readOnly = false);

// The device's registry file, read through its folder's door in the
// device's code page (a REGEDIT4 file is written in it). Throws InputError.
device::Registry LoadRegistry(const DeviceFolder& dev, unsigned codePage, device::RegFormat& format);

// Sets the stand-in up for a run on dev: nothing of an earlier one left.
void PrepareDevice(const DeviceFolder& dev, unsigned codePage, const device::Registry& registry);

// The device walked once before the run: its files, and a refusal of what a
// device cannot hold (InputError).
FileSnapshot CheckedSnapshot(const DeviceFolder& dev, DeviceFindings& findings);
// Throws InputError naming the first entry a device cannot hold, if any.
void RefuseUnusable(const DeviceFolder& dev, const DeviceFindings& findings);

// Temporary files of killed runs: on the device (found by the walk before
// the run), and beside the registry file. Returns what was removed.
std::vector<std::string> SweepLeftovers(const DeviceFolder& dev, const std::vector<std::string>& leftovers);

// Whether the folder of the registry file can take the new file the run
// saves. Throws InputError.
void CheckRegistryWritable(const DeviceFolder& dev);

// An installation folder the installer can make: rooted, valid names, and
// room for a file name below it. Throws InputError.
void CheckInstallDir(const std::string& installDir);
// A name (UTF-8) holding a character the device forbids in names, or a
// separator.
bool HoldsForbidden(const std::string& name);
// A code page the stand-in can convert. Throws InputError.
void CheckCodePage(unsigned codePage);

// Reads a whole file; throws InputError naming it when it cannot.
std::string ReadWholeFile(const std::filesystem::path& file, const std::string& what);
// Throws InputError unless file is a regular file that can be read.
void CheckReadable(const std::filesystem::path& file, const std::string& what);

// For messages: a host path in quotes, an errno in words, what an entry is.
std::string Quoted(const std::filesystem::path& path);
std::string Reason(int error);
std::string KindOf(const struct stat& st);

}  // namespace sim
