// faultdoor.cpp - the wrapper that fails the nth operation: every call goes
// on to the wrapped door with the handle's number, the counted ones after
// their fault is looked up.
#include "coredll/host/faultdoor.h"

namespace hostdoor {

namespace {

// The wrapped door's feed, watching the folders this door's handles hold.
class FaultFeed : public ChangeFeed {
public:
    // The wrapped door is held by reference, so it must outlive this feed.
    FaultFeed(Door& inner, std::unique_ptr<ChangeFeed> feed) : inner_(inner), feed_(std::move(feed)) {}
    // The folder handle is rebuilt to name the wrapped door. Watch numbers come back unchanged,
    // which is why Unwatch and Drain need no translation.
    int Watch(Handle folder) override { return feed_->Watch(Handle{&inner_, folder.number}); }
    void Unwatch(int watch) override { feed_->Unwatch(watch); }
    void Drain(const std::function<void(const FolderChange&)>& apply) override { feed_->Drain(apply); }

private:
    Door& inner_;
    std::unique_ptr<ChangeFeed> feed_;
};

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator added without a name; a
// value outside the enum gives "?".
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

// The count is kept, so nth is measured from the last Clear, not from here: after 5 counted
// operations, nth = 7 fails the second one from now.
void FaultDoor::Inject(const HostFault& fault)
{
    fault_ = fault;
    armed_ = true;
    fired_ = false;
}

void FaultDoor::Clear()
{
    fault_ = HostFault();
    armed_ = fired_ = false;
    count_ = 0;
    place_.clear();
}

// Counts even with no fault armed, so a clean run shows through Count how many operations there
// are to fail. With nth = 3, calls 1 and 2 return 0 and call 3 the error; call 4 returns 0 again
// unless the fault is sticky.
int FaultDoor::Faulted(HostOp op, std::string_view name)
{
    unsigned n = ++count_;
    if (!armed_ || n < fault_.nth || (n > fault_.nth && !fault_.sticky))
        return 0;
    // A sticky fault comes here again for later operations, but the place stays that of the first.
    if (!fired_)
        place_ = std::string(HostOpName(op)) + (name.empty() ? "" : " ") + std::string(name);
    fired_ = true;
    return fault_.error;
}

// On success, release keeps the local Fd from closing the handle, and out takes the same number
// under this door, so later calls come back through here. On an error out is left as it was.
int FaultDoor::Adopt(int error, Fd& inner, Fd& out)
{
    if (error == 0)
        out.reset(Handle{this, inner.release().number});
    return error;
}

int FaultDoor::OpenTop(const std::filesystem::path& folder, Fd& out)
{
    Fd inner;
    return Adopt(inner_.OpenTop(folder, inner), inner, out);
}

int FaultDoor::OpenFolder(Handle top, std::string_view path, Fd& out)
{
    Fd inner;
    return Adopt(inner_.OpenFolder(Inner(top), path, inner), inner, out);
}

int FaultDoor::StatEntry(Handle folder, const std::string& name, struct stat& st)
{
    return inner_.StatEntry(Inner(folder), name, st);
}

// Opening is not counted, whatever the flags.
int FaultDoor::OpenFile(Handle folder, const std::string& name, int flags, Fd& out, struct stat& st)
{
    Fd inner;
    return Adopt(inner_.OpenFile(Inner(folder), name, flags, inner, st), inner, out);
}

int FaultDoor::OpenSubfolder(Handle folder, const std::string& name, Fd& out)
{
    Fd inner;
    return Adopt(inner_.OpenSubfolder(Inner(folder), name, inner), inner, out);
}

int FaultDoor::MakeFolder(Handle folder, const std::string& name, mode_t mode)
{
    if (int error = Faulted(HostOp::MakeFolder, name))
        return error;
    return inner_.MakeFolder(Inner(folder), name, mode);
}

int FaultDoor::RemoveFile(Handle folder, const std::string& name)
{
    // Shares its kind with RemoveFolder, so both give a place such as "remove NAME".
    if (int error = Faulted(HostOp::Remove, name))
        return error;
    return inner_.RemoveFile(Inner(folder), name);
}

int FaultDoor::RemoveFolder(Handle folder, const std::string& name)
{
    if (int error = Faulted(HostOp::Remove, name))
        return error;
    return inner_.RemoveFolder(Inner(folder), name);
}

int FaultDoor::List(Handle folder, const ListVisitor& visit) { return inner_.List(Inner(folder), visit); }

int FaultDoor::MakeSpecial(Handle folder, const std::string& name, mode_t kind)
{
    if (int error = Faulted(HostOp::Create, name))
        return error;
    return inner_.MakeSpecial(Inner(folder), name, kind);
}

int FaultDoor::NewUnnamed(Handle folder, mode_t mode, Fd& out)
{
    // The file has no name yet, so fixed words stand in for it in the place.
    if (int error = Faulted(HostOp::Create, "a new file"))
        return error;
    Fd inner;
    return Adopt(inner_.NewUnnamed(Inner(folder), mode, inner), inner, out);
}

int FaultDoor::Publish(Handle file, Handle folder, const std::string& name, bool replace)
{
    if (int error = Faulted(HostOp::Publish, name))
        return error;
    return inner_.Publish(Inner(file), Inner(folder), name, replace);
}

int FaultDoor::CanWrite(Handle folder)
{
    // Only a question, yet it takes a number in the count like a real creation.
    if (int error = Faulted(HostOp::Create, "(whether a file can be made)"))
        return error;
    return inner_.CanWrite(Inner(folder));
}

ssize_t FaultDoor::Read(Handle file, void* buffer, size_t size) { return inner_.Read(Inner(file), buffer, size); }

ssize_t FaultDoor::ReadAt(Handle file, void* buffer, size_t size, off_t offset)
{
    return inner_.ReadAt(Inner(file), buffer, size, offset);
}

ssize_t FaultDoor::Write(Handle file, const void* buffer, size_t size)
{
    // The write goes first and is counted only if it succeeded, short ones included; a real
    // failure keeps its own errno and uses up no number.
    ssize_t n = inner_.Write(Inner(file), buffer, size);
    if (int error = n >= 0 ? Faulted(HostOp::Write, "") : 0) {
        errno = error;
        return -1;
    }
    return n;
}

int FaultDoor::CopyWithin(Handle from, Handle to, off_t size)
{
    // The whole copy counts as one write, whatever its size.
    int error = inner_.CopyWithin(Inner(from), Inner(to), size);
    return error == 0 ? Faulted(HostOp::Write, "") : error;
}

off_t FaultDoor::Seek(Handle file, off_t offset, int whence) { return inner_.Seek(Inner(file), offset, whence); }
int FaultDoor::Stat(Handle handle, struct stat& st) { return inner_.Stat(Inner(handle), st); }

int FaultDoor::ChangeMode(Handle file, mode_t mode)
{
    int error = inner_.ChangeMode(Inner(file), mode);
    return error == 0 ? Faulted(HostOp::Write, "(mode)") : error;
}

int FaultDoor::Sync(Handle file)
{
    int error = inner_.Sync(Inner(file));
    return error == 0 ? Faulted(HostOp::Write, "(sync)") : error;
}

void FaultDoor::Close(Handle handle) { inner_.Close(Inner(handle)); }

std::unique_ptr<ChangeFeed> FaultDoor::WatchChanges()
{
    // A null feed is passed on as null, never wrapped.
    std::unique_ptr<ChangeFeed> feed = inner_.WatchChanges();
    if (!feed)
        return nullptr;
    return std::make_unique<FaultFeed>(inner_, std::move(feed));
}

std::string FaultDoor::PathOf(Handle file) { return inner_.PathOf(Inner(file)); }

// Touches neither the count nor the place, whose string could allocate, which is not allowed in a
// signal handler.
bool FaultDoor::RemoveTreeInSignal(Handle folder, const char* name) noexcept
{
    return inner_.RemoveTreeInSignal(Inner(folder), name);
}

}  // namespace hostdoor
