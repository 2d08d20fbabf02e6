// memorydoor.cpp - folders and files in memory, answering as the host does.
//
//   Node     a folder (its entries by name) or a file (its bytes); a node
//            lives while a folder lists it or a handle holds it, so an
//            unlinked file stays readable through its handle, as on Linux
//   Handle   a node and an offset, in a table indexed from kFirstHandle
//   Walk     a path beneath a folder, one name at a time, never above it
#include "coredll/host/memorydoor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace hostdoor::memory {
namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kPathMax = 4095;
constexpr dev_t kDevice = 0x6d656d;  // one "mount" for every memory folder

struct Node {
    bool folder = false;
    bool removed = false;  // a folder taken out of its parent: nothing more is made in it
    long version = 0;      // a folder's: counts the changes to its entries
    mode_t mode = 0;
    ino_t ino = 0;
    time_t modified = 0;
    std::string bytes;
    std::map<std::string, std::shared_ptr<Node>, std::less<>> entries;
};

struct Handle {
    std::shared_ptr<Node> node;
    off_t offset = 0;
    int access = O_RDONLY;
};

// Kept past the end of static destruction: a handle held by another
// static object is closed after this file's objects would be gone.
struct Table {
    std::mutex mutex;
    std::vector<Handle> handles;  // handles[fd - kFirstHandle]; a free slot has no node
    std::vector<int> free;
    ino_t nextIno = 1;
};
Table& TheTable()
{
    static Table* table = new Table;
    return *table;
}
std::mutex& gMutex = TheTable().mutex;
std::vector<Handle>& gHandles = TheTable().handles;
std::vector<int>& gFree = TheTable().free;
ino_t& gNextIno = TheTable().nextIno;

mode_t Umask()
{
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::shared_ptr<Node> NewNode(bool folder, mode_t mode)
{
    auto node = std::make_shared<Node>();
    node->folder = folder;
    node->mode = (folder ? S_IFDIR : S_IFREG) | (mode & 07777 & ~Umask());
    node->ino = gNextIno++;
    node->modified = std::time(nullptr);
    return node;
}

Handle* Find(int fd)
{
    if (!Is(fd) || static_cast<size_t>(fd - kFirstHandle) >= gHandles.size())
        return nullptr;
    Handle& h = gHandles[static_cast<size_t>(fd - kFirstHandle)];
    return h.node ? &h : nullptr;
}

int Add(std::shared_ptr<Node> node, int access)
{
    size_t slot;
    if (!gFree.empty()) {
        slot = static_cast<size_t>(gFree.back());
        gFree.pop_back();
    } else {
        slot = gHandles.size();
        gHandles.emplace_back();
    }
    gHandles[slot] = Handle{std::move(node), 0, access};
    return kFirstHandle + static_cast<int>(slot);
}

// The folder a handle holds; 0, or EBADF / ENOTDIR.
int FolderOf(int fd, Node*& out)
{
    Handle* h = Find(fd);
    if (!h)
        return EBADF;
    if (!h->node->folder)
        return ENOTDIR;
    out = h->node.get();
    return 0;
}

int CheckName(std::string_view name)
{
    if (name.size() > kNameMax)
        return ENAMETOOLONG;
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return ENOENT;
    return 0;
}

// The node at path beneath folder (shared, so it can be handed out).
int Walk(const std::shared_ptr<Node>& folder, std::string_view path, std::shared_ptr<Node>& out)
{
    if (path.size() > kPathMax)
        return ENAMETOOLONG;
    std::shared_ptr<Node> at = folder;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view name = path.substr(i, end - i);
        i = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (!at->folder)
            return ENOTDIR;
        if (name == "..")
            return EXDEV;  // never above the folder the path starts from
        if (int error = CheckName(name))
            return error;
        auto found = at->entries.find(name);
        if (found == at->entries.end())
            return ENOENT;
        at = found->second;
    }
    out = std::move(at);
    return 0;
}

void Describe(const Node& node, struct stat& st)
{
    std::memset(&st, 0, sizeof st);
    st.st_dev = kDevice;
    st.st_ino = node.ino;
    st.st_mode = node.mode;
    st.st_nlink = 1;
    st.st_size = node.folder ? 4096 : static_cast<off_t>(node.bytes.size());
    st.st_blksize = 4096;
    st.st_mtime = node.modified;
}

void Changed(Node& folder)
{
    folder.version++;
    folder.modified = std::time(nullptr);
}

// A single name of a folder that can still take new entries.
int Writable(Node* folder, const std::string& name)
{
    if (folder->removed)
        return ENOENT;
    if (name == "." || name == "..")
        return EEXIST;
    return CheckName(name);
}

}  // namespace

int NewRoot(int& out)
{
    std::lock_guard lock(gMutex);
    out = Add(NewNode(true, 0755), O_RDONLY);
    return 0;
}

int Close(int fd)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    if (!h)
        return EBADF;
    h->node.reset();
    gFree.push_back(fd - kFirstHandle);
    return 0;
}

int Stat(int fd, struct stat& st)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    if (!h)
        return EBADF;
    Describe(*h->node, st);
    return 0;
}

int Open(int folder, std::string_view path, int flags, int& out)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(folder);
    if (!h)
        return EBADF;
    if (!h->node->folder)
        return ENOTDIR;
    std::shared_ptr<Node> node;
    if (int error = Walk(h->node, path, node))
        return error;
    int access = flags & O_ACCMODE;
    if ((flags & O_DIRECTORY) && !node->folder)
        return ENOTDIR;
    if (node->folder && access != O_RDONLY)
        return EISDIR;
    out = Add(std::move(node), access);
    return 0;
}

int StatAt(int folder, const std::string& name, struct stat& st)
{
    std::lock_guard lock(gMutex);
    Node* at = nullptr;
    if (int error = FolderOf(folder, at))
        return error;
    if (int error = CheckName(name))
        return error;
    auto found = at->entries.find(name);
    if (found == at->entries.end())
        return ENOENT;
    Describe(*found->second, st);
    return 0;
}

int MakeFolder(int folder, const std::string& name, mode_t mode)
{
    std::lock_guard lock(gMutex);
    Node* at = nullptr;
    if (int error = FolderOf(folder, at))
        return error;
    if (int error = Writable(at, name))
        return error;
    auto [it, made] = at->entries.try_emplace(name);
    if (!made)
        return EEXIST;
    it->second = NewNode(true, mode);
    Changed(*at);
    return 0;
}

int Remove(int folder, const std::string& name, bool removeFolder)
{
    std::lock_guard lock(gMutex);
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
    if (removeFolder && !node.folder)
        return ENOTDIR;
    if (!removeFolder && node.folder)
        return EISDIR;
    if (node.folder && !node.entries.empty())
        return ENOTEMPTY;
    node.removed = true;
    at->entries.erase(found);
    Changed(*at);
    return 0;
}

int List(int folder, const std::function<void(const std::string&, unsigned char)>& visit)
{
    std::vector<std::pair<std::string, unsigned char>> listed;
    {
        std::lock_guard lock(gMutex);
        Node* at = nullptr;
        if (int error = FolderOf(folder, at))
            return error;
        listed.reserve(at->entries.size());
        for (const auto& [name, node] : at->entries)
            listed.emplace_back(name, node->folder ? DT_DIR : DT_REG);
    }
    // Visited unlocked: a visitor may call the door again.
    for (const auto& [name, type] : listed)
        visit(name, type);
    return 0;
}

int NewUnnamed(int folder, mode_t mode, int& out)
{
    std::lock_guard lock(gMutex);
    Node* at = nullptr;
    if (int error = FolderOf(folder, at))
        return error;
    if (at->removed)
        return ENOENT;
    out = Add(NewNode(false, mode), O_WRONLY);
    return 0;
}

int Publish(int fd, int folder, const std::string& name, bool replace)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    Node* at = nullptr;
    if (!h)
        return EBADF;
    if (int error = FolderOf(folder, at))
        return error;
    if (int error = Writable(at, name))
        return error;
    auto [it, made] = at->entries.try_emplace(name);
    if (!made) {
        if (!replace)
            return EEXIST;
        if (it->second->folder)
            return EISDIR;
    }
    it->second = h->node;
    Changed(*at);
    return 0;
}

bool CanWrite(int folder)
{
    std::lock_guard lock(gMutex);
    Node* at = nullptr;
    if (int error = FolderOf(folder, at)) {
        errno = error;
        return false;
    }
    if (at->removed) {
        errno = ENOENT;
        return false;
    }
    return true;
}

long Version(int folder)
{
    std::lock_guard lock(gMutex);
    Node* at = nullptr;
    if (FolderOf(folder, at) != 0 || at->removed)
        return -1;
    return at->version;
}

ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    if (!h || h->access == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    if (h->node->folder) {
        errno = EISDIR;
        return -1;
    }
    const std::string& bytes = h->node->bytes;
    if (offset < 0 || static_cast<size_t>(offset) >= bytes.size())
        return 0;
    size_t n = std::min(size, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<ssize_t>(n);
}

ssize_t Read(int fd, void* buffer, size_t size)
{
    off_t offset;
    {
        std::lock_guard lock(gMutex);
        Handle* h = Find(fd);
        if (!h) {
            errno = EBADF;
            return -1;
        }
        offset = h->offset;
    }
    ssize_t n = ReadAt(fd, buffer, size, offset);
    if (n > 0) {
        std::lock_guard lock(gMutex);
        if (Handle* h = Find(fd))
            h->offset += n;
    }
    return n;
}

ssize_t Write(int fd, const void* buffer, size_t size)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    if (!h || h->access == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    std::string& bytes = h->node->bytes;
    size_t at = static_cast<size_t>(h->offset);
    if (at > bytes.size())
        bytes.resize(at, '\0');
    bytes.replace(at, std::min(size, bytes.size() - at), static_cast<const char*>(buffer), size);
    h->offset += static_cast<off_t>(size);
    h->node->modified = std::time(nullptr);
    return static_cast<ssize_t>(size);
}

off_t Seek(int fd, off_t offset, int whence)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    off_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? h->offset
                 : whence == SEEK_END ? static_cast<off_t>(h->node->bytes.size())
                                      : -1;
    if (base < 0 || (offset > 0 && base > std::numeric_limits<off_t>::max() - offset) || base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    h->offset = base + offset;
    return h->offset;
}

int ChangeMode(int fd, mode_t mode)
{
    std::lock_guard lock(gMutex);
    Handle* h = Find(fd);
    if (!h)
        return EBADF;
    h->node->mode = (h->node->mode & S_IFMT) | (mode & 07777);
    return 0;
}

}  // namespace hostdoor::memory
