// snapshot.cpp - files and keys before and after, and their differences.
#include "sim/engine/snapshot.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sim {
namespace {

// FNV-1a over the file's bytes: enough to tell a changed file.
uint64_t Digest(hostdoor::Handle file)
{
    // The 64-bit FNV offset basis. The hash carries over from chunk to chunk, so how the file is
    // split does not matter, and an empty file yields this value.
    uint64_t hash = 14695981039346656037ull;
    hostdoor::ReadEach(file, [&hash](std::string_view chunk) {
        for (char c : chunk) {
            // Without the cast, a byte above 0x7F would be sign-extended where char is signed and
            // would disturb the upper bits too.
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    });
    return hash;
}

// Turns a path relative to the root into a device path: "Windows/APP.DLL" becomes
// "\Windows\APP.DLL".
std::string DevicePath(const std::string& hostPath)
{
    std::string path = "\\" + hostPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Returns the keys below key, not counting key itself, while values grows by key's own values as
// well. A key with 2 values and one child holding 3 returns 1 and adds 5.
size_t CountKeys(const device::RegKey& key, size_t& values)
{
    size_t count = 0;
    values += key.values.size();
    for (const auto& [folded, child] : key.subkeys)
        count += 1 + CountKeys(child, values);
    return count;
}

// Descends only into keys present on both sides. A missing key is recorded once with the totals of
// its subtree, so its children get no entries of their own.
void CompareKeys(const std::string& path, const device::RegKey& before, const device::RegKey& after,
                 std::vector<KeyRemoval>& removed)
{
    for (const auto& [folded, child] : before.subkeys) {
        std::string childPath = path + "\\" + device::ToUtf8(child.name);
        const device::RegKey* still = after.Child(child.name);
        if (!still) {
            KeyRemoval removal{childPath, 0, 0};
            removal.subkeys = CountKeys(child, removal.values);
            removed.push_back(removal);
        } else {
            CompareKeys(childPath, child, *still, removed);
        }
    }
}

}  // namespace

FileSnapshot SnapshotFiles(const hostdoor::Beneath& root, DeviceFindings* findings)
{
    FileSnapshot snapshot;
    int error = hostdoor::Walk(root, [&](const hostdoor::WalkEntry& entry) {
        if (S_ISDIR(entry.st.st_mode))
            return true;
        // Left out unopened: opening a FIFO for reading, for one, could block until a writer
        // appears.
        if (!S_ISREG(entry.st.st_mode)) {
            if (findings)
                findings->unusable.push_back({DevicePath(entry.path), entry.st.st_mode});
            return true;
        }
        if (hostdoor::IsTempName(entry.name)) {
            if (findings && hostdoor::IsStaleTempName(entry.name))
                findings->leftovers.push_back(DevicePath(entry.path));
            return true;
        }
        hostdoor::Fd fd;
        struct stat st = entry.st;
        // Stays 0 when the file cannot be opened. The entry is recorded all the same, so the file
        // does not pass for a removed one.
        uint64_t digest = 0;
        if (hostdoor::OpenFile(entry.folder, entry.name, O_RDONLY, fd, &st) == 0)
            digest = Digest(fd.get());
        std::string devicePath = DevicePath(entry.path);
        snapshot[devicePath] = {devicePath, static_cast<uintmax_t>(st.st_size), digest,
                                      static_cast<uintmax_t>(st.st_ino)};
        return true;
    });
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot read the device's files");
    return snapshot;
}

FileSnapshot SnapshotFiles(const std::filesystem::path& folder)
{
    hostdoor::Beneath door;
    if (int error = hostdoor::Beneath::Open(folder, door))
        throw std::system_error(error, std::generic_category(), "cannot read " + folder.string());
    return SnapshotFiles(door);
}

std::vector<FileChange> DiffFiles(const FileSnapshot& before, const FileSnapshot& after)
{
    std::vector<FileChange> changes;
    // The inode counts too: a file replaced by a copy with the same bytes is still listed as
    // Replaced. Keys match by exact spelling, so a rename that changes only case gives one Removed
    // and one Added.
    for (const auto& [key, old] : before) {
        auto now = after.find(key);
        if (now == after.end())
            changes.push_back({Change::Removed, old.path, old.size, 0});
        else if (now->second.digest != old.digest || now->second.size != old.size || now->second.inode != old.inode)
            changes.push_back({Change::Replaced, now->second.path, old.size, now->second.size});
    }
    for (const auto& [key, now] : after)
        if (!before.count(key))
            changes.push_back({Change::Added, now.path, 0, now.size});
    // Added files were appended after all the others; sorting by path mixes them in.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
    return changes;
}

// Compares the roots found on both sides; a root itself is never reported, only keys beneath it.
std::vector<KeyRemoval> RemovedKeys(const device::Registry& before, const device::Registry& after)
{
    std::vector<KeyRemoval> removed;
    for (const auto& [rootName, root] : before.Roots()) {
        auto still = after.Roots().find(rootName);
        if (still != after.Roots().end())
            CompareKeys(rootName, root, still->second, removed);
    }
    return removed;
}

}  // namespace sim
