// files.cpp - the device's file system under a host folder, and the file
// calls the module makes.
//
//   ParseDevicePath  "\Windows\InWcopy.ini" into checked components (names.cpp)
//   Resolve          components to host paths, case-insensitively through
//                    the folder index (folders.cpp): a missing folder on the
//                    way is 3, a missing last one 2
//   HostError        errno to the platform's codes, in one place
//   handles          open lists with their sharing, so a file open without
//                    the sharing asked for answers 32
//   CopyAtomic       write beside the destination, then publish it whole:
//                    link an unnamed file in, or rename over an existing one
#include "coredll/host/internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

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

bool IsFolder(const std::string& host)
{
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Resolved {
    std::string host;  // the existing entry, or where the last component would go
    bool exists = false;
    bool isFolder = false;
    bool readOnly = false;
    dev_t dev = 0;
    ino_t ino = 0;
    DWORD error = ERROR_SUCCESS;  // names.cpp's answer when the path cannot be followed
    bool listed = false;          // the folder lists the last component
    bool folderOnly = false;      // the path ends in a separator
};

// A path ending in a separator that reaches a file, or would make one.
bool NamesFileAsFolder(const Resolved& r, bool creating)
{
    return r.folderOnly && names::FolderOnlyError(r.exists, r.isFolder, creating) != ERROR_SUCCESS;
}

void Describe(Resolved& r, const struct stat& st)
{
    r.exists = true;
    r.isFolder = S_ISDIR(st.st_mode);
    r.readOnly = (st.st_mode & S_IWUSR) == 0;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
}

// describe: look the last component's attributes up as well; a caller
// that opens the file anyway leaves that to fstat.
Resolved Resolve(std::u16string_view devicePath, bool describe = true)
{
    Resolved r;
    ParsedPath parsed = ParseDevicePath(devicePath);
    if (parsed.error != ERROR_SUCCESS) {
        r.error = parsed.error;
        return r;
    }
    r.folderOnly = parsed.folderOnly;
    std::string current = gRoot.native();
    if (current.size() > 1 && current.back() == '/')
        current.pop_back();
    if (parsed.components.empty()) {
        r.host = current;
        r.exists = r.isFolder = true;
        return r;
    }
    for (size_t i = 0; i + 1 < parsed.components.size(); i++) {
        auto next = internal::FindInFolder(current, parsed.components[i]);
        if (!next) {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
        std::string folder = current + "/" + next->name;
        if (next->type == internal::EntryType::File ||
            (next->type == internal::EntryType::Unknown && !IsFolder(folder))) {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
        current = std::move(folder);
    }
    std::u16string_view last = parsed.components.back();
    auto entry = internal::FindInFolder(current, last);
    r.host = current + "/" + (entry ? entry->name : ToUtf8(last));
    r.listed = entry.has_value();
    struct stat st;
    if (r.listed && describe && ::stat(r.host.c_str(), &st) == 0)
        Describe(r, st);
    return r;
}

// A file descriptor closed with its scope.
struct FileDescriptor {
    int fd = -1;
    int error = 0;  // why it is not open
    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A copy's source, opened as it is described so that one fstat serves
// both; a source that will not open is described by stat, and its copy
// then fails as the open did.
void OpenSource(Resolved& r, FileDescriptor& source, struct stat& st)
{
    if (!r.listed)
        return;
    source.fd = ::open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd >= 0 && ::fstat(source.fd, &st) == 0) {
        Describe(r, st);
        return;
    }
    source.error = errno;
    if (source.fd >= 0)
        ::close(source.fd);
    source.fd = -1;
    if (::stat(r.host.c_str(), &st) == 0)
        Describe(r, st);
}

struct OpenFile {
    int fd = -1;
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

std::string ParentOf(const std::string& hostPath) { return hostPath.substr(0, hostPath.rfind('/')); }

// Copies size bytes from the start of from to the start of to, with the
// kernel's copy calls where it has them.
int CopyBytes(int from, int to, off_t size)
{
#if defined(__linux__)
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
#else
    char buffer[1 << 16];
    for (off_t in = 0;;) {
        ssize_t n = ::pread(from, buffer, sizeof buffer, in);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        in += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0)
                return errno;
            done += w;
        }
    }
#endif
}

#if defined(O_TMPFILE)
// Gives the unnamed file open at fd the name destination.
bool LinkIn(int fd, const std::string& destination)
{
    // Linking the descriptor itself spares resolving /proc; the kernel allows
    // it to privileged callers, and since 6.10 to the file's own opener.
    static bool byDescriptor = true;
    if (byDescriptor) {
        if (::linkat(fd, "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        byDescriptor = false;
    }
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A new destination: the copy is written into an unnamed file in the
// destination folder and linked in under its name once whole. false when
// that cannot be done here (no O_TMPFILE, no /proc, the name taken
// meanwhile); the caller then writes beside and renames.
bool CopyIntoNewFile(int from, const struct stat& source, const std::string& destination, DWORD& result)
{
    int to = ::open(ParentOf(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, source.st_mode & 07777);
    if (to < 0)
        return false;
    int error = CopyBytes(from, to, source.st_size);
    bool linked = error == 0 && LinkIn(to, destination);
    if (::close(to) != 0 && error == 0 && linked)
        error = errno;
    if (error != 0) {
        if (linked)
            ::unlink(destination.c_str());
        result = HostError(error);
        return true;
    }
    result = ERROR_SUCCESS;
    return linked;
}
#endif

// Writes beside the destination under a name of its own, then renames
// it over the destination.
DWORD CopyBesideAndRename(int from, const struct stat& source, const std::string& destination)
{
    static unsigned counter = 0;
    std::string temporary = ParentOf(destination) + "/.~" + destination.substr(destination.rfind('/') + 1) + "." +
                            std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    int to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777);
    if (to < 0)
        return HostError(errno);
    int error = CopyBytes(from, to, source.st_size);
    if (::close(to) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return HostError(error);
    }
    return ERROR_SUCCESS;
}

// Copies the open source over destination so that the destination is at
// every moment missing or the old file, or the whole new one.
DWORD CopyAtomic(int from, const struct stat& st, const std::string& destination, bool destinationExists)
{
#if defined(O_TMPFILE)
    DWORD result = ERROR_SUCCESS;
    if (!destinationExists && CopyIntoNewFile(from, st, destination, result))
        return result;
#else
    (void)destinationExists;
#endif
    return CopyBesideAndRename(from, st, destination);
}

}  // namespace

void SetRoot(const fs::path& root)
{
    gRoot = root;
    internal::ForgetFolders();
}
const fs::path& Root() { return gRoot; }

std::optional<fs::path> HostPath(std::u16string_view devicePath)
{
    internal::SyncFolders();
    Resolved r = Resolve(devicePath);
    if (r.error != ERROR_SUCCESS)
        return std::nullopt;
    return fs::path(r.host);
}

namespace internal {
void CloseAllHandles()
{
    std::lock_guard lock(gHandlesMutex);
    for (auto& [id, open] : gHandles)
        ::close(open.fd);
    gHandles.clear();
}
}  // namespace internal

}  // namespace device

using device::Op;
using device::internal::ApiCall;
using device::internal::Hex;

extern "C" HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE)
{
    ApiCall call(Op::CreateFileW);
    if (call.tracing()) {
        call.Arg(std::u16string_view(fileName ? fileName : u""));
        call.Arg(Hex(access));
        call.Arg(Hex(shareMode));
        call.Arg(std::to_string(disposition));
        call.Arg(Hex(flagsAndAttributes));
    }
    if (call.injected())
        return call.Fail(INVALID_HANDLE_VALUE, call.injectedError(), "INVALID_HANDLE_VALUE");
    // The stand-in opens what exists; the module never creates a file this way.
    if (!fileName || disposition != OPEN_EXISTING || (access & ~(GENERIC_READ | GENERIC_WRITE)) != 0)
        return call.Fail(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER, "INVALID_HANDLE_VALUE");

    std::lock_guard lock(device::gHandlesMutex);
    device::internal::SyncFolders();
    device::Resolved r = device::Resolve(fileName);
    DWORD error = r.error != ERROR_SUCCESS ? r.error
                  : device::NamesFileAsFolder(r, false) ? ERROR_INVALID_NAME
                  : !r.exists              ? ERROR_FILE_NOT_FOUND
                  : r.isFolder             ? ERROR_ACCESS_DENIED
                  : (r.readOnly && (access & GENERIC_WRITE)) ? ERROR_ACCESS_DENIED
                  : device::SharingConflict(r.dev, r.ino, access, shareMode) ? ERROR_SHARING_VIOLATION
                                                                            : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return call.Fail(INVALID_HANDLE_VALUE, error, "INVALID_HANDLE_VALUE");
    int flags = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    int fd = ::open(r.host.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return call.Fail(INVALID_HANDLE_VALUE, device::HostError(errno), "INVALID_HANDLE_VALUE");
    uintptr_t id = device::gNextHandle += 4;
    device::gHandles[id] = device::OpenFile{fd, r.dev, r.ino, access, shareMode};
    return call.Succeed(reinterpret_cast<HANDLE>(id), [&] { return Hex(id); });
}

extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED)
{
    ApiCall call(Op::ReadFile);
    if (call.tracing()) {
        call.Arg(Hex(reinterpret_cast<uintptr_t>(file)));
        call.Arg(std::to_string(bytesToRead));
    }
    if (bytesRead)
        *bytesRead = 0;
    if (call.injected() && !call.keepEffect())
        return call.Fail(FALSE, call.injectedError(), "FALSE, 0 bytes");

    std::lock_guard lock(device::gHandlesMutex);
    device::OpenFile* open = device::FindHandle(file);
    if (!open)
        return call.Fail(FALSE, ERROR_INVALID_HANDLE, "FALSE");
    if (!(open->access & GENERIC_READ))
        return call.Fail(FALSE, ERROR_ACCESS_DENIED, "FALSE");
    DWORD total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < bytesToRead) {
        ssize_t n = ::read(open->fd, out + total, bytesToRead - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (bytesRead)
                *bytesRead = total;
            return call.Fail(FALSE, device::HostError(errno), [&] { return "FALSE, " + std::to_string(total) + " bytes"; });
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
    if (call.injected())
        return call.Fail(FALSE, call.injectedError(), [&] { return "FALSE, " + std::to_string(total) + " bytes"; });
    return call.Succeed(TRUE, [&] { return "TRUE, " + std::to_string(total) + " bytes"; });
}

extern "C" DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod)
{
    ApiCall call(Op::SetFilePointer);
    if (call.tracing()) {
        call.Arg(Hex(reinterpret_cast<uintptr_t>(file)));
        call.Arg(std::to_string(distance));
        call.Arg(distanceHigh ? std::to_string(*distanceHigh) : "NULL");
        call.Arg(moveMethod == FILE_BEGIN ? "FILE_BEGIN" : moveMethod == FILE_CURRENT ? "FILE_CURRENT" : "FILE_END");
    }
    if (call.injected())
        return call.Fail(INVALID_SET_FILE_POINTER, call.injectedError(), "INVALID_SET_FILE_POINTER");
    std::lock_guard lock(device::gHandlesMutex);
    device::OpenFile* open = device::FindHandle(file);
    if (!open)
        return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE, "INVALID_SET_FILE_POINTER");
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    if (moveMethod > FILE_END)
        return call.Fail(INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, "INVALID_SET_FILE_POINTER");
    int64_t move = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                : static_cast<int64_t>(distance);
    // One seek: the only way it fails on an open file with a valid method
    // is a position before the start (EINVAL).
    off_t now = ::lseek(open->fd, move, whence);
    if (now < 0)
        return call.Fail(INVALID_SET_FILE_POINTER, errno == EINVAL ? ERROR_NEGATIVE_SEEK : device::HostError(errno),
                         "INVALID_SET_FILE_POINTER");
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(now) >> 32);
    return call.Succeed(static_cast<DWORD>(now), [&] { return std::to_string(now); });
}

extern "C" BOOL CloseHandle(HANDLE object)
{
    ApiCall call(Op::CloseHandle);
    if (call.tracing())
        call.Arg(Hex(reinterpret_cast<uintptr_t>(object)));
    std::lock_guard lock(device::gHandlesMutex);
    auto found = device::gHandles.find(reinterpret_cast<uintptr_t>(object));
    if (found == device::gHandles.end())
        return call.Fail(FALSE, ERROR_INVALID_HANDLE, "FALSE");
    // A close that reports failure still closes, as on the device.
    ::close(found->second.fd);
    device::gHandles.erase(found);
    if (call.injected())
        return call.Fail(FALSE, call.injectedError(), "FALSE");
    return call.Succeed(TRUE, "TRUE");
}

extern "C" BOOL CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists)
{
    ApiCall call(Op::CopyFileW);
    if (call.tracing()) {
        call.Arg(std::u16string_view(existingFile ? existingFile : u""));
        call.Arg(std::u16string_view(newFile ? newFile : u""));
        call.Arg(failIfExists ? "TRUE" : "FALSE");
    }
    if (call.injected())
        return call.Fail(FALSE, call.injectedError(), "FALSE");
    if (!existingFile || !newFile)
        return call.Fail(FALSE, ERROR_INVALID_PARAMETER, "FALSE");

    // The copy reads its source and writes its destination as handles of
    // its own that share reading and writing with the handles already open
    // (the documented CopyFile says no more; this is how Win32 opens them).
    constexpr DWORD kCopyShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::lock_guard lock(device::gHandlesMutex);
    device::internal::SyncFolders();
    device::Resolved from = device::Resolve(existingFile, false);
    device::FileDescriptor source;
    struct stat sourceStat;
    device::OpenSource(from, source, sourceStat);
    DWORD error = from.error != ERROR_SUCCESS ? from.error
                  : device::NamesFileAsFolder(from, false) ? ERROR_INVALID_NAME
                  : !from.exists              ? ERROR_FILE_NOT_FOUND
                  : from.isFolder             ? ERROR_ACCESS_DENIED
                  : device::SharingConflict(from.dev, from.ino, GENERIC_READ, kCopyShare)
                      ? ERROR_SHARING_VIOLATION
                      : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return call.Fail(FALSE, error, "FALSE");
    device::Resolved to = device::Resolve(newFile);
    error = to.error != ERROR_SUCCESS                          ? to.error
            : device::NamesFileAsFolder(to, true)              ? ERROR_INVALID_NAME
            : to.exists && to.isFolder                         ? ERROR_ACCESS_DENIED
            : to.exists && to.dev == from.dev && to.ino == from.ino ? ERROR_SHARING_VIOLATION
            : to.exists && device::SharingConflict(to.dev, to.ino, GENERIC_WRITE, kCopyShare) ? ERROR_SHARING_VIOLATION
            : to.exists && failIfExists                        ? ERROR_FILE_EXISTS
            : to.exists && to.readOnly                         ? ERROR_ACCESS_DENIED
                                                               : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS && source.fd < 0)
        error = device::HostError(source.error);
    if (error == ERROR_SUCCESS)
        error = device::CopyAtomic(source.fd, sourceStat, to.host, to.exists);
    if (error != ERROR_SUCCESS)
        return call.Fail(FALSE, error, "FALSE");
    return call.Succeed(TRUE, "TRUE");
}

extern "C" BOOL DeleteFileW(LPCWSTR fileName)
{
    ApiCall call(Op::DeleteFileW);
    if (call.tracing())
        call.Arg(std::u16string_view(fileName ? fileName : u""));
    if (call.injected())
        return call.Fail(FALSE, call.injectedError(), "FALSE");
    if (!fileName)
        return call.Fail(FALSE, ERROR_INVALID_PARAMETER, "FALSE");

    std::lock_guard lock(device::gHandlesMutex);
    device::internal::SyncFolders();
    device::Resolved r = device::Resolve(fileName);
    DWORD error = r.error != ERROR_SUCCESS           ? r.error
                  : device::NamesFileAsFolder(r, false) ? ERROR_INVALID_NAME
                  : !r.exists                        ? ERROR_FILE_NOT_FOUND
                  : r.isFolder || r.readOnly         ? ERROR_ACCESS_DENIED
                  : device::IsOpen(r.dev, r.ino)     ? ERROR_SHARING_VIOLATION
                  : ::unlink(r.host.c_str()) != 0    ? device::HostError(errno)
                                                     : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return call.Fail(FALSE, error, "FALSE");
    return call.Succeed(TRUE, "TRUE");
}

extern "C" DWORD GetLastError(void)
{
    return device::internal::LastError();
}
