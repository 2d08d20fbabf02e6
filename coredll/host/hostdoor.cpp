// hostdoor.cpp - the door to the host: resolution beneath a folder's handle,
// calls on single names, and whole-file writes.
//
// Linux resolves a path beneath a handle in one call, openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV; where the kernel
// lacks it each component is opened in turn with O_NOFOLLOW and its mount
// compared with the root's. Either way no ".." and no link is ever followed,
// so a folder swapped for a link between a check and a use changes nothing.
#include "coredll/host/hostdoor.h"
#include "coredll/host/memorydoor.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace hostdoor {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        Close(fd_);
    fd_ = fd;
}

bool IsMemory(int fd) { return memory::Is(fd); }
long MemoryFolderVersion(int fd) { return memory::Version(fd); }

void Close(int fd)
{
    if (memory::Is(fd))
        memory::Close(fd);
    else if (fd >= 0)
        ::close(fd);
}

ssize_t Read(int fd, void* buffer, size_t size)
{
    return memory::Is(fd) ? memory::Read(fd, buffer, size) : ::read(fd, buffer, size);
}

off_t Seek(int fd, off_t offset, int whence)
{
    return memory::Is(fd) ? memory::Seek(fd, offset, whence) : ::lseek(fd, offset, whence);
}

int ChangeMode(int fd, mode_t mode)
{
    if (memory::Is(fd))
        return memory::ChangeMode(fd, mode);
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

bool IsPlain(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }



namespace {

struct FaultState {
    HostFault fault;
    bool armed = false;
    bool fired = false;
    unsigned count = 0;
    std::string place;
};
FaultState gFaults;

// 0, or the error the operation is to fail with.
int Faulted(HostOp op, const std::string& name)
{
    unsigned n = ++gFaults.count;
    if (!gFaults.armed || n < gFaults.fault.nth || (n > gFaults.fault.nth && !gFaults.fault.sticky))
        return 0;
    if (!gFaults.fired)
        gFaults.place = std::string(HostOpName(op)) + " " + name;
    gFaults.fired = true;
    return gFaults.fault.error;
}

// A name that stays in its folder: one component, not "." or "..".
bool SingleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool gNoOpenat2 = false;

int Openat2(int dirfd, const char* path, int flags)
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
int OpenStepwise(int root, dev_t dev, std::string_view path, int flags)
{
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return -1;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string name(path.substr(at, end - at));
        at = end + 1;
        if (name.empty())
            continue;
        if (!SingleName(name)) {
            errno = EXDEV;
            return -1;
        }
        bool last = at >= path.size();
        int stepFlags = last ? flags : (O_RDONLY | O_DIRECTORY);
        Fd next(::openat(current.get(), name.c_str(), stepFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return -1;
        struct stat st;
        if (::fstat(next.get(), &st) != 0)
            return -1;
        if (st.st_dev != dev) {
            errno = EXDEV;
            return -1;
        }
        current = std::move(next);
    }
    return current.release();
}

}  // namespace

std::string_view HostOpName(HostOp op)
{
    switch (op) {
    case HostOp::Create: return "create";
    case HostOp::Write: return "write";
    case HostOp::Publish: return "publish";
    case HostOp::MakeFolder: return "make folder";
    case HostOp::Remove: return "remove";
    }
    return "?";
}

void InjectHostFault(const HostFault& fault)
{
    gFaults.fault = fault;
    gFaults.armed = true;
    gFaults.fired = false;
}

void ClearHostFaults() { gFaults = FaultState(); }
unsigned HostOpCount() { return gFaults.count; }
bool HostFaultFired() { return gFaults.fired; }
std::string HostFaultPlace() { return gFaults.place; }

int Beneath::Open(const std::filesystem::path& folder, Beneath& out)
{
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno == ENOTDIR ? kNotPlain : errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    out.fd_ = std::move(fd);
    out.dev_ = st.st_dev;
    return 0;
}

int Beneath::OpenMemory(Beneath& out)
{
    int fd = -1;
    if (int error = memory::NewRoot(fd))
        return error;
    out.fd_.reset(fd);
    struct stat st;
    memory::Stat(fd, st);
    out.dev_ = st.st_dev;
    return 0;
}

int Beneath::OpenBelow(const Beneath& parent, std::string_view path, Beneath& out)
{
    Fd fd;
    if (int error = parent.OpenFolder(path, fd))
        return error;
    out.fd_ = std::move(fd);
    out.dev_ = parent.dev_;
    return 0;
}

int Beneath::OpenFolder(std::string_view path, Fd& out) const
{
    if (!fd_)
        return EBADF;
    int flags = O_RDONLY | O_DIRECTORY;
    int fd = -1;
    if (memory::Is(fd_.get())) {
        if (int error = memory::Open(fd_.get(), path, flags, fd))
            return error == ENOTDIR ? kNotPlain : error;
        out.reset(fd);
        return 0;
    }
    std::string p = path.empty() ? std::string(".") : std::string(path);
    if (!gNoOpenat2) {
        fd = Openat2(fd_.get(), p.c_str(), flags);
        if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
            gNoOpenat2 = true;
        }
    }
    if (gNoOpenat2)
        fd = OpenStepwise(fd_.get(), dev_, path, flags);
    if (fd < 0)
        return errno == ENOTDIR || errno == ELOOP ? kNotPlain : errno;
    out.reset(fd);
    return 0;
}

int StatEntry(int folder, const std::string& name, struct stat& st)
{
    if (!SingleName(name))
        return EINVAL;
    if (memory::Is(folder))
        return memory::StatAt(folder, name, st);
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int OpenFile(int folder, const std::string& name, int flags, Fd& out, struct stat* st)
{
    if (!SingleName(name))
        return EINVAL;
    if (memory::Is(folder)) {
        int fd = -1;
        if (int error = memory::Open(folder, name, flags, fd))
            return error;
        Fd opened(fd);
        struct stat own;
        struct stat& info = st ? *st : own;
        memory::Stat(fd, info);
        if (S_ISDIR(info.st_mode))
            return EISDIR;
        out = std::move(opened);
        return 0;
    }
    // O_NOFOLLOW refuses a link; O_NONBLOCK makes a FIFO answer at once
    // instead of waiting for a writer (and changes nothing for a regular
    // file, whose reads never block); O_NOCTTY keeps a terminal from
    // becoming ours. Anything but a regular file is then refused.
    Fd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ELOOP || errno == ENXIO ? kNotPlain : errno;
    struct stat own;
    struct stat& info = st ? *st : own;
    if (::fstat(fd.get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return kNotPlain;
    out = std::move(fd);
    return 0;
}

int OpenSubfolder(int folder, const std::string& name, Fd& out)
{
    if (!SingleName(name))
        return EINVAL;
    if (memory::Is(folder)) {
        int fd = -1;
        if (int error = memory::Open(folder, name, O_RDONLY | O_DIRECTORY, fd))
            return error == ENOTDIR ? kNotPlain : error;
        out.reset(fd);
        return 0;
    }
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno == ELOOP || errno == ENOTDIR ? kNotPlain : errno;
    out = std::move(fd);
    return 0;
}

int MakeFolder(int folder, const std::string& name, mode_t mode)
{
    if (!SingleName(name))
        return EINVAL;
    if (int error = Faulted(HostOp::MakeFolder, name))
        return error;
    if (memory::Is(folder))
        return memory::MakeFolder(folder, name, mode);
    return ::mkdirat(folder, name.c_str(), mode) == 0 ? 0 : errno;
}

int RemoveFile(int folder, const std::string& name)
{
    if (!SingleName(name))
        return EINVAL;
    if (int error = Faulted(HostOp::Remove, name))
        return error;
    if (memory::Is(folder))
        return memory::Remove(folder, name, false);
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int ListFolder(int folder, const std::function<void(const std::string&, unsigned char)>& visit)
{
    if (memory::Is(folder))
        return memory::List(folder, visit);
    int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int RemoveTree(int folder, const std::string& name)
{
    struct stat st;
    if (int error = StatEntry(folder, name, st))
        return error;
    if (!S_ISDIR(st.st_mode))
        return RemoveFile(folder, name);
    if (int error = Faulted(HostOp::Remove, name))
        return error;
    Fd inner;
    if (int error = OpenSubfolder(folder, name, inner))
        return error;
    std::vector<std::string> names;
    if (int error = ListFolder(inner.get(), [&](const std::string& n, unsigned char) { names.push_back(n); }))
        return error;
    // As much as can go goes; the first error is the answer.
    int first = 0;
    for (const std::string& n : names)
        if (int error = RemoveTree(inner.get(), n); error != 0 && first == 0)
            first = error;
    if (first != 0)
        return first;
    if (memory::Is(folder))
        return memory::Remove(folder, name, true);
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int Walk(const Beneath& top, const Visitor& visit)
{
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        Fd handle;
        if (int error = top.OpenFolder(folder, handle))
            return error;
        std::vector<std::string> names;
        if (int error = ListFolder(handle.get(), [&](const std::string& name, unsigned char) { names.push_back(name); }))
            return error;
        std::sort(names.begin(), names.end());
        // Reversed onto the stack, so that folders come out in name order.
        std::vector<std::string> below;
        for (const std::string& name : names) {
            struct stat st;
            if (int error = StatEntry(handle.get(), name, st)) {
                if (error == ENOENT)
                    continue;  // gone since the listing
                return error;
            }
            std::string path = folder.empty() ? name : folder + "/" + name;
            if (!visit(WalkEntry{path, handle.get(), name, st}))
                return 0;
            if (S_ISDIR(st.st_mode))
                below.push_back(std::move(path));
        }
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return 0;
}

std::string TempName()
{
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, ".~setupsim-%ld-%u.tmp", static_cast<long>(::getpid()), ++counter);
    return name;
}

bool IsTempName(std::string_view name, long* pid)
{
    constexpr std::string_view prefix = ".~setupsim-", suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size())
        return false;
    long number = 0;
    for (size_t i = 0; i < middle.size(); i++) {
        if (i == dash)
            continue;
        if (middle[i] < '0' || middle[i] > '9' || i - (i > dash ? dash + 1 : 0) > 9)
            return false;
        if (i < dash)
            number = number * 10 + (middle[i] - '0');
    }
    if (pid)
        *pid = number;
    return true;
}

bool IsStaleTempName(std::string_view name)
{
    long pid = 0;
    return IsTempName(name, &pid) && IsStaleProcess(pid);
}

bool IsStaleProcess(long pid)
{
    // This process's own are stale too when it looks: no write of its own is
    // under way between calls.
    return pid <= 0 || pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

namespace {

// Gives the unnamed file open at fd the name name in folder.
int LinkIn(int fd, int folder, const std::string& name)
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

// The bytes into the unnamed file, then the faults a test may have put on
// writing and publishing it.
int FillForPublishing(int fd, const std::string& name, const Filler& fill)
{
    if (int error = fill(fd))
        return error;
    if (int error = Faulted(HostOp::Write, name))
        return error;
    return Faulted(HostOp::Publish, name);
}

// Where the host cannot make an unnamed file: a new, unpredictable name.
int WriteNamed(int folder, const std::string& name, mode_t mode, bool replace, const Filler& fill)
{
    std::string temporary = TempName();
    Fd to(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!to)
        return errno;
    int error = FillForPublishing(to.get(), name, fill);
    to.reset();
    if (error == 0) {
        if (replace)
            error = ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
        else
            error = ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
    }
    if (error != 0 || !replace)
        ::unlinkat(folder, temporary.c_str(), 0);
    return error;
}

}  // namespace

bool CanWrite(int folder)
{
    if (int error = Faulted(HostOp::Create, ".")) {
        errno = error;
        return false;
    }
    if (memory::Is(folder))
        return memory::CanWrite(folder);
#if defined(O_TMPFILE)
    Fd probe(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (probe)
        return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
#endif
    return ::faccessat(folder, ".", W_OK, AT_EACCESS) == 0;
}

int WriteWhole(int folder, const std::string& name, mode_t mode, bool replace, const Filler& fill)
{
    if (!SingleName(name))
        return EINVAL;
    if (int error = Faulted(HostOp::Create, name))
        return error;
    if (memory::Is(folder)) {
        int fd = -1;
        if (int error = memory::NewUnnamed(folder, mode, fd))
            return error;
        Fd to(fd);
        if (int error = FillForPublishing(to.get(), name, fill))
            return error;
        return memory::Publish(to.get(), folder, name, replace);
    }
#if defined(O_TMPFILE)
    Fd to(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!to && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    if (to) {
        if (int error = FillForPublishing(to.get(), name, fill))
            return error;
        if (!replace)
            return LinkIn(to.get(), folder, name);
        // Linked in under a name of its own for as long as the rename takes.
        std::string temporary = TempName();
        if (int linkError = LinkIn(to.get(), folder, temporary))
            return linkError;
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
            int renameError = errno;
            ::unlinkat(folder, temporary.c_str(), 0);
            return renameError;
        }
        return 0;
    }
#endif
    return WriteNamed(folder, name, mode, replace, fill);
}

int CopyBytes(int from, int to, off_t size)
{
    if (memory::Is(from) || memory::Is(to)) {
        char buffer[16384];
        for (off_t in = 0; in < size;) {
            size_t want = static_cast<size_t>(std::min<off_t>(size - in, sizeof buffer));
            ssize_t n = memory::Is(from) ? memory::ReadAt(from, buffer, want, in) : ::pread(from, buffer, want, in);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                break;
            if (int error = WriteAll(to, std::string_view(buffer, static_cast<size_t>(n))))
                return error;
            in += n;
        }
        return 0;
    }
    off_t in = 0;
    while (in < size) {
        size_t left = static_cast<size_t>(size - in);
        ssize_t n = ::copy_file_range(from, &in, to, nullptr, left, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            n = ::sendfile(to, from, &in, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
    }
    return 0;
}

int WriteAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = memory::Is(fd) ? memory::Write(fd, bytes.data() + done, bytes.size() - done)
                                   : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace hostdoor
