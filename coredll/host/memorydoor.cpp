// memorydoor.cpp - the door in memory: folders and files held in this
// process, answering as the host's file system does. A device laid down
// here never touches the host, so a fuzz target can lay one down for every
// input at the cost of a few allocations instead of a few hundred system
// calls.
//
//   Node     a folder (its entries by name), a file (its bytes), or what a
//            hostile device may hold (a link, a FIFO), never opened; a node
//            lives while a folder lists it or a handle holds it, so an
//            unlinked file stays readable through its handle, as on Linux
//   Open     a node and an offset, in a table indexed from kFirstHandle,
//            which no host descriptor reaches: a handle from here passed to
//            a system call names no host file
//   Walk     a path beneath a folder, one name at a time, never above it
//   Feed     the changes to the folders watched, queued as they are made
//
// It answers as Linux answers the calls the disk door makes: the same errno
// values, the same limits on a name (255 bytes), a path (4095) and the
// handles open at once (RLIMIT_NOFILE), the same refusal of "..".
// Permissions are not checked, as for root.
#include "coredll/host/hostdoor.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace hostdoor {
namespace {

constexpr int kFirstHandle = 1 << 30;
constexpr size_t kNameMax = 255;
constexpr size_t kPathMax = 4095;
constexpr dev_t kDevice = 0x6d656d;  // one "mount" for every memory folder
constexpr size_t kMaxQueued = 16384;  // changes a feed holds before it overflows, as inotify's default

struct QueuedChange {
    FolderChange::Kind kind;
    int watch;
    unsigned char type;
    std::string name;
};

struct Node;

// What one feed has to tell, and the folders it watches.
struct FeedQueue {
    std::vector<QueuedChange> changes;
    bool overflowed = false;
    std::vector<std::weak_ptr<Node>> watched;  // by watch number - 1
};

struct Watcher {
    std::weak_ptr<FeedQueue> queue;
    int watch;
};

struct Node {
    mode_t mode = 0;       // type and permission bits, as st_mode
    bool removed = false;  // a folder taken out of its parent: nothing more is made in it
    ino_t ino = 0;
    time_t modified = 0;
    std::string bytes;     // a file's; a link's target
    std::map<std::string, std::shared_ptr<Node>, std::less<>> entries;
    std::vector<Watcher> watchers;

    bool IsFolder() const { return S_ISDIR(mode); }
    bool IsFile() const { return S_ISREG(mode); }
    unsigned char Type() const
    {
        return IsFolder() ? DT_DIR : IsFile() ? DT_REG : S_ISLNK(mode) ? DT_LNK : S_ISFIFO(mode) ? DT_FIFO : DT_UNKNOWN;
    }

    // Taken apart without recursion: a deep tree would otherwise go once
    // down the stack for every level.
    ~Node()
    {
        bool deep = std::any_of(entries.begin(), entries.end(),
                                [](const auto& entry) { return !entry.second->entries.empty(); });
        if (!deep)
            return;  // the entries go with the map, one level down at most
        std::vector<std::shared_ptr<Node>> doomed;
        auto takeEntries = [&doomed](Node& node) {
            for (auto& [name, child] : node.entries)
                doomed.push_back(std::move(child));
            node.entries.clear();
        };
        takeEntries(*this);
        while (!doomed.empty()) {
            std::shared_ptr<Node> node = std::move(doomed.back());
            doomed.pop_back();
            if (node.use_count() == 1)
                takeEntries(*node);
        }
    }
};

struct Open {
    std::shared_ptr<Node> node;
    off_t offset = 0;
    int access = O_RDONLY;
};

mode_t Umask()
{
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

void Describe(const Node& node, struct stat& st)
{
    std::memset(&st, 0, sizeof st);
    st.st_dev = kDevice;
    st.st_ino = node.ino;
    st.st_mode = node.mode;
    st.st_nlink = 1;
    st.st_size = node.IsFolder() ? 4096 : static_cast<off_t>(node.bytes.size());
    st.st_blksize = 4096;
    st.st_mtime = node.modified;
}

int CheckName(std::string_view name)
{
    if (name.size() > kNameMax)
        return ENAMETOOLONG;
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return ENOENT;
    return 0;
}

// A name of a folder that can still take new entries.
int Writable(const Node* folder, const std::string& name)
{
    if (folder->removed)
        return ENOENT;
    if (name == "." || name == "..")
        return EEXIST;
    return CheckName(name);
}

class MemoryDoor;

class MemoryFeed : public ChangeFeed {
public:
    explicit MemoryFeed(MemoryDoor& door) : door_(door), queue_(std::make_shared<FeedQueue>()) {}
    ~MemoryFeed() override;
    int Watch(Handle folder) override;
    void Unwatch(int watch) override;
    void Drain(const std::function<void(const FolderChange&)>& apply) override;

private:
    MemoryDoor& door_;
    std::shared_ptr<FeedQueue> queue_;
    std::vector<QueuedChange> draining_;  // kept between drains, with its room
};

class MemoryDoor : public Door {
public:
    int OpenTop(const std::filesystem::path&, Fd& out) override
    {
        std::lock_guard lock(mutex_);
        return Add(NewNode(S_IFDIR, 0755), O_RDONLY, out);
    }

    int OpenFolder(Handle top, std::string_view path, Fd& out) override
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Node> node;
        int error = Walk(top, path, node);
        if (error == 0 && !node->IsFolder())
            error = ENOTDIR;
        if (error != 0)
            return error == ENOTDIR || error == ELOOP ? kNotPlain : error;
        return Add(std::move(node), O_RDONLY, out);
    }

    int StatEntry(Handle folder, const std::string& name, struct stat& st) override
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Node> node;
        if (int error = Entry(folder, name, node))
            return error;
        Describe(*node, st);
        return 0;
    }

    int OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat& st) override
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Node> node;
        if (int error = Entry(folder, name, node))
            return error;
        int access = flags & O_ACCMODE;
        if (node->IsFolder())
            return EISDIR;
        if (!node->IsFile())
            return kNotPlain;
        Describe(*node, st);
        return Add(std::move(node), access, out);
    }

    int OpenSubfolder(Handle folder, const std::string& name, Fd& out) override
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Node> node;
        if (int error = Entry(folder, name, node))
            return error;
        if (!node->IsFolder())
            return kNotPlain;
        return Add(std::move(node), O_RDONLY, out);
    }

    int MakeFolder(Handle folder, const std::string& name, mode_t mode) override
    {
        return MakeNode(folder, name, NewNode(S_IFDIR, mode));
    }

    int MakeSpecial(Handle folder, const std::string& name, mode_t kind) override
    {
        if (!S_ISLNK(kind) && !S_ISFIFO(kind))
            return EINVAL;
        std::shared_ptr<Node> node = NewNode(kind & S_IFMT, S_ISLNK(kind) ? 07777 : 0644);
        if (S_ISLNK(kind)) {
            node->mode = S_IFLNK | 0777;  // a link's own bits are all set, whatever the umask
            node->bytes = "/";
        }
        return MakeNode(folder, name, std::move(node));
    }

    int RemoveFile(Handle folder, const std::string& name) override { return Remove(folder, name, false); }
    int RemoveFolder(Handle folder, const std::string& name) override { return Remove(folder, name, true); }

    int List(Handle folder, const ListVisitor& visit) override
    {
        // The names are copied out and visited unlocked: a visitor may call
        // the door again, and list another folder while this one's are out.
        // Each depth keeps its copy's room from listing to listing.
        thread_local std::deque<std::vector<std::pair<std::string, unsigned char>>> copies;
        thread_local size_t depth = 0;
        if (copies.size() <= depth)
            copies.emplace_back();
        std::vector<std::pair<std::string, unsigned char>>& listed = copies[depth];
        listed.clear();
        {
            std::lock_guard lock(mutex_);
            Node* at = nullptr;
            if (int error = FolderOf(folder, at))
                return error;
            for (const auto& [name, node] : at->entries)
                listed.emplace_back(name, node->Type());
        }
        struct Deeper {
            size_t& depth;
            explicit Deeper(size_t& d) : depth(d) { depth++; }
            ~Deeper() { depth--; }
        } deeper(depth);
        for (const auto& [name, type] : listed)
            visit(name, type);
        listed.clear();  // the names go now; the room stays
        return 0;
    }

    int NewUnnamed(Handle folder, mode_t mode, Fd& out) override
    {
        std::lock_guard lock(mutex_);
        Node* at = nullptr;
        if (int error = FolderOf(folder, at))
            return error;
        if (at->removed)
            return ENOENT;
        return Add(NewNode(S_IFREG, mode), O_WRONLY, out);
    }

    int Publish(Handle file, Handle folder, const std::string& name, bool replace) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(file);
        Node* at = nullptr;
        if (!open)
            return EBADF;
        if (int error = FolderOf(folder, at))
            return error;
        if (int error = Writable(at, name))
            return error;
        auto [it, made] = at->entries.try_emplace(name);
        if (!made) {
            if (!replace)
                return EEXIST;
            if (it->second->IsFolder())
                return EISDIR;
        }
        it->second = open->node;
        Changed(*at, FolderChange::Kind::Added, DT_REG, name);
        return 0;
    }

    int CanWrite(Handle folder) override
    {
        std::lock_guard lock(mutex_);
        Node* at = nullptr;
        if (int error = FolderOf(folder, at))
            return error;
        return at->removed ? ENOENT : 0;
    }

    ssize_t Read(Handle file, void* buffer, size_t size) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(file);
        if (!open) {
            errno = EBADF;
            return -1;
        }
        ssize_t n = ReadFrom(*open, buffer, size, open->offset);
        if (n > 0)
            open->offset += n;
        return n;
    }

    ssize_t ReadAt(Handle file, void* buffer, size_t size, off_t offset) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(file);
        if (!open) {
            errno = EBADF;
            return -1;
        }
        return ReadFrom(*open, buffer, size, offset);
    }

    ssize_t Write(Handle file, const void* buffer, size_t size) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(file);
        if (!open || open->access == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        WriteAt(*open, static_cast<const char*>(buffer), size);
        return static_cast<ssize_t>(size);
    }

    int CopyWithin(Handle from, Handle to, off_t size) override
    {
        std::lock_guard lock(mutex_);
        Open* source = Find(from);
        Open* target = Find(to);
        if (!source || !target || source->access == O_WRONLY || target->access == O_RDONLY)
            return EBADF;
        if (source->node->IsFolder())
            return EISDIR;
        // A copy of the bytes first: source and target may be one file.
        std::string bytes = source->node->bytes.substr(0, static_cast<size_t>(std::max<off_t>(size, 0)));
        WriteAt(*target, bytes.data(), bytes.size());
        return 0;
    }

    off_t Seek(Handle file, off_t offset, int whence) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(file);
        if (!open) {
            errno = EBADF;
            return -1;
        }
        off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? open->offset
                     : whence == SEEK_END ? static_cast<off_t>(open->node->bytes.size())
                                          : -1;
        if (base < 0 || (offset > 0 && base > std::numeric_limits<off_t>::max() - offset) || base + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        open->offset = base + offset;
        return open->offset;
    }

    int Stat(Handle handle, struct stat& st) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(handle);
        if (!open)
            return EBADF;
        Describe(*open->node, st);
        return 0;
    }

    int ChangeMode(Handle file, mode_t mode) override
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(file);
        if (!open)
            return EBADF;
        open->node->mode = (open->node->mode & S_IFMT) | (mode & 07777);
        return 0;
    }

    int Sync(Handle file) override
    {
        std::lock_guard lock(mutex_);
        return Find(file) ? 0 : EBADF;
    }

    void Close(Handle handle) override
    {
        std::shared_ptr<Node> last;  // freed unlocked: a tree's nodes may go with it
        std::lock_guard lock(mutex_);
        Open* open = Find(handle);
        if (!open)
            return;
        last = std::move(open->node);
        free_.push_back(handle.number - kFirstHandle);
        open_--;
    }

    std::unique_ptr<ChangeFeed> WatchChanges() override { return std::make_unique<MemoryFeed>(*this); }
    std::string PathOf(Handle) override { return ""; }
    bool RemoveTreeInSignal(Handle, const char*) noexcept override { return false; }

    // ---- for the feeds ----

    int Watch(const std::shared_ptr<FeedQueue>& queue, Handle folder)
    {
        std::lock_guard lock(mutex_);
        Open* open = Find(folder);
        if (!open || !open->node->IsFolder() || open->node->removed)
            return -1;
        Node& node = *open->node;
        for (const Watcher& watcher : node.watchers)
            if (watcher.queue.lock() == queue)
                return watcher.watch;
        queue->watched.push_back(open->node);
        int watch = static_cast<int>(queue->watched.size());
        node.watchers.push_back({queue, watch});
        return watch;
    }

    void Unwatch(const std::shared_ptr<FeedQueue>& queue, int watch)
    {
        std::lock_guard lock(mutex_);
        if (watch < 1 || static_cast<size_t>(watch) > queue->watched.size())
            return;
        std::weak_ptr<Node>& watched = queue->watched[static_cast<size_t>(watch) - 1];
        if (std::shared_ptr<Node> node = watched.lock())
            std::erase_if(node->watchers, [&](const Watcher& w) { return w.watch == watch && w.queue.lock() == queue; });
        watched.reset();
    }

    void Drain(const std::shared_ptr<FeedQueue>& queue, std::vector<QueuedChange>& out, bool& overflowed)
    {
        std::lock_guard lock(mutex_);
        out.swap(queue->changes);
        overflowed = queue->overflowed;
        queue->overflowed = false;
    }

    void Forget(const std::shared_ptr<FeedQueue>& queue)
    {
        std::lock_guard lock(mutex_);
        for (const std::weak_ptr<Node>& weak : queue->watched)
            if (std::shared_ptr<Node> node = weak.lock())
                std::erase_if(node->watchers, [&](const Watcher& w) { return w.queue.lock() == queue; });
        queue->watched.clear();
    }

private:
    std::shared_ptr<Node> NewNode(mode_t type, mode_t mode)
    {
        auto node = std::make_shared<Node>();
        node->mode = type | (mode & 07777 & ~Umask());
        node->ino = nextIno_++;
        node->modified = std::time(nullptr);
        return node;
    }

    Open* Find(Handle handle)
    {
        size_t slot = static_cast<size_t>(handle.number) - kFirstHandle;
        if (handle.number < kFirstHandle || slot >= opens_.size())
            return nullptr;
        Open& open = opens_[slot];
        return open.node ? &open : nullptr;
    }

    // As many handles open at once as the host allows descriptors.
    bool RoomForAnother()
    {
        constexpr size_t kNeverLimited = 256;  // below any limit a host sets: no need to ask
        if (open_ < kNeverLimited)
            return true;
        struct rlimit limit;
        return ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || open_ < limit.rlim_cur;
    }

    int Add(std::shared_ptr<Node> node, int access, Fd& out)
    {
        if (!RoomForAnother())
            return EMFILE;
        size_t slot;
        if (!free_.empty()) {
            slot = static_cast<size_t>(free_.back());
            free_.pop_back();
        } else {
            slot = opens_.size();
            opens_.emplace_back();
        }
        opens_[slot] = Open{std::move(node), 0, access};
        open_++;
        out.reset(Handle{this, kFirstHandle + static_cast<int>(slot)});
        return 0;
    }

    // The folder a handle holds; 0, or EBADF / ENOTDIR.
    int FolderOf(Handle handle, Node*& out)
    {
        Open* open = Find(handle);
        if (!open)
            return EBADF;
        if (!open->node->IsFolder())
            return ENOTDIR;
        out = open->node.get();
        return 0;
    }

    // The node at path beneath top, never above it, never through a link.
    int Walk(Handle top, std::string_view path, std::shared_ptr<Node>& out)
    {
        Open* open = Find(top);
        if (!open)
            return EBADF;
        if (!open->node->IsFolder())
            return ENOTDIR;
        if (path.size() > kPathMax)
            return ENAMETOOLONG;
        std::shared_ptr<Node> at = open->node;
        size_t i = 0;
        while (i < path.size()) {
            size_t end = std::min(path.find('/', i), path.size());
            std::string_view name = path.substr(i, end - i);
            i = end + 1;
            if (name.empty() || name == ".")
                continue;
            if (!at->IsFolder())
                return ENOTDIR;
            if (name == "..")
                return EXDEV;
            if (int error = CheckName(name))
                return error;
            auto found = at->entries.find(name);
            if (found == at->entries.end())
                return ENOENT;
            at = found->second;
            if (S_ISLNK(at->mode))
                return ELOOP;
        }
        out = std::move(at);
        return 0;
    }

    // name in the folder a handle holds.
    int Entry(Handle folder, const std::string& name, std::shared_ptr<Node>& out)
    {
        Node* at = nullptr;
        if (int error = FolderOf(folder, at))
            return error;
        if (int error = CheckName(name))
            return error;
        auto found = at->entries.find(name);
        if (found == at->entries.end())
            return ENOENT;
        out = found->second;
        return 0;
    }

    int MakeNode(Handle folder, const std::string& name, std::shared_ptr<Node> node)
    {
        std::lock_guard lock(mutex_);
        Node* at = nullptr;
        if (int error = FolderOf(folder, at))
            return error;
        if (int error = Writable(at, name))
            return error;
        auto [it, made] = at->entries.try_emplace(name);
        if (!made)
            return EEXIST;
        unsigned char type = node->Type();
        it->second = std::move(node);
        Changed(*at, FolderChange::Kind::Added, type, name);
        return 0;
    }

    int Remove(Handle folder, const std::string& name, bool removeFolder)
    {
        std::shared_ptr<Node> gone;  // freed after the lock is let go
        std::lock_guard lock(mutex_);
        Node* at = nullptr;
        if (int error = FolderOf(folder, at))
            return error;
        if (int error = CheckName(name))
            return error;
        if (name == "." || name == "..")
            return removeFolder ? (name == "." ? EINVAL : ENOTEMPTY) : EISDIR;
        auto found = at->entries.find(name);
        if (found == at->entries.end())
            return ENOENT;
        Node& node = *found->second;
        if (removeFolder && !node.IsFolder())
            return ENOTDIR;
        if (!removeFolder && node.IsFolder())
            return EISDIR;
        if (node.IsFolder() && !node.entries.empty())
            return ENOTEMPTY;
        node.removed = true;
        unsigned char type = node.Type();
        if (node.IsFolder())
            Tell(node, FolderChange::Kind::Gone, 0, "");
        gone = std::move(found->second);
        at->entries.erase(found);
        Changed(*at, FolderChange::Kind::Removed, type, name);
        return 0;
    }

    void Changed(Node& folder, FolderChange::Kind kind, unsigned char type, const std::string& name)
    {
        folder.modified = std::time(nullptr);
        Tell(folder, kind, type, name);
    }

    // The change to every feed that watches folder.
    static void Tell(Node& folder, FolderChange::Kind kind, unsigned char type, const std::string& name)
    {
        if (folder.watchers.empty())
            return;
        std::erase_if(folder.watchers, [&](const Watcher& watcher) {
            std::shared_ptr<FeedQueue> queue = watcher.queue.lock();
            if (!queue)
                return true;
            if (queue->changes.size() >= kMaxQueued) {
                queue->overflowed = true;
                queue->changes.clear();
            } else if (!queue->overflowed) {
                queue->changes.push_back({kind, watcher.watch, type, name});
            }
            return false;
        });
    }

    static ssize_t ReadFrom(const Open& open, void* buffer, size_t size, off_t offset)
    {
        if (open.access == O_WRONLY) {
            errno = EBADF;
            return -1;
        }
        if (open.node->IsFolder()) {
            errno = EISDIR;
            return -1;
        }
        const std::string& bytes = open.node->bytes;
        if (offset < 0 || static_cast<size_t>(offset) >= bytes.size())
            return 0;
        size_t n = std::min(size, bytes.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, bytes.data() + offset, n);
        return static_cast<ssize_t>(n);
    }

    static void WriteAt(Open& open, const char* from, size_t size)
    {
        std::string& bytes = open.node->bytes;
        size_t at = static_cast<size_t>(open.offset);
        if (at > bytes.size())
            bytes.resize(at, '\0');
        bytes.replace(at, std::min(size, bytes.size() - at), from, size);
        open.offset += static_cast<off_t>(size);
        open.node->modified = std::time(nullptr);
    }

    std::mutex mutex_;
    std::vector<Open> opens_;  // opens_[number - kFirstHandle]; a free slot has no node
    std::vector<int> free_;
    size_t open_ = 0;
    ino_t nextIno_ = 1;
};

MemoryFeed::~MemoryFeed() { door_.Forget(queue_); }
int MemoryFeed::Watch(Handle folder) { return door_.Watch(queue_, folder); }
void MemoryFeed::Unwatch(int watch) { door_.Unwatch(queue_, watch); }

void MemoryFeed::Drain(const std::function<void(const FolderChange&)>& apply)
{
    bool overflowed = false;
    draining_.clear();
    door_.Drain(queue_, draining_, overflowed);
    // Told unlocked: the one told may call the door again.
    if (overflowed) {
        apply(FolderChange());
        return;
    }
    for (const QueuedChange& change : draining_)
        apply(FolderChange{change.kind, change.watch, change.type, change.name});
}

}  // namespace

Door& Memory()
{
    // Never destroyed: a handle held by a static object closes through it
    // after this file's objects would be gone.
    static MemoryDoor* door = new MemoryDoor;
    return *door;
}

}  // namespace hostdoor
