// device_profile.cpp - device.json read as hostile input: through the door
// to the host, never through a link or a FIFO, bounded in size, every member
// checked for its kind.
#include "sim/engine/device_profile.h"

#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"
#include "coredll/host/hostdoor.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace sim {
namespace {

// The file's bytes, or nullopt when the folder has no device.json. Read
// through the door, as the registry file is: never through a link, a FIFO
// or anything else that is not a plain file, and no more than its bound.
std::optional<std::string> ReadProfileBytes(const fs::path& folder, const std::string& shown)
{
    // Everything below goes through this handle by name, so the file that is judged and the file
    // that is opened are looked up in the same folder.
    hostdoor::Beneath dir;
    if (hostdoor::Beneath::Open(folder, dir) != 0)
        return std::nullopt;  // no device folder: the run itself says so
    struct stat st {};
    int error = hostdoor::StatEntry(dir.fd(), kDeviceProfileName, st);
    if (error == ENOENT)
        return std::nullopt;
    // The kind is judged before the open. Any other stat error falls through to the last check,
    // since the open and the read run only while error is 0.
    if (error == 0 && !S_ISREG(st.st_mode))
        throw InputError(shown + ": " + KindOf(st) + ", not a file");
    hostdoor::Fd file;
    if (error == 0)
        error = hostdoor::OpenFile(dir.fd(), kDeviceProfileName, O_RDONLY, file);
    std::string bytes;
    // The bound is 64 * 1024, so the message for a larger file says 65536 bytes.
    if (error == 0)
        error = hostdoor::ReadAll(file.get(), bytes, kDeviceProfileMaxBytes);
    if (error == EFBIG)
        throw InputError(shown + ": larger than " + std::to_string(kDeviceProfileMaxBytes) + " bytes");
    if (error != 0)
        throw InputError(shown + ": cannot be read: " + Reason(error));
    return bytes;
}

// Takes whole, non-negative JSON numbers up to 4294967295. -1, 932.5 and the string "932" all give
// nullopt. The comparison is made in 64 bits before the cast, or 4294967297 would wrap to 1.
std::optional<uint32_t> Number(const nlohmann::json& value)
{
    if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(value.get<uint64_t>());
    return std::nullopt;
}

}  // namespace

// Both halves are whole numbers, not a decimal fraction: "4.20" has minor 20 and "4.2" has minor
// 2.
std::optional<OsVersion> ParseOsVersion(const std::string& text)
{
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        return std::nullopt;
    OsVersion version;
    const char* end = text.data() + text.size();
    auto major = std::from_chars(text.data(), text.data() + dot, version.major);
    auto minor = std::from_chars(text.data() + dot + 1, end, version.minor);
    // Each number must use up its half entirely. "4.2.1" splits at the first dot, the minor stops
    // at the second one short of end, and the text is refused. A number too large for 32 bits is
    // caught by ec.
    if (major.ec != std::errc() || major.ptr != text.data() + dot || minor.ec != std::errc() || minor.ptr != end)
        return std::nullopt;
    return version;
}

// The minor is padded to two digits: 4 and 2 give "4.02", which ParseOsVersion reads back as minor
// 2, while 4 and 20 give "4.20".
std::string OsVersionText(const OsVersion& version)
{
    std::string minor = std::to_string(version.minor);
    return std::to_string(version.major) + "." + (minor.size() < 2 ? "0" + minor : minor);
}

// Checks the kind of each member, not its use: a codepage that fits 32 bits is accepted here even
// if CheckCodePage would refuse it.
DeviceProfile ReadDeviceProfile(const fs::path& folder)
{
    std::string shown = Quoted(folder / kDeviceProfileName);
    std::optional<std::string> bytes = ReadProfileBytes(folder, shown);
    DeviceProfile profile;
    if (!bytes)
        return profile;
    // The false turns exceptions off, so bad JSON comes back as a discarded value and is reported
    // as InputError with the file's name, like every other fault in it.
    nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw InputError(shown + ": not a JSON object");
    // Returns the exception instead of throwing it, so the throw stands visibly at each check.
    auto bad = [&](const char* member, const char* want) {
        return InputError(shown + ": \"" + member + "\" must be " + want);
    };
    for (const auto& [key, value] : doc.items()) {
        if (key == "name") {
            if (!value.is_string())
                throw bad("name", "a string");
            profile.name = value.get<std::string>();
        } else if (key == "codepage") {
            if (!Number(value))
                throw bad("codepage", "a number");
            profile.codePage = *Number(value);
        } else if (key == "installDir") {
            if (!value.is_string())
                throw bad("installDir", "a string");
            profile.installDir = value.get<std::string>();
        } else if (key == "processor") {
            // The number 2577 and the string "2577" end up as the same text. An empty string, a
            // negative number or a fraction is refused.
            if (Number(value))
                profile.processor = std::to_string(*Number(value));
            else if (value.is_string() && !value.get<std::string>().empty())
                profile.processor = value.get<std::string>();
            else
                throw bad("processor", "a number or a processor's name");
        } else if (key == "osVersion") {
            // Only a string will do: as a JSON number, 4.20 would equal 4.2 and the minor version
            // would be lost.
            std::optional<OsVersion> version = value.is_string() ? ParseOsVersion(value.get<std::string>()) : std::nullopt;
            if (!version)
                throw bad("osVersion", "a version such as \"4.20\"");
            profile.osVersion = version;
        } else if (key == "build") {
            if (!Number(value))
                throw bad("build", "a number");
            profile.build = Number(value);
        } else {
            // Refused rather than skipped, so a misspelt member such as "codePage" is reported and
            // does not silently leave the default in force.
            throw InputError(shown + ": unknown member \"" + key + "\" (name, codepage, installDir, processor, "
                                     "osVersion, build)");
        }
    }
    return profile;
}

}  // namespace sim
