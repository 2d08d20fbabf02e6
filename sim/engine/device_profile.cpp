// device_profile.cpp - device.json read as hostile input: opened by handle
// without following a link and without waiting on a FIFO, bounded in size,
// every member checked for its kind.
#include "sim/engine/device_profile.h"

#include "sim/engine/device_folder.h"
#include "sim/engine/errors.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The file's bytes, or nullopt when the folder has no device.json.
std::optional<std::string> ReadProfileBytes(const fs::path& folder, const std::string& shown)
{
    Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return std::nullopt;  // no device folder: the run itself says so
    Fd file(::openat(dir.get(), kDeviceProfileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw InputError(shown + ": cannot be opened: " + (errno == ELOOP ? "a symbolic link" : Reason(errno)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw InputError(shown + ": cannot be read: " + Reason(errno));
    if (!S_ISREG(st.st_mode))
        throw InputError(shown + ": " + KindOf(st) + ", not a file");
    if (static_cast<size_t>(st.st_size) > kDeviceProfileMaxBytes)
        throw InputError(shown + ": larger than " + std::to_string(kDeviceProfileMaxBytes) + " bytes");
    std::string bytes(kDeviceProfileMaxBytes + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw InputError(shown + ": cannot be read: " + Reason(errno));
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > kDeviceProfileMaxBytes)
        throw InputError(shown + ": larger than " + std::to_string(kDeviceProfileMaxBytes) + " bytes");
    bytes.resize(got);
    return bytes;
}

std::optional<uint32_t> Number(const nlohmann::json& value)
{
    if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(value.get<uint64_t>());
    return std::nullopt;
}

}  // namespace

std::optional<OsVersion> ParseOsVersion(const std::string& text)
{
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        return std::nullopt;
    OsVersion version;
    const char* end = text.data() + text.size();
    auto major = std::from_chars(text.data(), text.data() + dot, version.major);
    auto minor = std::from_chars(text.data() + dot + 1, end, version.minor);
    if (major.ec != std::errc() || major.ptr != text.data() + dot || minor.ec != std::errc() || minor.ptr != end)
        return std::nullopt;
    return version;
}

std::string OsVersionText(const OsVersion& version)
{
    std::string minor = std::to_string(version.minor);
    return std::to_string(version.major) + "." + (minor.size() < 2 ? "0" + minor : minor);
}

DeviceProfile ReadDeviceProfile(const fs::path& folder)
{
    std::string shown = Quoted(folder / kDeviceProfileName);
    std::optional<std::string> bytes = ReadProfileBytes(folder, shown);
    DeviceProfile profile;
    if (!bytes)
        return profile;
    nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw InputError(shown + ": not a JSON object");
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
            if (Number(value))
                profile.processor = std::to_string(*Number(value));
            else if (value.is_string() && !value.get<std::string>().empty())
                profile.processor = value.get<std::string>();
            else
                throw bad("processor", "a number or a processor's name");
        } else if (key == "osVersion") {
            std::optional<OsVersion> version = value.is_string() ? ParseOsVersion(value.get<std::string>()) : std::nullopt;
            if (!version)
                throw bad("osVersion", "a version such as \"4.20\"");
            profile.osVersion = version;
        } else if (key == "build") {
            if (!Number(value))
                throw bad("build", "a number");
            profile.build = Number(value);
        } else {
            throw InputError(shown + ": unknown member \"" + key + "\" (name, codepage, installDir, processor, "
                                     "osVersion, build)");
        }
    }
    return profile;
}

}  // namespace sim
