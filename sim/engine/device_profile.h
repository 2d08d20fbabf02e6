// device_profile.h - what a device image says about itself beside its files:
// the optional device.json in the device folder.
//
//   {"name": "Tokyo depot", "codepage": 932, "installDir": "\\Program Files\\Zentrova",
//    "processor": 2577, "osVersion": "4.20", "build": 1088}
//
// Every member is optional. codepage and installDir are the defaults a run
// takes when the command line gives none; processor (a number, or a name
// pack accepts such as "strongarm") and osVersion/build are what a
// cabinet's device section is held against. An absent member is unknown,
// and a package is never refused for what is unknown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {

inline constexpr const char* kDeviceProfileName = "device.json";
// A device.json larger than this is no description of a device.
inline constexpr size_t kDeviceProfileMaxBytes = 64 * 1024;

struct OsVersion {
    uint32_t major = 0, minor = 0;
    auto operator<=>(const OsVersion&) const = default;
};

struct DeviceProfile {
    std::optional<std::string> name;
    std::optional<unsigned> codePage;
    std::optional<std::string> installDir;
    std::optional<std::string> processor;  // as written: "2577" or "strongarm"
    std::optional<OsVersion> osVersion;
    std::optional<uint32_t> build;
};

// The device folder's device.json, or an empty profile when it has none.
// Opened beside the device's files without following a link; a link, a
// FIFO, a file past kDeviceProfileMaxBytes, bad JSON or a member of the
// wrong kind throws InputError naming the file.
DeviceProfile ReadDeviceProfile(const std::filesystem::path& deviceFolder);

// "4.20" as major 4, minor 20; nullopt unless it is two numbers and a dot.
std::optional<OsVersion> ParseOsVersion(const std::string& text);
std::string OsVersionText(const OsVersion& version);

}  // namespace sim
