// folders.cpp - what the stand-in knows of the device's folders, so that a
// case-insensitive lookup costs no folder scan and often no door call.
//
//   Watcher      the changes the root's door tells of each folder looked
//                into (hostdoor::ChangeFeed: inotify for a host folder)
//   SyncFolders  applies the changes told since the last call; a folder
//                moved or removed forgets the indexes at and below it,
//                changes lost forget everything
//   Indexed      a folder's entries, listed once after its watch is in place
//   FindInFolder the entry matching a name: exact spelling, then folded
//   ForgetFolders drops every index (a new root, Reset)
//
// A door tells every change to a watched folder before the call that made
// it returns, so an index that has applied the changes is exact. Where the
// door cannot tell a folder's changes (a network or FUSE mount, no
// inotify), each lookup tries the exact spelling and scans the folder.
#include "coredll/host/internal.h"

#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace device::internal {
namespace {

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

struct Folder;

struct Spelling {
    std::u16string name;  // as the device sees it
    std::string host;     // as spelled on the host
    EntryType type = EntryType::Unknown;
    // A folder's own index, once a walk went down into it; good while the
    // watcher's era is indexEra (no index has been dropped since).
    mutable const Folder* index = nullptr;
    mutable uint64_t indexEra = 0;
};

// Every spelling on the host of one folded name: nearly always one, held
// in place.
struct Spellings {
    Spelling first;
    std::vector<Spelling> more;
};

struct Folder {
    const std::string* path = nullptr;  // its key in the watcher's map, which stays put
    hostdoor::Fd handle;  // opened beneath the root when the folder was listed
    int watch = -1;
    std::unordered_map<std::u16string, Spellings> entries;  // by case-folded name

    void Add(std::string_view host, EntryType type)
    {
        std::u16string name = FromUtf8(host);
        auto [it, made] = entries.try_emplace(Folded(name));
        Spellings& spellings = it->second;
        if (made) {
            spellings.first = {std::move(name), std::string(host), type};
            return;
        }
        if (spellings.first.host == host) {
            spellings.first.type = type;
            return;
        }
        for (Spelling& spelling : spellings.more)
            if (spelling.host == host) {
                spelling.type = type;
                return;
            }
        spellings.more.push_back({std::move(name), std::string(host), type});
    }

    void Remove(std::string_view host)
    {
        auto found = entries.find(Folded(FromUtf8(host)));
        if (found == entries.end())
            return;
        Spellings& spellings = found->second;
        if (spellings.first.host != host) {
            std::erase_if(spellings.more, [&](const Spelling& spelling) { return spelling.host == host; });
        } else if (spellings.more.empty()) {
            entries.erase(found);
        } else {
            spellings.first = std::move(spellings.more.back());
            spellings.more.pop_back();
        }
    }

    // The exact spelling first, then any other.
    const Spelling* Find(std::u16string_view name) const
    {
        auto found = entries.find(Folded(name));
        if (found == entries.end())
            return nullptr;
        const Spellings& spellings = found->second;
        if (spellings.first.name == name)
            return &spellings.first;
        for (const Spelling& spelling : spellings.more)
            if (spelling.name == name)
                return &spelling;
        return &spellings.first;
    }
};

class Watcher {
public:
    ~Watcher() { Forget(); }

    // Counts the times indexes were dropped: a pointer to an index taken
    // in one era is good for as long as it lasts.
    uint64_t Era() const { return era_; }

    void Forget()
    {
        era_++;
        feed_.reset();  // drops every watch and every change not yet told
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
        if (!feed_)
            return;
        bool lost = false;
        feed_->Drain([this, &lost](const hostdoor::FolderChange& change) {
            if (!lost)
                lost = !Apply(change);
        });
        // Forgotten once the feed has finished telling: forgetting drops it.
        if (lost)
            Forget();
    }

    // The folder's index, listed on first use; nullptr when it cannot be kept.
    Folder* Indexed(std::string_view path)
    {
        auto found = byPath_.find(path);
        if (found != byPath_.end())
            return &found->second;
        if (!Feed())
            return nullptr;
        hostdoor::Fd handle;
        if (RootDoor().OpenFolder(path, handle) != 0)
            return nullptr;
        int watch = feed_->Watch(handle.get());
        if (watch < 0 || byWatch_.count(watch))  // the same folder by another path
            return nullptr;
        auto slot = byPath_.try_emplace(std::string(path)).first;
        Folder& folder = slot->second;
        folder.path = &slot->first;
        folder.handle = std::move(handle);
        folder.watch = watch;
        byWatch_[watch] = &folder;
        // Changes made while listing are told too; applied in order at the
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

private:
    bool Feed()
    {
        if (!feed_ && !unavailable_) {
            feed_ = hostdoor::WatchChanges(RootDoor().fd());
            unavailable_ = !feed_;
        }
        return feed_ != nullptr;
    }

    // false when the changes were lost and every index must go.
    bool Apply(const hostdoor::FolderChange& change)
    {
        using Kind = hostdoor::FolderChange::Kind;
        if (change.kind == Kind::Overflow)
            return false;
        auto watched = byWatch_.find(change.watch);
        if (watched == byWatch_.end())
            return true;  // a folder forgotten already
        Folder& folder = *watched->second;
        // The watched folder itself removed or moved: its index and those
        // below it go; the others still hold.
        if (change.kind == Kind::Gone) {
            ForgetBelow(*folder.path);
            return true;
        }
        // A folder removed, moved away or moved in over another takes the
        // indexes at its path along.
        if (change.type == DT_DIR && byPath_.size() > 1) {
            thread_local std::string below;  // kept with its room
            below.assign(*folder.path);
            if (!below.empty())
                below += '/';
            below += change.name;
            ForgetBelow(below);
        }
        if (change.kind == Kind::Added)
            folder.Add(change.name, TypeOf(change.type));
        else
            folder.Remove(change.name);
        return true;
    }

    // Drops the index of top and of every folder below it ("" the root: all).
    void ForgetBelow(std::string_view at)
    {
        thread_local std::string top;  // at may lie in an index that goes
        top.assign(at);
        for (auto it = byPath_.begin(); it != byPath_.end();) {
            const std::string& path = it->first;
            bool below = top.empty() || path == top ||
                         (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
            if (!below) {
                ++it;
                continue;
            }
            era_++;
            feed_->Unwatch(it->second.watch);
            byWatch_.erase(it->second.watch);
            retired_.push_back(std::move(it->second.handle));
            it = byPath_.erase(it);
        }
    }

    std::unique_ptr<hostdoor::ChangeFeed> feed_;
    bool unavailable_ = false;
    uint64_t era_ = 1;
    std::vector<hostdoor::Fd> retired_;
    // Looked up by a view of the path: the caller's need not be a string.
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
    };
    std::unordered_map<std::string, Folder, PathHash, std::equal_to<>> byPath_;
    std::unordered_map<int, Folder*> byWatch_;  // into byPath_, whose nodes stay put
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
std::optional<FolderEntry> ScanFolder(std::string_view folder, std::u16string_view name)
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

hostdoor::Handle IndexedFolder(std::string_view folder)
{
    std::lock_guard lock(gMutex);
    Folder* index = TheWatcher().Indexed(folder);
    return index ? index->handle.get() : hostdoor::Handle();
}

std::optional<FolderEntry> FindInFolder(std::string_view folder, std::u16string_view name, FolderStep& step,
                                        bool descend)
{
    std::unique_lock lock(gMutex);
    Watcher& watcher = TheWatcher();
    const Folder* index = step.index && step.era == watcher.Era() ? static_cast<const Folder*>(step.index)
                                                                  : watcher.Indexed(folder);
    step = {};
    if (!index) {
        lock.unlock();
        return ScanFolder(folder, name);
    }
    const Spelling* spelling = index->Find(name);
    if (!spelling)
        return std::nullopt;
    FolderEntry found{spelling->host, spelling->type};
    if (!descend || spelling->type != EntryType::Folder)
        return found;
    uint64_t era = watcher.Era();
    if (spelling->index && spelling->indexEra == era) {
        step = {spelling->index, era};
        return found;
    }
    thread_local std::string below;  // kept with its room
    below.assign(folder);
    if (!below.empty())
        below += '/';
    below += found.name;
    const Folder* child = watcher.Indexed(below);
    // Indexing may have dropped every index, the one spelling is in too.
    if (child && watcher.Era() == era) {
        spelling->index = child;
        spelling->indexEra = era;
        step = {child, era};
    }
    return found;
}

std::optional<FolderEntry> FindInFolder(std::string_view folder, std::u16string_view name)
{
    FolderStep alone;
    return FindInFolder(folder, name, alone, false);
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
