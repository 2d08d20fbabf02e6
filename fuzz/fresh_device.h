// fresh_device.h - the device a fuzz target lays down for every input: held
// in memory behind the same door as a device on disk, so that a fresh one
// costs no system call and no input can see what the one before it left.
//
//   FreshDevice  an empty device root, in memory
//   PutNamed     a file for a name the list gives, where the pass looks
//   Contents     every entry beneath the root as the door holds it
#pragma once

#include "coredll/host/device.h"
#include "coredll/host/hostdoor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace fuzzinput {

inline void FreshDevice()
{
    hostdoor::Beneath door;
    if (int error = hostdoor::Beneath::OpenMemory(door)) {
        std::fprintf(stderr, "cannot make a device in memory: error %d\n", error);
        std::exit(1);
    }
    device::SetRoot("memory", std::move(door));
}

// A file for a name the list gives, where the pass will look for it: only
// when the name stays inside the installation folder (split as installDir)
// and its folder exists. A file there already is written over, a folder
// stays.
inline void PutNamed(const std::u16string& installDir, const device::names::SplitPath& installSplit,
                     const std::u16string& name)
{
    std::u16string path = installDir + u"\\" + name;
    device::names::SplitPath split = device::names::Split(path);
    const auto& inside = installSplit.components;
    if (split.error != ERROR_SUCCESS || installSplit.error != ERROR_SUCCESS ||
        split.components.size() <= inside.size() ||
        !std::equal(inside.begin(), inside.end(), split.components.begin(), device::names::Same))
        return;
    device::PutFileBytes(path, "named");
}

// What a folder holds in Contents, where a file would hold its bytes.
inline const std::string kFolderMark("\0folder", 7);

namespace detail {
inline void ContentsOf(hostdoor::Handle folder, const std::string& path,
                       const std::function<bool(const std::string&)>& leaveOut,
                       std::map<std::string, std::string>& contents)
{
    std::vector<std::pair<std::string, unsigned char>> entries;
    if (int error = hostdoor::ListFolder(folder, [&](const std::string& name, unsigned char type) {
            entries.emplace_back(name, type);
        })) {
        contents[path + "/?"] = "unreadable: error " + std::to_string(error);
        return;
    }
    for (const auto& [name, type] : entries) {
        std::string at = path.empty() ? name : path + "/" + name;
        if (leaveOut(at))
            continue;
        std::string& seen = contents[at];
        if (type == DT_DIR) {
            seen = kFolderMark;
            hostdoor::Fd below;
            if (hostdoor::OpenSubfolder(folder, name, below) == 0)
                ContentsOf(below.get(), at, leaveOut, contents);
            continue;
        }
        hostdoor::Fd file;
        struct stat st;
        if (hostdoor::OpenFile(folder, name, O_RDONLY, file, &st) == 0) {
            seen.assign(static_cast<size_t>(st.st_size), '\0');
            if (hostdoor::Read(file.get(), seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()))
                continue;
        }
        seen = std::string("\0unreadable", 11);
    }
}
}  // namespace detail

// Each entry beneath the root by its host path: a file's bytes, or
// kFolderMark. leaveOut answers true for paths not to look at, or below.
inline std::map<std::string, std::string> Contents(const std::function<bool(const std::string&)>& leaveOut)
{
    std::map<std::string, std::string> contents;
    detail::ContentsOf(device::RootDoor().fd(), "", leaveOut, contents);
    return contents;
}

}  // namespace fuzzinput
