// diskdoor.cpp - the door's disk: the host's own file system, reached by
// handle beneath a folder. A handle's number is the host's descriptor.
//
//   OpenFolder   a path beneath a handle in one call, openat2 with
//                RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
//                where the kernel lacks it, each component opened in turn
//                with O_NOFOLLOW and its mount compared with the top's.
//                Either way no ".." and no link is ever followed, so a
//                folder swapped for a link between a check and a use
//                changes nothing
//   OpenFile     O_NOFOLLOW and O_NONBLOCK, then fstat: a regular file only
//   NewUnnamed   O_TMPFILE, linked in by Publish; a new temporary name
//                where the file system cannot make unnamed files
//   InotifyFeed  the changes to the folders watched, from inotify
//   Read, Write  asked again after EINTR, here and nowhere else
#include "coredll/host/hostdoor.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace hostdoor {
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

// inotify tells every change to a watched folder before the call that made
// it returns, so a reader that has drained the queue knows the folder as
// it is: unlike a folder's modification time, it misses nothing made within
// the file system's timestamp granularity. Each folder is watched through
// its handle, whatever its path names by the time the watch is added.
class InotifyFeed : public ChangeFeed {
public:
    explicit InotifyFeed(int fd) : fd_(fd) {}
    ~InotifyFeed() override { ::close(fd_); }  // drops every watch and every queued change

    int Watch(Handle folder) override
    {
        if (!WatchableFileSystem(folder.number))
            return -1;
        char byHandle[64];
        std::snprintf(byHandle, sizeof byHandle, "/proc/self/fd/%d", folder.number);
        return ::inotify_add_watch(fd_, byHandle, kWatchMask);
    }

    void Unwatch(int watch) override { ::inotify_rm_watch(fd_, watch); }  // fails harmlessly when the folder is gone

    void Drain(const std::function<void(const FolderChange&)>& apply) override
    {
        // A read that leaves room for another whole event has emptied the queue.
        alignas(inotify_event) char buffer[16384];
        constexpr size_t kRoomForOneMore = sizeof(inotify_event) + NAME_MAX + 1;
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;  // EAGAIN: nothing changed
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                Tell(*event, apply);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (static_cast<size_t>(n) + kRoomForOneMore <= sizeof buffer)
                return;
        }
    }

private:
    static void Tell(const inotify_event& event, const std::function<void(const FolderChange&)>& apply)
    {
        FolderChange change;
        change.watch = event.wd;
        change.type = (event.mask & IN_ISDIR) ? DT_DIR : DT_UNKNOWN;
        if (event.mask & (IN_Q_OVERFLOW | IN_UNMOUNT))
            change.kind = FolderChange::Kind::Overflow;
        else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
            change.kind = FolderChange::Kind::Gone;
        else if (event.len > 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)))
            change.kind = FolderChange::Kind::Added;
        else if (event.len > 0 && (event.mask & (IN_DELETE | IN_MOVED_FROM)))
            change.kind = FolderChange::Kind::Removed;
        else
            return;
        if (event.len > 0)
            change.name = event.name;
        apply(change);
    }

    int fd_;
};

class DiskDoor : public Door {
public:
    int OpenTop(const std::filesystem::path& folder, Fd& out) override
    {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOTDIR ? kNotPlain : errno;
        out.reset(Own(fd));
        return 0;
    }

    int OpenFolder(Handle top, std::string_view path, Fd& out) override
    {
        int flags = O_RDONLY | O_DIRECTORY;
        int fd = -1;
        if (!noOpenat2_) {
            std::string p = path.empty() ? std::string(".") : std::string(path);
            fd = Openat2(top.number, p.c_str(), flags);
            if (fd < 0 && (errno == ENOSYS || errno == EPERM))
                noOpenat2_ = true;
        }
        if (noOpenat2_)
            fd = OpenStepwise(top.number, path, flags);
        if (fd < 0)
            return errno == ENOTDIR || errno == ELOOP ? kNotPlain : errno;
        out.reset(Own(fd));
        return 0;
    }

    int StatEntry(Handle folder, const std::string& name, struct stat& st) override
    {
        return ::fstatat(folder.number, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    int OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat& st) override
    {
        // O_NOFOLLOW refuses a link; O_NONBLOCK makes a FIFO answer at once
        // instead of waiting for a writer (and changes nothing for a regular
        // file, whose reads never block); O_NOCTTY keeps a terminal from
        // becoming ours. Anything but a regular file is then refused.
        int fd = ::openat(folder.number, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno == ELOOP || errno == ENXIO ? kNotPlain : errno;
        Fd opened(Own(fd));
        if (::fstat(fd, &st) != 0)
            return errno;
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return kNotPlain;
        out = std::move(opened);
        return 0;
    }

    int OpenSubfolder(Handle folder, const std::string& name, Fd& out) override
    {
        int fd = ::openat(folder.number, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ELOOP || errno == ENOTDIR ? kNotPlain : errno;
        out.reset(Own(fd));
        return 0;
    }

    int MakeFolder(Handle folder, const std::string& name, mode_t mode) override
    {
        return ::mkdirat(folder.number, name.c_str(), mode) == 0 ? 0 : errno;
    }

    int RemoveFile(Handle folder, const std::string& name) override
    {
        return ::unlinkat(folder.number, name.c_str(), 0) == 0 ? 0 : errno;
    }

    int RemoveFolder(Handle folder, const std::string& name) override
    {
        return ::unlinkat(folder.number, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }

    int List(Handle folder, const ListVisitor& visit) override
    {
        // A descriptor of its own: the listing moves its position.
        int copy = ::openat(folder.number, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0)
            return errno;
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            int error = errno;
            ::close(copy);
            return error;
        }
        errno = 0;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                visit(name, entry->d_type);
            errno = 0;
        }
        int error = errno;
        ::closedir(dir);
        return error;
    }

    int MakeSpecial(Handle folder, const std::string& name, mode_t kind) override
    {
        if (S_ISLNK(kind))
            return ::symlinkat("/", folder.number, name.c_str()) == 0 ? 0 : errno;
        if (S_ISFIFO(kind))
            return ::mkfifoat(folder.number, name.c_str(), 0644) == 0 ? 0 : errno;
        return EINVAL;
    }

    int NewUnnamed(Handle folder, mode_t mode, Fd& out) override
    {
#if defined(O_TMPFILE)
        int fd = ::openat(folder.number, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            out.reset(Own(fd));
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
#endif
        return NewNamed(folder, mode, out);
    }

    int Publish(Handle file, Handle folder, const std::string& name, bool replace) override
    {
        std::string temporary;
        bool named = NamedFile(file.number, temporary);
        if (!named) {
            if (!replace)
                return LinkIn(file.number, folder.number, name);
            // Linked in under a name of its own for as long as the rename takes.
            temporary = TempName();
            if (int error = LinkIn(file.number, folder.number, temporary))
                return error;
        } else if (!replace) {
            // The temporary name goes when the file is closed.
            return ::linkat(folder.number, temporary.c_str(), folder.number, name.c_str(), 0) == 0 ? 0 : errno;
        }
        if (::renameat(folder.number, temporary.c_str(), folder.number, name.c_str()) != 0) {
            int error = errno;
            if (!named)
                ::unlinkat(folder.number, temporary.c_str(), 0);
            return error;
        }
        if (named)
            ForgetNamed(file.number);
        return 0;
    }

    int CanWrite(Handle folder) override
    {
#if defined(O_TMPFILE)
        int probe = ::openat(folder.number, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe >= 0) {
            ::close(probe);
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
#endif
        return ::faccessat(folder.number, ".", W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }

    ssize_t Read(Handle file, void* buffer, size_t size) override
    {
        for (;;) {
            ssize_t n = ::read(file.number, buffer, size);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    ssize_t ReadAt(Handle file, void* buffer, size_t size, off_t offset) override
    {
        for (;;) {
            ssize_t n = ::pread(file.number, buffer, size, offset);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    ssize_t Write(Handle file, const void* buffer, size_t size) override
    {
        for (;;) {
            ssize_t n = ::write(file.number, buffer, size);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    int CopyWithin(Handle from, Handle to, off_t size) override
    {
        off_t in = 0;
        while (in < size) {
            size_t left = static_cast<size_t>(size - in);
            ssize_t n = ::copy_file_range(from.number, &in, to.number, nullptr, left, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                n = ::sendfile(to.number, from.number, &in, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return in == 0 && (errno == EINVAL || errno == ENOSYS) ? ENOTSUP : errno;
            if (n == 0)
                break;
        }
        return 0;
    }

    off_t Seek(Handle file, off_t offset, int whence) override { return ::lseek(file.number, offset, whence); }

    int Stat(Handle handle, struct stat& st) override { return ::fstat(handle.number, &st) == 0 ? 0 : errno; }

    int ChangeMode(Handle file, mode_t mode) override { return ::fchmod(file.number, mode) == 0 ? 0 : errno; }

    int Sync(Handle file) override { return ::fsync(file.number) == 0 ? 0 : errno; }

    void Close(Handle handle) override
    {
        std::string temporary;
        if (int folder = -1; NamedFile(handle.number, temporary, &folder)) {
            ::unlinkat(folder, temporary.c_str(), 0);
            ForgetNamed(handle.number);
        }
        ::close(handle.number);
    }

    std::unique_ptr<ChangeFeed> WatchChanges() override
    {
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::make_unique<InotifyFeed>(fd);
    }

    std::string PathOf(Handle file) override { return "/proc/self/fd/" + std::to_string(file.number); }

    bool RemoveTreeInSignal(Handle folder, const char* name) noexcept override
    {
        return RemoveInSignal(folder.number, name);
    }

private:
    Handle Own(int fd) { return Handle{this, fd}; }

    static int Openat2(int dirfd, const char* path, int flags)
    {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
        for (;;) {
            long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
            if (fd >= 0 || errno != EAGAIN)
                return static_cast<int>(fd);
        }
    }

    // Component by component, for kernels without openat2.
    static int OpenStepwise(int top, std::string_view path, int flags)
    {
        struct stat topSt;
        if (::fstat(top, &topSt) != 0)
            return -1;
        int current = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
        size_t at = 0;
        while (current >= 0 && at < path.size()) {
            size_t end = std::min(path.find('/', at), path.size());
            std::string name(path.substr(at, end - at));
            at = end + 1;
            if (name.empty() || name == ".")
                continue;
            if (name == "..") {
                ::close(current);
                errno = EXDEV;
                return -1;
            }
            bool last = at >= path.size();
            int next = ::openat(current, name.c_str(), (last ? flags : (O_RDONLY | O_DIRECTORY)) | O_NOFOLLOW | O_CLOEXEC);
            int error = errno;
            ::close(current);
            current = next;
            struct stat st;
            if (current >= 0 && ::fstat(current, &st) == 0 && st.st_dev != topSt.st_dev) {
                ::close(current);
                current = -1;
                error = EXDEV;
            }
            errno = error;
        }
        return current;
    }

    // Gives the unnamed file open at fd the name name in folder.
    static int LinkIn(int fd, int folder, const std::string& name)
    {
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return errno;
        // Before Linux 6.10 only privileged callers may link a descriptor; the
        // descriptor's entry in /proc names the same unnamed file.
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, procPath, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }

    // Where the host cannot make an unnamed file: a new, unpredictable name,
    // removed when the file is closed unpublished.
    int NewNamed(Handle folder, mode_t mode, Fd& out)
    {
        std::string temporary = TempName();
        int fd = ::openat(folder.number, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            return errno;
        int folderCopy = ::fcntl(folder.number, F_DUPFD_CLOEXEC, 0);
        if (folderCopy < 0) {
            int error = errno;
            ::unlinkat(folder.number, temporary.c_str(), 0);
            ::close(fd);
            return error;
        }
        std::lock_guard lock(namedMutex_);
        named_[fd] = {folderCopy, std::move(temporary)};
        out.reset(Own(fd));
        return 0;
    }

    bool NamedFile(int fd, std::string& temporary, int* folder = nullptr)
    {
        std::lock_guard lock(namedMutex_);
        auto found = named_.find(fd);
        if (found == named_.end())
            return false;
        temporary = found->second.temporary;
        if (folder)
            *folder = found->second.folder;
        return true;
    }

    void ForgetNamed(int fd)
    {
        std::lock_guard lock(namedMutex_);
        auto found = named_.find(fd);
        if (found == named_.end())
            return;
        ::close(found->second.folder);
        named_.erase(found);
    }

    // With system calls alone, so that it can run in a signal handler. True
    // when name is gone.
    // One round over a folder's entries: each file and empty folder removed,
    // the first folder that is not empty named in deeper. True when the
    // round found nothing left.
    static bool ClearRound(int folder, char* deeper, size_t deeperSize)
    {
        alignas(8) char buffer[4096];
        deeper[0] = 0;
        bool empty = true;
        ::lseek(folder, 0, SEEK_SET);
        for (;;) {
            long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0)
                return empty;
            for (long at = 0; at < n;) {
                auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* child = entry->d_name;
                if ((child[0] == '.' && child[1] == 0) || (child[0] == '.' && child[1] == '.' && child[2] == 0))
                    continue;
                if (::unlinkat(folder, child, 0) == 0)
                    continue;
                if ((errno == EISDIR || errno == EPERM) && ::unlinkat(folder, child, AT_REMOVEDIR) == 0)
                    continue;
                empty = false;
                if (deeper[0] == 0 && errno == ENOTEMPTY) {
                    size_t i = 0;
                    for (; child[i] && i + 1 < deeperSize; i++)
                        deeper[i] = child[i];
                    deeper[i] = 0;
                }
            }
        }
    }

    // Down into the first folder that is not empty, up through ".." once a
    // folder is empty: two descriptors whatever the depth, no memory but
    // the stack frame, and no call a signal handler may not make.
    static bool RemoveInSignal(int parent, const char* name)
    {
        int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            return ::unlinkat(parent, name, 0) == 0;
        long depth = 0;
        char deeper[256];
        while (folder >= 0) {
            if (!ClearRound(folder, deeper, sizeof deeper)) {
                if (deeper[0] == 0)
                    break;  // something stays that cannot go
                int child = ::openat(folder, deeper, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0)
                    break;
                ::close(folder);
                folder = child;
                depth++;
                continue;
            }
            if (depth == 0)
                break;
            int up = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = up;  // the emptied folder goes in the parent's next round
            depth--;
        }
        if (folder >= 0)
            ::close(folder);
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
    }

    struct Named {
        int folder;             // a descriptor of the folder it was made in
        std::string temporary;  // its name there until published
    };
    std::mutex namedMutex_;
    std::map<int, Named> named_;
    bool noOpenat2_ = false;
};

}  // namespace

Door& Disk()
{
    // Never destroyed: a handle held by a static object closes through it
    // after this file's objects would be gone.
    static DiskDoor* door = new DiskDoor;
    return *door;
}

}  // namespace hostdoor
