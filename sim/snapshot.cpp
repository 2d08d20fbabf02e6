// snapshot.cpp - files and keys before and after, and their differences.
#include "sim/snapshot.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace sim {
namespace {

// FNV-1a over the file's bytes: enough to tell a changed file.
uint64_t Digest(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    uint64_t hash = 14695981039346656037ull;
    char buffer[1 << 14];
    // The last block usually comes up short, which makes read report failure while gcount still
    // holds its bytes. A file of 20,000 bytes gives 16,384, then 3,616 with a failed read, then 0,
    // which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); i++) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// Upper-cases ASCII letters alone, so "\Windows\a.dll" and "\WINDOWS\A.DLL" share one snapshot
// key. The bytes of longer UTF-8 characters pass through as they are.
std::string Fold(const std::string& path)
{
    std::string out = path;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return out;
}

// Returns the number of keys below key, itself not counted, and adds to values those of key and
// its whole subtree. A key with 2 values and one subkey with 3 returns 1 and adds 5.
size_t CountKeys(const device::RegKey& key, size_t& values)
{
    size_t count = 0;
    values += key.values.size();
    for (const auto& [folded, child] : key.subkeys)
        count += 1 + CountKeys(child, values);
    return count;
}

// A missing key is recorded once, at the top of what went, with its subtree as counts; the walk
// goes deeper only under keys that are still there.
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

// Only regular files are recorded, so an empty folder that comes or goes makes no difference.
FileSnapshot SnapshotFiles(const fs::path& root)
{
    FileSnapshot snapshot;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::string devicePath;
        for (const fs::path& part : fs::relative(it->path(), root))
            devicePath += "\\" + part.string();
        struct stat st {};
        ::stat(it->path().c_str(), &st);
        snapshot[Fold(devicePath)] = {devicePath, static_cast<uintmax_t>(st.st_size), Digest(it->path()),
                                      static_cast<uintmax_t>(st.st_ino)};
    }
    return snapshot;
}

// Files are matched by folded path, so a new spelling in letter case alone is not a removal and an
// addition. A file written anew with the same bytes still counts as Replaced when its inode
// differs.
std::vector<FileChange> DiffFiles(const FileSnapshot& before, const FileSnapshot& after)
{
    std::vector<FileChange> changes;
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
    std::stable_sort(changes.begin(), changes.end(),
                     [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
    return changes;
}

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
