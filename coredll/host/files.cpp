// files.cpp - the device's file system under a host folder, and the file
// calls the module makes.
//
//   ParseDevicePath  "\Windows\InWcopy.ini" into checked components (names.cpp)
//   Resolve          components to an entry of a folder opened beneath the
//                    root by handle, case-insensitively through the folder
//                    index (folders.cpp): a missing folder on the way is 3,
//                    a missing last one 2; a link, FIFO or the like is 5
//   HostError        errno to the platform's codes, in one place
//   handles          open lists with their sharing, so a file open without
//                    the sharing asked for answers 32
//   CopyAtomic       the copy written unnamed and published whole through
//                    the root's door (hostdoor.h)
#include "coredll/host/hostdoor.h"
#include "coredll/host/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace device {
namespace {

fs::path gRoot = "/nonexistent-device-root";

DWORD HostError(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_READ_FAULT;
    default: return ERROR_ACCESS_DENIED;
    }
}

using ParsedPath = names::SplitPath;

// The device has no drive and no current folder: every path starts at "\".
// The name rules themselves live in names.cpp.
ParsedPath ParseDevicePath(std::u16string_view path) { return names::Split(path); }

// A folder beneath the root as spelled on the host ("KD Folder/System
// Files"), built in place: a path is resolved on every call, where an
// allocation would show. A name found for a device name has as many UTF-16
// units, so a device path of fewer than 260 characters is spelled on the
// host in at most three bytes a character.
class HostPath {
public:
    std::string_view view() const { return {bytes_, size_}; }
    bool empty() const { return size_ == 0; }
    bool overflowed() const { return overflowed_; }
    void Assign(std::string_view path)
    {
        size_ = 0;
        Put(path);
    }
    void Append(std::string_view name)
    {
        if (size_ > 0)
            Put("/");
        Put(name);
    }

private:
    void Put(std::string_view text)
    {
        overflowed_ = overflowed_ || text.size() > sizeof bytes_ - size_;
        size_t n = std::min(text.size(), sizeof bytes_ - size_);
        std::memcpy(bytes_ + size_, text.data(), n);
        size_ += n;
    }

    char bytes_[3 * names::kMaxPath];
    size_t size_ = 0;
    bool overflowed_ = false;
};

struct Resolved {
    bool root = false;     // the path names the root itself
    HostPath parent;       // the folder holding it, beneath the root ("Windows")
    hostdoor::Handle folder;  // that folder's handle, once OpenFolderOf found it
    hostdoor::Fd own;      // the handle, where the folder index keeps none
    std::string name;      // the last component as spelled on the host, or as given
    bool exists = false;
    bool isFolder = false;
    bool readOnly = false;
    bool plain = true;     // a regular file or a folder, not a link, FIFO or the like
    dev_t dev = 0;
    ino_t ino = 0;
    DWORD error = ERROR_SUCCESS;  // names.cpp's answer when the path cannot be followed
    bool listed = false;          // the folder lists the last component
    bool folderOnly = false;      // the path ends in a separator
};

hostdoor::Beneath gRootDoor;

// A path ending in a separator that reaches a file, or would make one.
bool NamesFileAsFolder(const Resolved& r, bool creating)
{
    return r.folderOnly && names::FolderOnlyError(r.exists, r.isFolder, creating) != ERROR_SUCCESS;
}

void Describe(Resolved& r, const struct stat& st)
{
    r.exists = true;
    r.isFolder = S_ISDIR(st.st_mode);
    r.plain = hostdoor::IsPlain(st);
    r.readOnly = (st.st_mode & S_IWUSR) == 0;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// The handle of the folder holding r: the one the folder index keeps, or
// one opened beneath the root. false when it cannot be opened.
bool OpenFolderOf(Resolved& r)
{
    if (r.folder)
        return true;
    r.folder = internal::IndexedFolder(r.parent.view());
    if (r.folder)
        return true;
    if (gRootDoor.OpenFolder(r.parent.view(), r.own) != 0)
        return false;
    r.folder = r.own.get();
    return true;
}

// Whether name in folder is a folder itself, looked at through the handle.
bool IsFolderEntry(std::string_view folder, const std::string& name)
{
    Resolved parent;
    parent.parent.Assign(folder);
    struct stat st;
    return OpenFolderOf(parent) && hostdoor::StatEntry(parent.folder, name, st) == 0 && S_ISDIR(st.st_mode);
}

// describe: look the last component's attributes up as well; a caller
// that opens the file anyway leaves that to fstat. Every folder on the way
// is found case-insensitively through the index; a link or anything but a
// folder on the way is a path not found. The last folder is reached by
// handle only when the entry is there or is to be made (OpenFolderOf).
Resolved Resolve(std::u16string_view devicePath, bool describe = true)
{
    Resolved r;
    ParsedPath parsed = ParseDevicePath(devicePath);
    if (parsed.error != ERROR_SUCCESS) {
        r.error = parsed.error;
        return r;
    }
    r.folderOnly = parsed.folderOnly;
    if (parsed.components.empty()) {
        r.root = r.exists = r.isFolder = true;
        return r;
    }
    HostPath& current = r.parent;
    internal::FolderStep step;
    for (size_t i = 0; i + 1 < parsed.components.size(); i++) {
        auto next = internal::FindInFolder(current.view(), parsed.components[i], step, true);
        if (!next || next->type == internal::EntryType::File ||
            (next->type == internal::EntryType::Unknown && !IsFolderEntry(current.view(), next->name))) {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
        current.Append(next->name);
    }
    if (current.overflowed()) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    std::u16string_view last = parsed.components.back();
    auto entry = internal::FindInFolder(current.view(), last, step, false);
    r.name = entry ? std::move(entry->name) : ToUtf8(last);
    r.listed = entry.has_value();
    struct stat st;
    if (r.listed && describe && OpenFolderOf(r) && hostdoor::StatEntry(r.folder, r.name, st) == 0)
        Describe(r, st);
    return r;
}

// A copy's source, opened as it is described so that one fstat serves
// both; a source that will not open is described by its entry, and its
// copy then fails as the open did.
void OpenSource(Resolved& r, hostdoor::Fd& source, int& sourceError, struct stat& st)
{
    if (!r.listed)
        return;
    if (!OpenFolderOf(r)) {
        sourceError = ENOENT;
        return;
    }
    sourceError = hostdoor::OpenFile(r.folder, r.name, O_RDONLY, source, &st);
    if (sourceError == 0) {
        Describe(r, st);
        return;
    }
    struct stat entry;
    if (hostdoor::StatEntry(r.folder, r.name, entry) == 0)
        Describe(r, entry);
}

struct OpenFile {
    hostdoor::Fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    DWORD access = 0;
    DWORD share = 0;
};

std::mutex gHandlesMutex;
std::map<uintptr_t, OpenFile> gHandles;
uintptr_t gNextHandle = 0x100;

// A new opener with access and share conflicts with an open handle when
// either side asks for what the other does not share.
bool SharingConflict(dev_t dev, ino_t ino, DWORD access, DWORD share)
{
    for (const auto& [id, open] : gHandles) {
        if (open.dev != dev || open.ino != ino)
            continue;
        if (((access & GENERIC_READ) && !(open.share & FILE_SHARE_READ)) ||
            ((access & GENERIC_WRITE) && !(open.share & FILE_SHARE_WRITE)) ||
            ((open.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
            ((open.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)))
            return true;
    }
    return false;
}

bool IsOpen(dev_t dev, ino_t ino)
{
    for (const auto& [id, open] : gHandles)
        if (open.dev == dev && open.ino == ino)
            return true;
    return false;
}

OpenFile* FindHandle(HANDLE handle)
{
    auto found = gHandles.find(reinterpret_cast<uintptr_t>(handle));
    return found == gHandles.end() ? nullptr : &found->second;
}

// Copies the open source over the destination so that the destination is
// at every moment missing or the old file, or the whole new one.
DWORD CopyAtomic(hostdoor::Handle from, const struct stat& source, Resolved& to)
{
    if (!OpenFolderOf(to))
        return ERROR_PATH_NOT_FOUND;
    int error = hostdoor::WriteWhole(to.folder, to.name, source.st_mode & 07777, to.exists, [&](hostdoor::Handle file) {
        return hostdoor::CopyBytes(from, file, source.st_size);
    });
    return HostError(error);
}

}  // namespace

void SetRoot(const fs::path& root)
{
    gRoot = root;
    gRootDoor = hostdoor::Beneath();
    // A root that cannot be opened leaves the door shut: every call fails.
    hostdoor::Beneath::Open(root, gRootDoor);
    internal::ForgetFolders();
}
void SetRoot(const fs::path& shown, hostdoor::Beneath door)
{
    gRoot = shown;
    gRootDoor = std::move(door);
    internal::ForgetFolders();
}
const fs::path& Root() { return gRoot; }
const hostdoor::Beneath& RootDoor() { return gRootDoor; }

std::optional<std::string> HostRelative(std::u16string_view devicePath)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath, false);
    if (r.error != ERROR_SUCCESS)
        return std::nullopt;
    return r.root ? std::string() : Joined(std::string(r.parent.view()), r.name);
}

std::optional<EntryInfo> Inspect(std::u16string_view devicePath)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath, false);
    if (r.error != ERROR_SUCCESS)
        return std::nullopt;
    EntryInfo info;
    struct stat st;
    if (r.root) {
        info.exists = info.isFolder = true;
    } else if (r.listed && OpenFolderOf(r) && hostdoor::StatEntry(r.folder, r.name, st) == 0) {
        info.exists = true;
        info.isFolder = S_ISDIR(st.st_mode);
        info.plain = hostdoor::IsPlain(st);
        info.size = static_cast<uint64_t>(st.st_size);
        info.mode = st.st_mode;
        info.modified = static_cast<int64_t>(st.st_mtime);
    }
    return info;
}

int MakeFolders(std::u16string_view devicePath)
{
    ParsedPath parsed = ParseDevicePath(devicePath);
    if (parsed.error != ERROR_SUCCESS)
        return EINVAL;
    // One folder at a time from the top, each looked up in the one above it,
    // so that a deep path costs one lookup a level.
    Resolved holder;  // the folder the next part goes in
    internal::FolderStep step;
    for (std::u16string_view part : parsed.components) {
        internal::SyncFolders();
        auto entry = internal::FindInFolder(holder.parent.view(), part, step, true);
        holder.folder = {};
        holder.own.reset();
        if (!OpenFolderOf(holder))
            return ENOTDIR;
        std::string name = entry ? entry->name : ToUtf8(part);
        if (!entry) {
            if (int error = hostdoor::MakeFolder(holder.folder, name))
                return error;
        } else if (entry->type != internal::EntryType::Folder) {
            struct stat st;
            if (hostdoor::StatEntry(holder.folder, name, st) != 0)
                return ENOTDIR;
            if (!S_ISDIR(st.st_mode))
                return hostdoor::IsPlain(st) ? ENOTDIR : hostdoor::kNotPlain;
        }
        holder.parent.Append(name);
        if (holder.parent.overflowed())
            return ENAMETOOLONG;
    }
    return 0;
}

int PutFile(std::u16string_view devicePath, mode_t mode, const hostdoor::Filler& fill)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath);
    if (r.error != ERROR_SUCCESS)
        return ENOENT;
    if (r.root || r.isFolder)
        return EISDIR;
    if (r.exists && !r.plain)
        return hostdoor::kNotPlain;
    if (!OpenFolderOf(r))
        return ENOENT;
    return hostdoor::WriteWhole(r.folder, r.name, mode, r.exists, fill);
}

int PutFileBytes(std::u16string_view devicePath, std::string_view bytes, mode_t mode)
{
    return PutFile(devicePath, mode, [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, bytes); });
}

int GetFileBytes(std::u16string_view devicePath, std::string& bytes, size_t limit)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath, false);
    if (r.error != ERROR_SUCCESS)
        return ENOENT;
    if (r.root)
        return EISDIR;
    hostdoor::Fd fd;
    struct stat st;
    if (!OpenFolderOf(r))
        return ENOENT;
    if (int error = hostdoor::OpenFile(r.folder, r.name, O_RDONLY, fd, &st))
        return error;
    if (static_cast<uint64_t>(st.st_size) > limit)
        return EFBIG;
    bytes.clear();
    bytes.reserve(static_cast<size_t>(st.st_size));
    return hostdoor::ReadAll(fd.get(), bytes, limit);
}

int SetFileMode(std::u16string_view devicePath, mode_t mode)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath, false);
    if (r.error != ERROR_SUCCESS || r.root)
        return ENOENT;
    hostdoor::Fd fd;
    if (!OpenFolderOf(r))
        return ENOENT;
    if (int error = hostdoor::OpenFile(r.folder, r.name, O_RDONLY, fd))
        return error;
    return hostdoor::ChangeMode(fd.get(), mode);
}

int RemoveEntry(std::u16string_view devicePath)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath, false);
    if (r.error != ERROR_SUCCESS || !r.listed)
        return ENOENT;
    if (r.root)
        return EINVAL;
    if (!OpenFolderOf(r))
        return ENOENT;
    return hostdoor::RemoveTree(r.folder, r.name);
}

namespace internal {
void CloseAllHandles()
{
    std::lock_guard lock(gHandlesMutex);
    gHandles.clear();
}
}  // namespace internal

}  // namespace device

using device::Op;
using device::internal::ApiCall;

extern "C" HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE)
{
    ApiCall call(Op::CreateFileW);
    if (call.tracing()) {
        call.Arg(std::u16string_view(fileName ? fileName : u""));
        call.ArgHex(access);
        call.ArgHex(shareMode);
        call.ArgNumber(disposition);
        call.ArgHex(flagsAndAttributes);
    }
    if (call.injected())
        return call.Fail(INVALID_HANDLE_VALUE, call.injectedError());
    // The stand-in opens what exists; the module never creates a file this way.
    if (!fileName || disposition != OPEN_EXISTING || (access & ~(GENERIC_READ | GENERIC_WRITE)) != 0)
        return call.Fail(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER);

    std::lock_guard lock(device::gHandlesMutex);
    device::internal::SyncFolders();
    device::Resolved r = device::Resolve(fileName);
    DWORD error = r.error != ERROR_SUCCESS ? r.error
                  : device::NamesFileAsFolder(r, false) ? ERROR_INVALID_NAME
                  : !r.exists              ? ERROR_FILE_NOT_FOUND
                  : r.isFolder || !r.plain ? ERROR_ACCESS_DENIED
                  : (r.readOnly && (access & GENERIC_WRITE)) ? ERROR_ACCESS_DENIED
                  : device::SharingConflict(r.dev, r.ino, access, shareMode) ? ERROR_SHARING_VIOLATION
                                                                            : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return call.Fail(INVALID_HANDLE_VALUE, error);
    int flags = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    hostdoor::Fd opened;
    if (!device::OpenFolderOf(r))
        return call.Fail(INVALID_HANDLE_VALUE, ERROR_PATH_NOT_FOUND);
    if (int openError = hostdoor::OpenFile(r.folder, r.name, flags, opened))
        return call.Fail(INVALID_HANDLE_VALUE, device::HostError(openError));
    uintptr_t id = device::gNextHandle += 4;
    device::gHandles[id] = device::OpenFile{std::move(opened), r.dev, r.ino, access, shareMode};
    return call.Succeed(reinterpret_cast<HANDLE>(id));
}

extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED)
{
    ApiCall call(Op::ReadFile);
    if (call.tracing()) {
        call.ArgHex(reinterpret_cast<uintptr_t>(file));
        call.ArgNumber(bytesToRead);
    }
    if (bytesRead)
        *bytesRead = 0;
    if (call.injected() && !call.keepEffect()) {
        call.Bytes(0);
        return call.Fail(FALSE, call.injectedError());
    }

    std::lock_guard lock(device::gHandlesMutex);
    device::OpenFile* open = device::FindHandle(file);
    if (!open)
        return call.Fail(FALSE, ERROR_INVALID_HANDLE);
    if (!(open->access & GENERIC_READ))
        return call.Fail(FALSE, ERROR_ACCESS_DENIED);
    DWORD total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < bytesToRead) {
        ssize_t n = hostdoor::Read(open->fd.get(), out + total, bytesToRead - total);
        if (n < 0) {
            if (bytesRead)
                *bytesRead = total;
            call.Bytes(total);
            return call.Fail(FALSE, device::HostError(errno));
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
        // The stand-in opens regular files only, whose reads come up short
        // at the end alone: asking again would only read nothing.
        if (total < bytesToRead)
            break;
    }
    if (bytesRead)
        *bytesRead = total;
    call.Bytes(total);
    if (call.injected())
        return call.Fail(FALSE, call.injectedError());
    return call.Succeed(TRUE);
}

extern "C" DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod)
{
    ApiCall call(Op::SetFilePointer);
    if (call.tracing()) {
        call.ArgHex(reinterpret_cast<uintptr_t>(file));
        call.ArgNumber(distance);
        if (distanceHigh)
            call.ArgNumber(*distanceHigh);
        else
            call.ArgName("NULL");
        call.ArgName(moveMethod == FILE_BEGIN ? "FILE_BEGIN" : moveMethod == FILE_CURRENT ? "FILE_CURRENT" : "FILE_END");
    }
    if (call.injected())
        return call.Fail(INVALID_SET_FILE_POINTER, call.injectedError());
    std::lock_guard lock(device::gHandlesMutex);
    device::OpenFile* open = device::FindHandle(file);
    if (!open)
        return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE);
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (moveMethod > FILE_END)
        return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER);
    int64_t move = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                : static_cast<int64_t>(distance);
    // One seek: the only way it fails on an open file with a valid method
    // is a position before the start (EINVAL).
    off_t now = hostdoor::Seek(open->fd.get(), move, whence);
    if (now < 0)
        return call.Fail(INVALID_SET_FILE_POINTER, errno == EINVAL ? ERROR_NEGATIVE_SEEK : device::HostError(errno));
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(now) >> 32);
    return call.Succeed(static_cast<DWORD>(now));
}

extern "C" BOOL CloseHandle(HANDLE object)
{
    ApiCall call(Op::CloseHandle);
    if (call.tracing())
        call.ArgHex(reinterpret_cast<uintptr_t>(object));
    std::lock_guard lock(device::gHandlesMutex);
    auto found = device::gHandles.find(reinterpret_cast<uintptr_t>(object));
    if (found == device::gHandles.end())
        return call.Fail(FALSE, ERROR_INVALID_HANDLE);
    // A close that reports failure still closes, as on the device.
    device::gHandles.erase(found);
    if (call.injected())
        return call.Fail(FALSE, call.injectedError());
    return call.Succeed(TRUE);
}

extern "C" BOOL CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists)
{
    ApiCall call(Op::CopyFileW);
    if (call.tracing()) {
        call.Arg(std::u16string_view(existingFile ? existingFile : u""));
        call.Arg(std::u16string_view(newFile ? newFile : u""));
        call.ArgName(failIfExists ? "TRUE" : "FALSE");
    }
    if (call.injected())
        return call.Fail(FALSE, call.injectedError());
    if (!existingFile || !newFile)
        return call.Fail(FALSE, ERROR_INVALID_PARAMETER);

    // The copy reads its source and writes its destination as handles of
    // its own that share reading and writing with the handles already open
    // (the documented CopyFile says no more; this is how Win32 opens them).
    constexpr DWORD kCopyShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::lock_guard lock(device::gHandlesMutex);
    device::internal::SyncFolders();
    device::Resolved from = device::Resolve(existingFile, false);
    hostdoor::Fd source;
    int sourceError = 0;
    struct stat sourceStat;
    device::OpenSource(from, source, sourceError, sourceStat);
    DWORD error = from.error != ERROR_SUCCESS ? from.error
                  : device::NamesFileAsFolder(from, false) ? ERROR_INVALID_NAME
                  : !from.exists              ? ERROR_FILE_NOT_FOUND
                  : from.isFolder || !from.plain ? ERROR_ACCESS_DENIED
                  : device::SharingConflict(from.dev, from.ino, GENERIC_READ, kCopyShare)
                      ? ERROR_SHARING_VIOLATION
                      : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return call.Fail(FALSE, error);
    device::Resolved to = device::Resolve(newFile);
    error = to.error != ERROR_SUCCESS                          ? to.error
            : device::NamesFileAsFolder(to, true)              ? ERROR_INVALID_NAME
            : to.exists && (to.isFolder || !to.plain)          ? ERROR_ACCESS_DENIED
            : to.exists && to.dev == from.dev && to.ino == from.ino ? ERROR_SHARING_VIOLATION
            : to.exists && device::SharingConflict(to.dev, to.ino, GENERIC_WRITE, kCopyShare) ? ERROR_SHARING_VIOLATION
            : to.exists && failIfExists                        ? ERROR_FILE_EXISTS
            : to.exists && to.readOnly                         ? ERROR_ACCESS_DENIED
                                                               : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS && !source)
        error = device::HostError(sourceError);
    if (error == ERROR_SUCCESS)
        error = device::CopyAtomic(source.get(), sourceStat, to);
    if (error != ERROR_SUCCESS)
        return call.Fail(FALSE, error);
    return call.Succeed(TRUE);
}

extern "C" BOOL DeleteFileW(LPCWSTR fileName)
{
    ApiCall call(Op::DeleteFileW);
    if (call.tracing())
        call.Arg(std::u16string_view(fileName ? fileName : u""));
    if (call.injected())
        return call.Fail(FALSE, call.injectedError());
    if (!fileName)
        return call.Fail(FALSE, ERROR_INVALID_PARAMETER);

    std::lock_guard lock(device::gHandlesMutex);
    device::internal::SyncFolders();
    device::Resolved r = device::Resolve(fileName);
    DWORD error = r.error != ERROR_SUCCESS           ? r.error
                  : device::NamesFileAsFolder(r, false) ? ERROR_INVALID_NAME
                  : !r.exists                        ? ERROR_FILE_NOT_FOUND
                  : r.isFolder || r.readOnly || !r.plain ? ERROR_ACCESS_DENIED
                  : device::IsOpen(r.dev, r.ino)     ? ERROR_SHARING_VIOLATION
                  : !device::OpenFolderOf(r)         ? ERROR_PATH_NOT_FOUND
                                                     : device::HostError(hostdoor::RemoveFile(r.folder, r.name));
    if (error != ERROR_SUCCESS)
        return call.Fail(FALSE, error);
    return call.Succeed(TRUE);
}

extern "C" DWORD GetLastError(void)
{
    return device::internal::LastError();
}
