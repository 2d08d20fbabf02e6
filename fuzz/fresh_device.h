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
    static std::u16string path;  // kept from name to name, with its room
    path.assign(installDir);
    path += u'\\';
    path += name;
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
using LeaveOut = std::function<bool(const std::string&)>;
using EntryVisitor = std::function<void(const std::string& path, std::string_view contents)>;

// Each entry beneath folder, below path (grown in place and given back as
// it was), with a file's bytes or kFolderMark.
inline void EachEntry(hostdoor::Handle folder, std::string& path, const LeaveOut& leaveOut, const EntryVisitor& visit)
{
    // One pointer for the listing's visitor to capture: a std::function
    // keeps that in place, where more would take an allocation a folder.
    struct Walk {
        hostdoor::Handle folder;
        std::string& path;
        size_t at;
        const LeaveOut& leaveOut;
        const EntryVisitor& visit;
        std::string bytes;

        void Entry(const std::string& name, unsigned char type)
        {
            path.resize(at);
            if (at > 0)
                path += '/';
            path += name;
            if (leaveOut(path))
                return;
            if (type == DT_DIR) {
                visit(path, kFolderMark);
                hostdoor::Fd below;
                if (hostdoor::OpenSubfolder(folder, name, below) == 0)
                    EachEntry(below.get(), path, leaveOut, visit);
                return;
            }
            hostdoor::Fd file;
            struct stat st;
            if (hostdoor::OpenFile(folder, name, O_RDONLY, file, &st) == 0) {
                bytes.assign(static_cast<size_t>(st.st_size), '\0');
                if (hostdoor::Read(file.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
                    visit(path, bytes);
                    return;
                }
            }
            visit(path, std::string_view("\0unreadable", 11));
        }
    } walk{folder, path, path.size(), leaveOut, visit, {}};
    size_t at = walk.at;
    int error = hostdoor::ListFolder(folder, [w = &walk](const std::string& name, unsigned char type) { w->Entry(name, type); });
    path.resize(at);
    if (error != 0) {
        std::string unreadable = "unreadable: error " + std::to_string(error);
        path += "/?";
        visit(path, unreadable);
        path.resize(at);
    }
}
}  // namespace detail

// Each entry beneath the root by its host path: a file's bytes, or
// kFolderMark. leaveOut answers true for paths not to look at, or below.
inline std::map<std::string, std::string> Contents(const detail::LeaveOut& leaveOut)
{
    std::map<std::string, std::string> contents;
    std::string path;
    detail::EachEntry(device::RootDoor().fd(), path, leaveOut,
                      [&](const std::string& at, std::string_view bytes) { contents.emplace(at, bytes); });
    return contents;
}

}  // namespace fuzzinput
