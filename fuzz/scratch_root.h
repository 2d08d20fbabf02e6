// scratch_root.h - the folder a fuzz target lays its device down in, made
// once per process and emptied before every input.
#pragma once

#include "coredll/host/device.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace fuzzinput {

// A memory-backed folder when there is one, since every input lays a device
// down afresh; removed when the process ends.
inline std::filesystem::path MakeScratchRoot(const char* target)
{
    static std::filesystem::path root;
    std::error_code error;
    bool shm = std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
    std::string pattern = std::string(shm ? "/dev/shm/" : "/tmp/") + target + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror(target);
        std::exit(1);
    }
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return root;
}

// Empties the scratch folder and makes it the device's root.
inline void FreshDevice(const std::filesystem::path& root)
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directories(root);
    device::SetRoot(root);
}

// A file for a name the list gives, where the pass will look for it: only
// when the name stays inside the installation folder (found beneath the root
// as installHost) and its folder exists.
inline void PutNamed(const std::u16string& installDir, const std::optional<std::string>& installHost,
                     const std::u16string& name)
{
    std::u16string path = installDir + u"\\" + name;
    auto host = device::HostRelative(path);
    if (!host || !installHost || !(installHost->empty() || host->starts_with(*installHost + "/")))
        return;
    auto entry = device::Inspect(path);
    if (entry && !entry->exists)
        device::PutFileBytes(path, "named");
}

}  // namespace fuzzinput
