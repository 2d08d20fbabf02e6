// folders.cpp - what the stand-in knows of the device's folders, so that a
// case-insensitive lookup costs no folder scan and often no system call.
//
//   Watcher      an inotify descriptor watching each folder looked into
//   SyncFolders  applies the changes queued since the last call, one read;
//                a folder moved or removed forgets the indexes at and
//                below it, a queue that overflowed forgets everything
//   Load         a folder's entries, listed once after its watch is in place
//   FindInFolder the entry matching a name: exact spelling, then folded
//   ForgetFolders drops every index (a new root, Reset)
//
// inotify reports every change to a watched folder before the call that
// made it returns, so an index that has applied the queue is exact: unlike
// a check of the folder's modification time, it cannot miss a change made
// within the file system's timestamp granularity. On a file system whose
// changes inotify may not see (network and FUSE mounts), or when inotify is
// unavailable, each lookup tries the exact spelling and scans the folder.
// A folder held in memory has no inotify, but counts its own changes: its
// index is listed again when the count moved.
#include "coredll/host/internal.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace device::internal {
namespace {

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Local file systems, whose every change inotify reports.
bool WatchableFileSystem(int folder)
{
    struct statfs fs;
    if (::fstatfs(folder, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs
        return true;
    default:
        return false;
    }
}

EntryType TypeOf(unsigned char direntType)
{
    return direntType == DT_DIR ? EntryType::Folder : direntType == DT_REG ? EntryType::File : EntryType::Unknown;
}

// name folded into a buffer kept for the next call, so that a lookup
// allocates nothing.
const std::u16string& Folded(std::u16string_view name)
{
    [[gnu::tls_model("initial-exec")]] thread_local std::u16string folded;
    folded.assign(name);
    for (char16_t& c : folded)
        c = FoldChar(c);
    return folded;
}

struct Spelling {
    std::u16string name;  // as the device sees it
    std::string host;     // as spelled on the host
    EntryType type;
};

struct Folder {
    std::string path;
    hostdoor::Fd handle;  // opened beneath the root when the folder was listed
    int watch = -1;
    long version = -1;    // a folder in memory: its count when listed
    // By case-folded name: every spelling on the host, usually one.
    std::unordered_map<std::u16string, std::vector<Spelling>> entries;

    void Add(const std::string& host, EntryType type)
    {
        std::u16string name = FromUtf8(host);
        std::vector<Spelling>& spellings = entries[Folded(name)];
        for (Spelling& spelling : spellings)
            if (spelling.host == host) {
                spelling.type = type;
                return;
            }
        spellings.push_back({std::move(name), host, type});
    }

    void Remove(const std::string& host)
    {
        auto found = entries.find(Folded(FromUtf8(host)));
        if (found == entries.end())
            return;
        std::vector<Spelling>& spellings = found->second;
        std::erase_if(spellings, [&](const Spelling& spelling) { return spelling.host == host; });
        if (spellings.empty())
            entries.erase(found);
    }

    // The exact spelling first, then any other.
    const Spelling* Find(std::u16string_view name) const
    {
        auto found = entries.find(Folded(name));
        if (found == entries.end())
            return nullptr;
        for (const Spelling& spelling : found->second)
            if (spelling.name == name)
                return &spelling;
        return &found->second.front();
    }
};

class Watcher {
public:
    ~Watcher() { Forget(); }

    void Forget()
    {
        if (fd_ >= 0)
            ::close(fd_);  // drops every watch and every queued event
        fd_ = -1;
        unavailable_ = false;
        // A call that found a folder's handle here uses it until it returns;
        // the handles close at the start of the next call.
        for (auto& [path, folder] : byPath_)
            retired_.push_back(std::move(folder.handle));
        byPath_.clear();
        byWatch_.clear();
    }

    void CloseRetired() { retired_.clear(); }

    void Sync()
    {
        // A read that leaves room for another whole event has emptied the queue.
        alignas(inotify_event) char buffer[16384];
        constexpr size_t kRoomForOneMore = sizeof(inotify_event) + NAME_MAX + 1;
        while (fd_ >= 0) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;  // EAGAIN: nothing changed
            for (ssize_t at = 0; at < n && fd_ >= 0;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                Apply(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (static_cast<size_t>(n) + kRoomForOneMore <= sizeof buffer)
                return;
        }
    }

    // The folder's index, listed on first use; nullptr when it cannot be kept.
    Folder* Indexed(const std::string& path)
    {
        auto found = byPath_.find(path);
        if (found != byPath_.end() && found->second.version < 0)
            return &found->second;
        if (found != byPath_.end())
            return Current(found->second);
        hostdoor::Fd handle;
        if (RootDoor().OpenFolder(path, handle) != 0)
            return nullptr;
        if (hostdoor::IsMemory(handle.get())) {
            Folder& folder = byPath_[path];
            folder.path = path;
            folder.handle = std::move(handle);
            return Current(folder);
        }
        if (!WatchableFileSystem(handle.get()) || !Open())
            return nullptr;
        // Watched through its handle: the folder opened beneath the root,
        // whatever its path names by the time the watch is added.
        char byHandle[64];
        std::snprintf(byHandle, sizeof byHandle, "/proc/self/fd/%d", handle.get());
        int watch = ::inotify_add_watch(fd_, byHandle, kWatchMask);
        if (watch < 0 || byWatch_.count(watch))  // the same folder by another path
            return nullptr;
        Folder& folder = byPath_[path];
        folder.path = path;
        folder.handle = std::move(handle);
        folder.watch = watch;
        byWatch_[watch] = path;
        // Changes made while listing are queued too; applied in order at the
        // next sync, they leave the index as the folder is.
        int error = hostdoor::ListFolder(folder.handle.get(), [&](const std::string& name, unsigned char type) {
            folder.Add(name, TypeOf(type));
        });
        if (error != 0) {
            Forget();
            return nullptr;
        }
        return &folder;
    }

    // A change made just now in a folder in memory: applied to its index
    // when it is the only change since the index was current.
    void Noted(const std::string& path, const std::string& name, EntryType type, bool removed)
    {
        auto found = byPath_.find(path);
        if (found == byPath_.end() || found->second.version < 0)
            return;
        Folder& folder = found->second;
        if (hostdoor::MemoryFolderVersion(folder.handle.get()) != folder.version + 1)
            return;
        if (removed)
            folder.Remove(name);
        else
            folder.Add(name, type);
        folder.version++;
    }

private:
    // A folder in memory, listed again when it changed since; nullptr (and
    // forgotten) once it is removed.
    Folder* Current(Folder& folder)
    {
        long version = hostdoor::MemoryFolderVersion(folder.handle.get());
        if (version == folder.version)
            return &folder;
        folder.entries.clear();
        folder.version = version;
        if (version >= 0 && hostdoor::ListFolder(folder.handle.get(), [&](const std::string& name, unsigned char type) {
                                folder.Add(name, TypeOf(type));
                            }) == 0)
            return &folder;
        std::string path = folder.path;
        retired_.push_back(std::move(folder.handle));
        byPath_.erase(path);
        return nullptr;
    }

    bool Open()
    {
        if (fd_ < 0 && !unavailable_) {
            fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            unavailable_ = fd_ < 0;
        }
        return fd_ >= 0;
    }

    void Apply(const inotify_event& event)
    {
        if (event.mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) {
            Forget();
            return;
        }
        auto watched = byWatch_.find(event.wd);
        if (watched == byWatch_.end())
            return;  // a folder forgotten already
        std::string path = watched->second;
        // The watched folder itself removed or moved: its index and those
        // below it go; the others still hold.
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            ForgetBelow(path);
            return;
        }
        if (event.len == 0)
            return;
        std::string name(event.name);
        // A folder removed, moved away or moved in over another takes the
        // indexes at its path along.
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
            ForgetBelow(path.empty() ? name : path + "/" + name);
        Folder& folder = byPath_.at(path);
        if (event.mask & (IN_CREATE | IN_MOVED_TO))
            folder.Add(name, (event.mask & IN_ISDIR) ? EntryType::Folder : EntryType::Unknown);
        else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            folder.Remove(name);
    }

    // Drops the index of top and of every folder below it ("" the root: all).
    void ForgetBelow(const std::string& top)
    {
        for (auto it = byPath_.begin(); it != byPath_.end();) {
            const std::string& path = it->first;
            if (!top.empty() && path != top && !path.starts_with(top + "/")) {
                ++it;
                continue;
            }
            ::inotify_rm_watch(fd_, it->second.watch);  // fails harmlessly when the folder is gone
            byWatch_.erase(it->second.watch);
            retired_.push_back(std::move(it->second.handle));
            it = byPath_.erase(it);
        }
    }

    int fd_ = -1;
    bool unavailable_ = false;
    std::vector<hostdoor::Fd> retired_;
    std::unordered_map<std::string, Folder> byPath_;
    std::unordered_map<int, std::string> byWatch_;
};

std::mutex gMutex;

Watcher& TheWatcher()
{
    static Watcher watcher;
    return watcher;
}

EntryType TypeOf(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? EntryType::Folder : S_ISREG(st.st_mode) ? EntryType::File : EntryType::Unknown;
}

// Without an index: the exact spelling, then a scan of the folder.
std::optional<FolderEntry> ScanFolder(const std::string& folder, std::u16string_view name)
{
    hostdoor::Fd handle;
    if (RootDoor().OpenFolder(folder, handle) != 0)
        return std::nullopt;
    std::string exact = ToUtf8(name);
    struct stat st;
    if (hostdoor::StatEntry(handle.get(), exact, st) == 0)
        return FolderEntry{exact, TypeOf(st)};
    std::optional<FolderEntry> found;
    hostdoor::ListFolder(handle.get(), [&](const std::string& entry, unsigned char type) {
        if (!found && SameFolded(FromUtf8(entry), name))
            found = FolderEntry{entry, TypeOf(type)};
    });
    if (found && found->type == EntryType::Unknown && hostdoor::StatEntry(handle.get(), found->name, st) == 0)
        found->type = TypeOf(st);
    return found;
}

}  // namespace

void SyncFolders()
{
    std::lock_guard lock(gMutex);
    TheWatcher().CloseRetired();
    TheWatcher().Sync();
}

int IndexedFolder(const std::string& folder)
{
    std::lock_guard lock(gMutex);
    Folder* index = TheWatcher().Indexed(folder);
    return index ? index->handle.get() : -1;
}

std::optional<FolderEntry> FindInFolder(const std::string& folder, std::u16string_view name)
{
    std::unique_lock lock(gMutex);
    Folder* index = TheWatcher().Indexed(folder);
    if (!index) {
        lock.unlock();
        return ScanFolder(folder, name);
    }
    const Spelling* spelling = index->Find(name);
    if (!spelling)
        return std::nullopt;
    return FolderEntry{spelling->host, spelling->type};
}

void NoteMade(const std::string& folder, const std::string& name, EntryType type)
{
    std::lock_guard lock(gMutex);
    TheWatcher().Noted(folder, name, type, false);
}

void NoteRemoved(const std::string& folder, const std::string& name)
{
    std::lock_guard lock(gMutex);
    TheWatcher().Noted(folder, name, EntryType::Unknown, true);
}

void ForgetFolders()
{
    // Called between platform calls only (a new root, Reset): no call holds
    // a handle of the index, so the handles close at once.
    std::lock_guard lock(gMutex);
    TheWatcher().Forget();
    TheWatcher().CloseRetired();
}

}  // namespace device::internal
