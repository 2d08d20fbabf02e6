// hostdoor.h - the one door from a simulated device to the host.
//
// A device folder, its package and its registry file come from other people.
// Everything the stand-in and the tools do to the host on a device's behalf
// goes through here, so that nothing a device holds can reach outside it:
//
//   Fd          a descriptor, closed when it goes
//   Beneath     a folder opened once; paths below it are resolved beneath its
//               handle, never following a symbolic link (not even the last
//               component), never crossing to another mount, never climbing
//               out with ".."
//   entries     calls on one name of an open folder: stat, open a regular
//               file, make or remove a folder, remove a file, list
//   WriteWhole  a new file written unnamed and linked in once whole, so that
//               no reader and no killed run ever sees it torn
//
// Paths handed to Beneath are relative, '/'-separated host spellings; "" is
// the folder itself. Errors are errno values; 0 is success. Anything that is
// not a regular file or a folder (a link, a FIFO, a socket, a device node)
// is answered as an unusable entry, never opened: kNotPlain.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace hostdoor {

// The error for an entry that is neither a regular file nor a folder.
inline constexpr int kNotPlain = ELOOP;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Whether a handle lies in a folder held in memory (Beneath::OpenMemory).
bool IsMemory(int fd);
// For a folder in memory, a count that changes whenever an entry is added
// or taken away: what inotify tells of a host folder. -1 once it is removed.
long MemoryFolderVersion(int fd);

// A handle's own calls, for whichever door it came from: as read, lseek
// and fchmod (Read and Seek answer -1 with errno set), and its closing.
ssize_t Read(int fd, void* buffer, size_t size);
off_t Seek(int fd, off_t offset, int whence);
int ChangeMode(int fd, mode_t mode);
void Close(int fd);

// True for a regular file or a folder: all a device may hold.
bool IsPlain(const struct stat& st);

class Beneath {
public:
    Beneath() = default;
    // Opens folder as the user named it: a link in the user's own path is
    // the user's choice. What lies beneath is never reached through a link.
    static int Open(const std::filesystem::path& folder, Beneath& out);
    // A folder beneath an open one, by handle; a link there is refused.
    static int OpenBelow(const Beneath& parent, std::string_view path, Beneath& out);
    // A new, empty folder held in memory only (memorydoor.h): everything
    // beneath it answers as the host would, and no call reaches the host.
    static int OpenMemory(Beneath& out);

    bool IsOpen() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    dev_t dev() const { return dev_; }

    // A folder beneath this one (O_DIRECTORY, read-only).
    int OpenFolder(std::string_view path, Fd& out) const;

private:
    Fd fd_;
    dev_t dev_ = 0;
};

// ---- one entry of an open folder; name is a single component ----
int StatEntry(int folder, const std::string& name, struct stat& st);
// A regular file only: a link is refused, a FIFO never blocks the open.
// flags: O_RDONLY or O_RDWR.
int OpenFile(int folder, const std::string& name, int flags, Fd& out, struct stat* st = nullptr);
int OpenSubfolder(int folder, const std::string& name, Fd& out);
int MakeFolder(int folder, const std::string& name, mode_t mode = 0755);
int RemoveFile(int folder, const std::string& name);
// The folder and everything in it; links inside are removed, never followed.
int RemoveTree(int folder, const std::string& name);
// Each entry but "." and "..", with its type from the folder (DT_*).
int ListFolder(int folder, const std::function<void(const std::string& name, unsigned char type)>& visit);

// Every entry beneath the folder, parents before their contents, each with
// its own attributes (a link is reported as a link, never followed). visit
// answers false to stop. Folders are opened one at a time from the top, so a
// deep tree holds no more than one descriptor. Returns the first error.
struct WalkEntry {
    const std::string& path;  // beneath the top, "Windows/APP.DLL"
    int folder;               // the folder holding it, open while visited
    const std::string& name;
    const struct stat& st;
};
using Visitor = std::function<bool(const WalkEntry& entry)>;
int Walk(const Beneath& top, const Visitor& visit);

// Whether a new file can be made in folder (tried with an unnamed file
// that vanishes at once).
bool CanWrite(int folder);

// Writes a file whole: fill writes the bytes into an unnamed file made in
// folder (with mode, less the umask, as any new file), which is then linked
// in as name. With replace an existing name is
// replaced in one rename; without, an existing name fails with EEXIST.
// No predictable name is ever opened; where the host cannot make unnamed
// files the bytes go to a new name of the form TempPrefix()..., opened with
// O_CREAT | O_EXCL | O_NOFOLLOW.
using Filler = std::function<int(int fd)>;
int WriteWhole(int folder, const std::string& name, mode_t mode, bool replace, const Filler& fill);

// The temporary names this project makes, ".~setupsim-PID-N.tmp", and
// whether a name is one of them (with the process that made it).
std::string TempName();
bool IsTempName(std::string_view name, long* pid = nullptr);
// One of them whose process is gone: left by a run that was killed.
bool IsStaleTempName(std::string_view name);
// Whether what process pid made is left over: the process is gone, or it is
// this one (which looks only between its own writes).
bool IsStaleProcess(long pid);

// ---- host faults, for tests ----
// Every operation through the door that changes the host is counted, in
// order, and can be made to fail with an error of the host's (ENOSPC, EIO,
// EACCES...): the nth once, or the nth and every one after it. A failed
// write has done its work (the bytes went into the unnamed file, which is
// then never published), as a real one may have.
enum class HostOp { Create, Write, Publish, MakeFolder, Remove };
std::string_view HostOpName(HostOp op);
struct HostFault {
    unsigned nth = 1;  // counted from 1
    int error = ENOSPC;
    bool sticky = false;
};
void InjectHostFault(const HostFault& fault);
void ClearHostFaults();  // and the count
unsigned HostOpCount();
bool HostFaultFired();
// The operation the fault failed and where, for a test's message.
std::string HostFaultPlace();

// Copies size bytes from the start of from to the start of to.
int CopyBytes(int from, int to, off_t size);
// All of bytes to fd.
int WriteAll(int fd, std::string_view bytes);

}  // namespace hostdoor
