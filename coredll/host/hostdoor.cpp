// hostdoor.cpp - what is the same for every door, written once above the
// table of operations: handles, the folders opened once, the checks on a
// single name, and the work made of many operations (walking a tree,
// removing and copying one, writing a file whole, copying and reading
// bytes). Nothing here makes a system call or asks which door it has.
//
// Trees are handled without recursion and with at most a few handles open,
// whatever their depth: each folder is opened from the top by its path when
// its turn comes. A path names at most 4095 bytes, so each opening walks a
// bounded number of names, and a tree deeper than a path can name answers
// ENAMETOOLONG there.
#include "coredll/host/hostdoor.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace hostdoor {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

Handle Fd::release()
{
    Handle handle = handle_;
    handle_ = {};
    return handle;
}

void Fd::reset(Handle handle)
{
    if (handle_)
        handle_.door->Close(handle_);
    handle_ = handle;
}

namespace {

Door* gHostFolders = nullptr;

// A name that stays in its folder: one component, not "." or "..".
bool SingleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// 0 when name is a single name of an open folder, else the error.
int CheckEntry(Handle folder, const std::string& name)
{
    if (!SingleName(name))
        return EINVAL;
    return folder ? 0 : EBADF;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

Door& HostFolders() { return gHostFolders ? *gHostFolders : Disk(); }
void SetHostFolders(Door* door) { gHostFolders = door; }

bool IsPlain(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

// ---- folders opened once ----

int Beneath::Open(const std::filesystem::path& folder, Beneath& out) { return OpenIn(HostFolders(), folder, out); }

int Beneath::OpenIn(Door& door, const std::filesystem::path& folder, Beneath& out)
{
    Fd fd;
    if (int error = door.OpenTop(folder, fd))
        return error;
    out.fd_ = std::move(fd);
    return 0;
}

int Beneath::OpenBelow(const Beneath& parent, std::string_view path, Beneath& out)
{
    Fd fd;
    if (int error = parent.OpenFolder(path, fd))
        return error;
    out.fd_ = std::move(fd);
    return 0;
}

int Beneath::OpenMemory(Beneath& out) { return OpenIn(Memory(), "", out); }

int Beneath::OpenFolder(std::string_view path, Fd& out) const
{
    if (!fd_)
        return EBADF;
    return fd_.get().door->OpenFolder(fd_.get(), path, out);
}

// ---- a handle's own calls ----

ssize_t Read(Handle file, void* buffer, size_t size)
{
    if (!file) {
        errno = EBADF;
        return -1;
    }
    return file.door->Read(file, buffer, size);
}

off_t Seek(Handle file, off_t offset, int whence)
{
    if (!file) {
        errno = EBADF;
        return -1;
    }
    return file.door->Seek(file, offset, whence);
}

int ChangeMode(Handle file, mode_t mode) { return file ? file.door->ChangeMode(file, mode) : EBADF; }
int Sync(Handle file) { return file ? file.door->Sync(file) : EBADF; }
std::string PathOf(Handle file) { return file ? file.door->PathOf(file) : std::string(); }
std::unique_ptr<ChangeFeed> WatchChanges(Handle handle) { return handle ? handle.door->WatchChanges() : nullptr; }

bool RemoveTreeInSignal(Handle folder, const char* name) noexcept
{
    return folder && folder.door->RemoveTreeInSignal(folder, name);
}

int ReadEach(Handle file, const std::function<void(std::string_view)>& chunk)
{
    if (!file)
        return EBADF;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = file.door->Read(file, buffer, sizeof buffer);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        chunk(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

int ReadAll(Handle file, std::string& bytes, size_t limit)
{
    if (!file)
        return EBADF;
    size_t start = bytes.size();
    for (;;) {
        // Into the room the string has (a caller that knows the size
        // reserves it), else through a buffer that makes the string grow.
        char buffer[16384];
        size_t at = bytes.size(), room = bytes.capacity() - at;
        if (room > 0)
            bytes.resize(at + room);
        ssize_t n = file.door->Read(file, room > 0 ? bytes.data() + at : buffer, room > 0 ? room : sizeof buffer);
        if (room > 0)
            bytes.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        else if (n > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        if (n < 0)
            return errno;
        if (bytes.size() - start > limit)
            return EFBIG;
        if (n == 0)
            return 0;
    }
}

int WriteAll(Handle file, std::string_view bytes)
{
    if (!file)
        return EBADF;
    while (!bytes.empty()) {
        ssize_t n = file.door->Write(file, bytes.data(), bytes.size());
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int CopyBytes(Handle from, Handle to, off_t size)
{
    if (!from || !to)
        return EBADF;
    if (from.door == to.door) {
        int error = from.door->CopyWithin(from, to, size);
        if (error != ENOTSUP)
            return error;
    }
    char buffer[16384];
    for (off_t in = 0; in < size;) {
        size_t want = static_cast<size_t>(std::min<off_t>(size - in, sizeof buffer));
        ssize_t n = from.door->ReadAt(from, buffer, want, in);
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

// ---- one entry of an open folder ----

int StatEntry(Handle folder, const std::string& name, struct stat& st)
{
    if (int error = CheckEntry(folder, name))
        return error;
    return folder.door->StatEntry(folder, name, st);
}

int OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat* st)
{
    if (int error = CheckEntry(folder, name))
        return error;
    struct stat own;
    return folder.door->OpenFile(folder, name, flags, out, st ? *st : own);
}

int OpenSubfolder(Handle folder, const std::string& name, Fd& out)
{
    if (int error = CheckEntry(folder, name))
        return error;
    return folder.door->OpenSubfolder(folder, name, out);
}

int MakeFolder(Handle folder, const std::string& name, mode_t mode)
{
    if (int error = CheckEntry(folder, name))
        return error;
    return folder.door->MakeFolder(folder, name, mode);
}

int RemoveFile(Handle folder, const std::string& name)
{
    if (int error = CheckEntry(folder, name))
        return error;
    return folder.door->RemoveFile(folder, name);
}

int ListFolder(Handle folder, const ListVisitor& visit)
{
    return folder ? folder.door->List(folder, visit) : EBADF;
}

int MakeSpecial(Handle folder, const std::string& name, mode_t kind)
{
    if (int error = CheckEntry(folder, name))
        return error;
    return folder.door->MakeSpecial(folder, name, kind);
}

bool CanWrite(Handle folder)
{
    int error = folder ? folder.door->CanWrite(folder) : EBADF;
    if (error != 0)
        errno = error;
    return error == 0;
}

int WriteWhole(Handle folder, const std::string& name, mode_t mode, bool replace, const Filler& fill)
{
    if (int error = CheckEntry(folder, name))
        return error;
    Fd file;
    if (int error = folder.door->NewUnnamed(folder, mode, file))
        return error;
    // A fill that fails leaves the file unpublished: closing it removes it.
    if (int error = fill(file.get()))
        return error;
    return folder.door->Publish(file.get(), folder, name, replace);
}

// ---- trees ----

int RemoveTree(Handle folder, const std::string& name)
{
    struct stat st;
    if (int error = StatEntry(folder, name, st))
        return error;
    if (!S_ISDIR(st.st_mode))
        return RemoveFile(folder, name);
    // Depth first: a folder is listed (its files removed, its folders put
    // on the stack above it), then removed once everything above it is gone.
    struct Pending {
        std::string path;  // beneath folder
        bool listed = false;
    };
    std::vector<Pending> pending{{name}};
    int first = 0;
    auto note = [&first](int error) {
        if (first == 0)
            first = error;
    };
    Door& door = *folder.door;
    while (!pending.empty()) {
        if (!pending.back().listed) {
            pending.back().listed = true;
            std::string path = pending.back().path;
            Fd inner;
            if (int error = door.OpenFolder(folder, path, inner)) {
                note(error);
                continue;
            }
            std::vector<std::pair<std::string, unsigned char>> entries;
            if (int error = door.List(inner.get(), [&](const std::string& n, unsigned char type) {
                    entries.emplace_back(n, type);
                }))
                note(error);
            for (const auto& [entry, type] : entries) {
                struct stat entrySt;
                bool isFolder = type == DT_DIR || (type == DT_UNKNOWN && door.StatEntry(inner.get(), entry, entrySt) == 0 &&
                                                   S_ISDIR(entrySt.st_mode));
                if (isFolder)
                    pending.push_back({path + "/" + entry});
                else if (int error = door.RemoveFile(inner.get(), entry))
                    note(error);
            }
            continue;
        }
        std::string path = std::move(pending.back().path);
        pending.pop_back();
        size_t cut = path.rfind('/');
        int error = 0;
        if (cut == std::string::npos) {
            error = door.RemoveFolder(folder, path);
        } else {
            Fd parent;
            error = door.OpenFolder(folder, std::string_view(path).substr(0, cut), parent);
            if (error == 0)
                error = door.RemoveFolder(parent.get(), path.substr(cut + 1));
        }
        if (error != 0)
            note(error);
    }
    return first;
}

int Walk(const Beneath& top, const Visitor& visit)
{
    std::vector<std::string> pending{""};
    std::vector<std::string> names;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        Fd handle;
        if (int error = top.OpenFolder(folder, handle))
            return error;
        names.clear();
        if (int error = ListFolder(handle.get(), [&](const std::string& name, unsigned char) { names.push_back(name); }))
            return error;
        std::sort(names.begin(), names.end());
        // Reversed onto the stack, so that folders come out in name order.
        size_t firstBelow = pending.size();
        for (const std::string& name : names) {
            struct stat st;
            if (int error = StatEntry(handle.get(), name, st)) {
                if (error == ENOENT)
                    continue;  // gone since the listing
                return error;
            }
            std::string path = Joined(folder, name);
            if (!visit(WalkEntry{path, handle.get(), name, st}))
                return 0;
            if (S_ISDIR(st.st_mode))
                pending.push_back(std::move(path));
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstBelow), pending.end());
    }
    return 0;
}

int CopyTree(const Beneath& from, const Beneath& to)
{
    int failure = 0;
    int error = Walk(from, [&](const WalkEntry& entry) {
        if (!IsPlain(entry.st)) {
            failure = kNotPlain;
            return false;
        }
        if (S_ISREG(entry.st.st_mode) && IsTempName(entry.name))
            return true;
        size_t cut = entry.path.rfind('/');
        Fd target;
        failure = to.OpenFolder(cut == std::string::npos ? "" : std::string_view(entry.path).substr(0, cut), target);
        if (failure == 0 && S_ISDIR(entry.st.st_mode)) {
            failure = MakeFolder(target.get(), entry.name, entry.st.st_mode & 07777);
        } else if (failure == 0) {
            Fd source;
            struct stat st;
            failure = OpenFile(entry.folder, entry.name, O_RDONLY, source, &st);
            if (failure == 0)
                failure = WriteWhole(target.get(), entry.name, st.st_mode & 07777, false,
                                     [&](Handle file) { return CopyBytes(source.get(), file, st.st_size); });
        }
        return failure == 0;
    });
    return error != 0 ? error : failure;
}

// ---- temporary names ----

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

}  // namespace hostdoor
