// memorydoor.h - the door's second implementation: folders and files held
// in memory, behind the same calls as the host's (hostdoor.cpp dispatches on
// the handle). A device laid down here never touches the host, so a fuzz
// target can lay one down for every input at the cost of a few allocations
// instead of a few hundred system calls.
//
// It answers as Linux answers the calls the door makes (openat beneath a
// handle, fstatat, mkdirat, unlinkat, an unnamed file linked in, read,
// lseek, fchmod): the same errno values, the same limits on a name (255
// bytes) and a path (4095), the same refusal of "..". Permissions are not
// checked, as for root. Handles are numbers from kFirstHandle up, which no
// host descriptor reaches, so a handle from here never names a host file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace hostdoor::memory {

inline constexpr int kFirstHandle = 1 << 30;

inline bool Is(int fd) { return fd >= kFirstHandle; }

// A new empty folder of its own, and a handle to it.
int NewRoot(int& out);
int Close(int fd);
int Stat(int fd, struct stat& st);

// path: '/'-separated names beneath folder, "" or "." the folder itself.
// flags: O_DIRECTORY for a folder, else O_RDONLY, O_WRONLY or O_RDWR.
int Open(int folder, std::string_view path, int flags, int& out);
int StatAt(int folder, const std::string& name, struct stat& st);
int MakeFolder(int folder, const std::string& name, mode_t mode);
// removeFolder: an empty folder only (AT_REMOVEDIR), else anything but a folder.
int Remove(int folder, const std::string& name, bool removeFolder);
int List(int folder, const std::function<void(const std::string& name, unsigned char type)>& visit);

// An unnamed file in folder, then given a name: with replace an existing
// file of that name is replaced at once, without it EEXIST.
int NewUnnamed(int folder, mode_t mode, int& out);
int Publish(int fd, int folder, const std::string& name, bool replace);
bool CanWrite(int folder);
// A count that changes whenever an entry is added to or taken from the
// folder; -1 once the folder is removed, or for a handle that is no folder.
long Version(int folder);

// As read, write, pread and lseek: -1 with errno set on failure.
ssize_t Read(int fd, void* buffer, size_t size);
ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset);
ssize_t Write(int fd, const void* buffer, size_t size);
off_t Seek(int fd, off_t offset, int whence);
int ChangeMode(int fd, mode_t mode);

}  // namespace hostdoor::memory
