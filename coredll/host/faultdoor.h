// faultdoor.h - a door that fails on purpose, for tests: a wrapper around
// another door (the disk or memory) that counts, in order, every operation
// that changes what the door holds, and makes the nth fail with an error of
// the host's (ENOSPC, EIO, EACCES...), once or from then on. Put where a
// door goes (SetHostFolders, Beneath::OpenIn), it tests every failure path
// of its callers without a broken disk.
//
// A failed operation has no effect, but for a write (writing, copying,
// syncing or changing the mode of a file being filled): that has done its
// work, as a real one may have, and the file is then never published.
// Handles it gives are its own, with the wrapped door's numbers.
#pragma once

#include "coredll/host/hostdoor.h"

#include <string>
#include <string_view>

namespace hostdoor {

enum class HostOp { Create, Write, Publish, MakeFolder, Remove };
std::string_view HostOpName(HostOp op);

struct HostFault {
    unsigned nth = 1;  // counted from 1
    int error = ENOSPC;
    bool sticky = false;
};

class FaultDoor : public Door {
public:
    explicit FaultDoor(Door& inner) : inner_(inner) {}

    void Inject(const HostFault& fault);
    void Clear();  // the fault, and the count
    unsigned Count() const { return count_; }
    bool Fired() const { return fired_; }
    // The operation the fault failed first and its name: "publish APP.DLL".
    const std::string& Place() const { return place_; }

    int OpenTop(const std::filesystem::path& folder, Fd& out) override;
    int OpenFolder(Handle top, std::string_view path, Fd& out) override;
    int StatEntry(Handle folder, const std::string& name, struct stat& st) override;
    int OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat& st) override;
    int OpenSubfolder(Handle folder, const std::string& name, Fd& out) override;
    int MakeFolder(Handle folder, const std::string& name, mode_t mode) override;
    int RemoveFile(Handle folder, const std::string& name) override;
    int RemoveFolder(Handle folder, const std::string& name) override;
    int List(Handle folder, const ListVisitor& visit) override;
    int MakeSpecial(Handle folder, const std::string& name, mode_t kind) override;
    int NewUnnamed(Handle folder, mode_t mode, Fd& out) override;
    int Publish(Handle file, Handle folder, const std::string& name, bool replace) override;
    int CanWrite(Handle folder) override;
    ssize_t Read(Handle file, void* buffer, size_t size) override;
    ssize_t ReadAt(Handle file, void* buffer, size_t size, off_t offset) override;
    ssize_t Write(Handle file, const void* buffer, size_t size) override;
    int CopyWithin(Handle from, Handle to, off_t size) override;
    off_t Seek(Handle file, off_t offset, int whence) override;
    int Stat(Handle handle, struct stat& st) override;
    int ChangeMode(Handle file, mode_t mode) override;
    int Sync(Handle file) override;
    void Close(Handle handle) override;
    std::unique_ptr<ChangeFeed> WatchChanges() override;
    std::string PathOf(Handle file) override;
    bool RemoveTreeInSignal(Handle folder, const char* name) noexcept override;

private:
    Handle Inner(Handle handle) const { return Handle{&inner_, handle.number}; }
    // A handle the wrapped door gave, made this door's.
    int Adopt(int error, Fd& inner, Fd& out);
    // 0, or the error the operation is to fail with.
    int Faulted(HostOp op, std::string_view name);

    Door& inner_;
    HostFault fault_;
    bool armed_ = false;
    bool fired_ = false;
    unsigned count_ = 0;
    std::string place_;
};

}  // namespace hostdoor
