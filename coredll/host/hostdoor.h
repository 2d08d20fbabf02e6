// hostdoor.h - the one door from a simulated device to the host.
//
// A device folder, its package and its registry file come from other people.
// Everything the stand-in and the tools do to the host on a device's behalf
// goes through here, so that nothing a device holds can reach outside it:
//
//   Door        a table of operations on folders and files: open beneath a
//               folder, stat, read, write, list, make and remove, publish a
//               file whole, watch folders for changes. Its implementations
//               are peers: the disk (diskdoor.cpp, the host's own file
//               system), memory (memorydoor.cpp, for fuzzing and throwaway
//               devices) and faults (faultdoor.h, a wrapper around either
//               that fails the nth operation, for tests)
//   Handle      one open folder or file: its door and the door's number for
//               it; Fd owns one and closes it through its door
//   Beneath     a folder opened once; paths below it are resolved beneath its
//               handle, never following a symbolic link (not even the last
//               component), never crossing to another mount, never climbing
//               out with ".."
//   entries     calls on one name of an open folder: stat, open a regular
//               file, make or remove a folder, remove a file, list
//   above the   what is the same for every door, written once here:
//   doors       Walk, RemoveTree, CopyTree, WriteWhole, CopyBytes, ReadAll,
//               ReadEach, WriteAll
//
// Paths handed to Beneath are relative, '/'-separated host spellings; "" is
// the folder itself. Errors are errno values; 0 is success. Anything that is
// not a regular file or a folder (a link, a FIFO, a socket, a device node)
// is answered as an unusable entry, never opened: kNotPlain. Reads and
// writes never answer EINTR: a door asks again itself.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace hostdoor {

// The error for an entry that is neither a regular file nor a folder.
inline constexpr int kNotPlain = ELOOP;

class Door;
class Fd;

// One open folder or file: the door it came from and that door's number
// for it. A value that owns nothing; Fd owns one.
struct Handle {
    Door* door = nullptr;
    int number = -1;
    explicit operator bool() const { return door != nullptr; }
};

class Fd {
public:
    Fd() = default;
    explicit Fd(Handle handle) : handle_(handle) {}
    Fd(Fd&& other) noexcept : handle_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return static_cast<bool>(handle_); }
    Handle release();
    void reset(Handle handle = {});

private:
    Handle handle_;
};

using ListVisitor = std::function<void(const std::string& name, unsigned char type)>;

// A change to a folder being watched, as inotify tells it of a host folder.
struct FolderChange {
    enum class Kind {
        Added,     // name came in: made, linked, moved in (over another, too)
        Removed,   // name went: removed, moved away
        Gone,      // the watched folder itself was removed or moved
        Overflow,  // changes were lost: nothing watched can be trusted
    };
    Kind kind = Kind::Overflow;
    int watch = -1;            // the folder, as Watch answered (not for Overflow)
    unsigned char type = 0;    // Added, Removed: DT_DIR, DT_REG or DT_UNKNOWN
    std::string_view name;     // Added, Removed
};

// Changes to the folders watched through it, told in the order they were
// made, by every caller of the door.
class ChangeFeed {
public:
    virtual ~ChangeFeed() = default;
    // A number for folder from now on; the same folder reached again answers
    // the same number. -1 where its changes cannot be told (a network mount).
    virtual int Watch(Handle folder) = 0;
    virtual void Unwatch(int watch) = 0;
    // Every change since the last call, in order.
    virtual void Drain(const std::function<void(const FolderChange&)>& apply) = 0;
};

// The table of operations. Names given to it are single components, never
// "." or ".." (checked above it); each call answers as Linux answers its
// system call (openat beneath a handle, fstatat, mkdirat, unlinkat, an
// unnamed file linked in, read, lseek, fchmod), with the same errors.
class Door {
public:
    virtual ~Door() = default;

    // A folder to start from: a host folder as the user named it (a link in
    // the user's own path is the user's choice). Memory makes a new, empty
    // folder, which names nothing on the host: folder is not looked at.
    virtual int OpenTop(const std::filesystem::path& folder, Fd& out) = 0;
    // A folder beneath top; "" is top itself. Never above top, never
    // through a link, never onto another mount.
    virtual int OpenFolder(Handle top, std::string_view path, Fd& out) = 0;

    virtual int StatEntry(Handle folder, const std::string& name, struct stat& st) = 0;
    // A regular file only, described in st: a link is refused, a FIFO
    // never blocks the open. flags: O_RDONLY or O_RDWR.
    virtual int OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat& st) = 0;
    virtual int OpenSubfolder(Handle folder, const std::string& name, Fd& out) = 0;
    virtual int MakeFolder(Handle folder, const std::string& name, mode_t mode) = 0;
    virtual int RemoveFile(Handle folder, const std::string& name) = 0;
    virtual int RemoveFolder(Handle folder, const std::string& name) = 0;  // an empty one
    // Each entry but "." and "..", with its type from the folder (DT_*).
    virtual int List(Handle folder, const ListVisitor& visit) = 0;
    // For tests: what a hostile device holds, a symbolic link (S_IFLNK, to
    // "/") or a FIFO (S_IFIFO).
    virtual int MakeSpecial(Handle folder, const std::string& name, mode_t kind) = 0;

    // A new file in folder without a name (with mode, less the umask), then
    // published whole under name: with replace an existing file of that
    // name is replaced in one step, without it EEXIST. A file closed
    // unpublished leaves nothing behind.
    virtual int NewUnnamed(Handle folder, mode_t mode, Fd& out) = 0;
    virtual int Publish(Handle file, Handle folder, const std::string& name, bool replace) = 0;
    // Whether a new file can be made in folder: 0 or the error.
    virtual int CanWrite(Handle folder) = 0;

    // As read, pread and write: -1 with errno set.
    virtual ssize_t Read(Handle file, void* buffer, size_t size) = 0;
    virtual ssize_t ReadAt(Handle file, void* buffer, size_t size, off_t offset) = 0;
    virtual ssize_t Write(Handle file, const void* buffer, size_t size) = 0;
    // size bytes from the start of from, written at to's position, without
    // passing through the caller; ENOTSUP where this door cannot.
    virtual int CopyWithin(Handle from, Handle to, off_t size) = 0;
    virtual off_t Seek(Handle file, off_t offset, int whence) = 0;  // -1 with errno set
    virtual int Stat(Handle handle, struct stat& st) = 0;
    virtual int ChangeMode(Handle file, mode_t mode) = 0;
    // The file's bytes kept where they survive a crash.
    virtual int Sync(Handle file) = 0;
    virtual void Close(Handle handle) = 0;

    // Changes to folders: nullptr where this door cannot tell them.
    virtual std::unique_ptr<ChangeFeed> WatchChanges() = 0;
    // A path naming the open file, for a reader that takes only paths; ""
    // where there is none.
    virtual std::string PathOf(Handle file) = 0;
    // For a signal handler: name in folder removed with all it holds by
    // async-signal-safe calls alone. false where this door cannot.
    virtual bool RemoveTreeInSignal(Handle folder, const char* name) noexcept = 0;
};

// The host's own file system: paths beneath a handle with openat2.
Door& Disk();
// Folders and files held in memory only: everything beneath answers as the
// host would, and no call reaches the host.
Door& Memory();
// The door Beneath::Open opens host folders through: the disk, unless a
// test put a wrapper around it (nullptr puts the disk back).
Door& HostFolders();
void SetHostFolders(Door* door);

// True for a regular file or a folder: all a device may hold.
bool IsPlain(const struct stat& st);

class Beneath {
public:
    Beneath() = default;
    // Opens folder as the user named it (through HostFolders()). What lies
    // beneath is never reached through a link.
    static int Open(const std::filesystem::path& folder, Beneath& out);
    static int OpenIn(Door& door, const std::filesystem::path& folder, Beneath& out);
    // A folder beneath an open one, by handle, through the same door; a link
    // there is refused.
    static int OpenBelow(const Beneath& parent, std::string_view path, Beneath& out);
    // A new, empty folder held in memory only.
    static int OpenMemory(Beneath& out);

    bool IsOpen() const { return static_cast<bool>(fd_); }
    Handle fd() const { return fd_.get(); }

    // A folder beneath this one (read-only).
    int OpenFolder(std::string_view path, Fd& out) const;

private:
    Fd fd_;
};

// ---- a handle's own calls, for whichever door it came from ----
// Read and Seek answer -1 with errno set.
ssize_t Read(Handle file, void* buffer, size_t size);
off_t Seek(Handle file, off_t offset, int whence);
int ChangeMode(Handle file, mode_t mode);
int Sync(Handle file);
// A path that reads the open file, for a reader that takes only paths; ""
// where the door has none.
std::string PathOf(Handle file);
// Changes to the folders of handle's door; nullptr where it cannot tell them.
std::unique_ptr<ChangeFeed> WatchChanges(Handle handle);
// For a signal handler (see Door::RemoveTreeInSignal).
bool RemoveTreeInSignal(Handle folder, const char* name) noexcept;

// Every byte from the file's position on: appended to bytes (EFBIG past
// limit bytes in all), or handed to chunk piece by piece.
int ReadAll(Handle file, std::string& bytes, size_t limit = SIZE_MAX);
int ReadEach(Handle file, const std::function<void(std::string_view chunk)>& chunk);
// All of bytes to file.
int WriteAll(Handle file, std::string_view bytes);
// Copies size bytes from the start of from to to, which may be of another door.
int CopyBytes(Handle from, Handle to, off_t size);

// ---- one entry of an open folder; name is a single component ----
int StatEntry(Handle folder, const std::string& name, struct stat& st);
// A regular file only: a link is refused, a FIFO never blocks the open.
// flags: O_RDONLY or O_RDWR.
int OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat* st = nullptr);
int OpenSubfolder(Handle folder, const std::string& name, Fd& out);
int MakeFolder(Handle folder, const std::string& name, mode_t mode = 0755);
int RemoveFile(Handle folder, const std::string& name);
// The folder and everything in it; links inside are removed, never
// followed. As much as can go goes; the first error is the answer. Holds
// two handles at most however deep the tree.
int RemoveTree(Handle folder, const std::string& name);
// Each entry but "." and "..", with its type from the folder (DT_*).
int ListFolder(Handle folder, const ListVisitor& visit);
// For tests (see Door::MakeSpecial).
int MakeSpecial(Handle folder, const std::string& name, mode_t kind);

// Every entry beneath the folder, parents before their contents, each with
// its own attributes (a link is reported as a link, never followed). visit
// answers false to stop. Folders are opened one at a time from the top, so a
// deep tree holds no more than one handle. Returns the first error.
struct WalkEntry {
    const std::string& path;  // beneath the top, "Windows/APP.DLL"
    Handle folder;            // the folder holding it, open while visited
    const std::string& name;
    const struct stat& st;
};
using Visitor = std::function<bool(const WalkEntry& entry)>;
int Walk(const Beneath& top, const Visitor& visit);

// Every folder and file of from made again in to, which may be of another
// door: modes kept, temporary names (TempName) left out; anything but a
// folder or a regular file stops the copy with kNotPlain.
int CopyTree(const Beneath& from, const Beneath& to);

// Whether a new file can be made in folder (false with errno set).
bool CanWrite(Handle folder);

// Writes a file whole: fill writes the bytes into a new file made in folder
// without a name (with mode, less the umask, as any new file), which is then
// published as name. With replace an existing name is replaced in one step;
// without, an existing name fails with EEXIST. A fill that fails publishes
// nothing. No predictable name is ever opened; where the host cannot make
// unnamed files the disk door uses a new name of the form TempName(),
// opened with O_CREAT | O_EXCL | O_NOFOLLOW.
using Filler = std::function<int(Handle file)>;
int WriteWhole(Handle folder, const std::string& name, mode_t mode, bool replace, const Filler& fill);

// The temporary names this project makes, ".~setupsim-PID-N.tmp", and
// whether a name is one of them (with the process that made it).
std::string TempName();
bool IsTempName(std::string_view name, long* pid = nullptr);
// One of them whose process is gone: left by a run that was killed.
bool IsStaleTempName(std::string_view name);
// Whether what process pid made is left over: the process is gone, or it is
// this one (which looks only between its own writes).
bool IsStaleProcess(long pid);

}  // namespace hostdoor
