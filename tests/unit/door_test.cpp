// door_test.cpp - the door's table: one list of steps with the answer each
// must give, run on every door (the disk, in a temporary folder; memory;
// and a fault door around each, with no fault armed), as the conformance
// tables hold the stand-in and Wine to one answer. The steps carry state
// from one to the next, as a device does. The fault door's own rows then
// fail the nth operation, once and from then on, on both doors.
//
// The fuzz targets trust the device in memory to be the device on disk,
// and the fault table trusts the wrapper to change nothing but the fault.
#include "coredll/host/faultdoor.h"
#include "coredll/host/hostdoor.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using hostdoor::Beneath;
using hostdoor::Fd;
using hostdoor::Handle;

namespace {

// The symbolic name keeps the expected answers readable and independent of the locale: 2 reads
// "ENOENT". glibc gives null for a number it does not know, so error must be 0 or a real errno
// value.
std::string Answer(int error) { return error == 0 ? "ok" : std::string(strerrorname_np(error)); }

// The parts in order: a braced list is evaluated from left to right, where
// the operands of + are not.
std::string Cat(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += part;
    return out;
}

// The folder at path, then what step does with its handle.
std::string In(const Beneath& root, const std::string& path, const std::function<std::string(Handle)>& step)
{
    // The prefix tells a folder that could not be reached from a step that failed inside it: "open
    // folder: ENOENT" against plain "ENOENT". The handle is lent to step for the length of the
    // call, so step must not keep it.
    Fd folder;
    if (int error = root.OpenFolder(path, folder))
        return "open folder: " + Answer(error);
    return step(folder.get());
}

// An error returned by fill comes back as the answer of the whole write, which is how the half-way
// steps in the table choose EIO or ENOSPC. With replace false, a name already there answers EEXIST
// and keeps its bytes.
std::string PutWith(const Beneath& root, const std::string& folder, const std::string& name, bool replace,
                    const hostdoor::Filler& fill)
{
    return In(root, folder, [&](Handle fd) { return Answer(hostdoor::WriteWhole(fd, name, 0644, replace, fill)); });
}

std::string Put(const Beneath& root, const std::string& folder, const std::string& name, const std::string& bytes,
                bool replace)
{
    return PutWith(root, folder, name, replace, [&](Handle file) { return hostdoor::WriteAll(file, bytes); });
}

// The bytes are put in quotes so that they cannot be taken for an error: a file holding EIO
// answers "\"EIO\"", and an empty one a pair of quotes.
std::string Get(const Beneath& root, const std::string& folder, const std::string& name)
{
    return In(root, folder, [&](Handle fd) {
        Fd file;
        if (int error = hostdoor::OpenFile(fd, name, O_RDONLY, file))
            return Answer(error);
        std::string bytes;
        if (int error = hostdoor::ReadAll(file.get(), bytes))
            return Answer(error);
        return "\"" + bytes + "\"";
    });
}

std::string Stat(const Beneath& root, const std::string& folder, const std::string& name)
{
    return In(root, folder, [&](Handle fd) {
        struct stat st;
        if (int error = hostdoor::StatEntry(fd, name, st))
            return Answer(error);
        if (S_ISDIR(st.st_mode))
            return std::string("folder");
        if (S_ISLNK(st.st_mode))
            return std::string("link");
        if (S_ISFIFO(st.st_mode))
            return std::string("FIFO");
        // Only the permission bits are kept, so three octal digits and the null fit. The size and
        // mode both depend on earlier steps: "longer bytes" written with 0644 gives "file 12
        // bytes, mode 644".
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
        return "file " + std::to_string(st.st_size) + " bytes, mode " + mode;
    });
}

// Names sorted, a folder with '/', a link with '@', a FIFO with '|'.
std::string List(const Beneath& root, const std::string& folder)
{
    return In(root, folder, [&](Handle fd) {
        std::vector<std::string> names;
        int error = hostdoor::ListFolder(fd, [&](const std::string& name, unsigned char type) {
            names.push_back(name + (type == DT_DIR ? "/" : type == DT_LNK ? "@" : type == DT_FIFO ? "|" : ""));
        });
        if (error)
            return Answer(error);
        // A folder lists its entries in no promised order, so they are sorted to give every door
        // one expected string. Each name is followed by a space, hence "B/ F.DLL " with a space at
        // the end and "" for an empty folder.
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& name : names)
            out += name + " ";
        return out;
    });
}

std::string Make(const Beneath& root, const std::string& folder, const std::string& name)
{
    return In(root, folder, [&](Handle fd) { return Answer(hostdoor::MakeFolder(fd, name)); });
}

// A file looked at, then swapped for a link or a FIFO before it is opened,
// as another program could: the open answers as for anything not plain.
std::string SwappedBeforeTheOpen(const Beneath& root, const std::string& name, mode_t kind)
{
    // One folder handle serves the removal, the special file and both opens, so the swap happens
    // under a folder already held. The opens ask for reading and for reading and writing, and the
    // table wants ELOOP from both; an ordinary read-only open of a FIFO without a writer would
    // wait instead.
    return Cat({Put(root, "A", name, "x", false), ", ", Stat(root, "A", name), ", ", In(root, "A", [&](Handle fd) {
                    Fd file;
                    return Cat({Answer(hostdoor::RemoveFile(fd, name)), " ", Answer(hostdoor::MakeSpecial(fd, name, kind)),
                                ", open ", Answer(hostdoor::OpenFile(fd, name, O_RDONLY, file)), ", open to write ",
                                Answer(hostdoor::OpenFile(fd, name, O_RDWR, file))});
                })});
}

// A tree of depth folders named D, one in another, with a file at the
// bottom: walked, copied and removed. Made and taken apart one level at a
// time, so that only the door's own work can hold many handles.
std::string DeepTree(const Beneath& root, int depth)
{
    // Empty while all goes well, so it also serves as the loop's stop: the first error ends the
    // descent, skips the file at the bottom and is shown in the answer.
    std::string made;
    {
        Fd at;
        root.OpenFolder("", at);
        for (int level = 0; level < depth && made.empty(); level++) {
            Fd below;
            if (int error = hostdoor::MakeFolder(at.get(), "D"))
                made = "make: " + Answer(error);
            else if (int openError = hostdoor::OpenSubfolder(at.get(), "D", below))
                made = "open: " + Answer(openError);
            at = std::move(below);
        }
        // The fill writes nothing and returns 0, which makes F an empty file.
        if (made.empty())
            made = Answer(hostdoor::WriteWhole(at.get(), "F", 0644, false, [](Handle) { return 0; }));
    }
    // The top itself is not counted, only what lies below it. From the root that is all 1100
    // folders named D. The copy puts the contents of the first D into C, so counting below C gives
    // 1099 folders and the same single file.
    auto count = [](const Beneath& top) {
        int folders = 0, files = 0;
        int error = hostdoor::Walk(top, [&](const hostdoor::WalkEntry& entry) {
            (S_ISDIR(entry.st.st_mode) ? folders : files)++;
            return true;
        });
        return error ? Answer(error) : std::to_string(folders) + " folders, " + std::to_string(files) + " file";
    };
    // Counted before C is made, or C would be one folder too many.
    std::string walked = count(root);
    std::string copied = Make(root, "", "C");
    Beneath from, to;
    int error = Beneath::OpenBelow(root, "D", from);
    if (error == 0)
        error = Beneath::OpenBelow(root, "C", to);
    // An error from opening either side takes the place of the copy's own answer, and CopyTree is
    // not called with a tree that did not open.
    copied += " " + Answer(error == 0 ? hostdoor::CopyTree(from, to) : error);
    if (error == 0)
        copied += " (" + count(to) + ")";
    // D and C are removed one after the other and answered separately, so a failure on one does
    // not hide the other. The listing in the returned text must then be empty.
    std::string removed = In(root, "", [](Handle fd) {
        return Cat({Answer(hostdoor::RemoveTree(fd, "D")), " ", Answer(hostdoor::RemoveTree(fd, "C"))});
    });
    return "made " + made + "; walked " + walked + "; copied " + copied + "; removed " + removed + "; left \"" +
           List(root, "") + "\"";
}

struct Step {
    const char* what;
    // Gets the top folder of the door under test and returns everything the step observed as one
    // string, which must equal answer exactly, spaces included.
    std::function<std::string(const Beneath&)> run;
    std::string answer;
};

// One character more than the 255 bytes Linux allows in a name.
const std::string kLongName(256, 'n');
// Must stay above kHandles. At 1100 levels against 1024 handles, work that keeps one handle open
// per level runs out before it reaches the bottom; with a smaller depth it would pass unnoticed.
constexpr int kDepth = 1100;      // deeper than the handles a process may hold (below)
constexpr rlim_t kHandles = 1024;

// A run needs an empty top, since the first step expects A to be missing. Later answers spell out
// what earlier steps left: "B/ S.DLL " after a failed fill holds only because F.DLL was removed
// and S.DLL written before it. Adding, moving or dropping a step means checking the answers that
// follow.
const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = {
        {"a missing folder", [](const Beneath& r) { return List(r, "A"); }, "open folder: ENOENT"},
        {"a folder made", [](const Beneath& r) { return Make(r, "", "A"); }, "ok"},
        {"made again", [](const Beneath& r) { return Make(r, "", "A"); }, "EEXIST"},
        {"a name too long", [](const Beneath& r) { return Make(r, "A", kLongName); }, "ENAMETOOLONG"},
        {"a path too long", [](const Beneath& r) {
             std::string path;
             // The path grows by two characters up to 4100, over the 4096 of Linux's PATH_MAX,
             // though each name in it is short. There is no A inside A at this point, so a door
             // that walked the path before checking its length would answer ENOENT.
             while (path.size() < 4100)
                 path += "A/";
             return List(r, path);
         }, "open folder: ENAMETOOLONG"},
        {"\".\" as a name", [](const Beneath& r) { return Make(r, "", "."); }, "EINVAL"},
        {"a file written", [](const Beneath& r) { return Put(r, "A", "F.DLL", "first", false); }, "ok"},
        {"written again without replacing", [](const Beneath& r) { return Put(r, "A", "F.DLL", "second", false); }, "EEXIST"},
        {"its bytes", [](const Beneath& r) { return Get(r, "A", "F.DLL"); }, "\"first\""},
        {"replaced", [](const Beneath& r) { return Put(r, "A", "F.DLL", "longer bytes", true); }, "ok"},
        {"its bytes now", [](const Beneath& r) { return Get(r, "A", "F.DLL"); }, "\"longer bytes\""},
        {"its entry", [](const Beneath& r) { return Stat(r, "A", "F.DLL"); }, "file 12 bytes, mode 644"},
        {"a folder below", [](const Beneath& r) { return Make(r, "A", "B"); }, "ok"},
        {"a file over a folder", [](const Beneath& r) { return Put(r, "A", "B", "x", true); }, "EISDIR"},
        {"a folder opened as a file", [](const Beneath& r) { return Get(r, "A", "B"); }, "EISDIR"},
        {"a file opened as a folder", [](const Beneath& r) { return List(r, "A/F.DLL"); }, "open folder: ELOOP"},
        {"a file on the way", [](const Beneath& r) { return List(r, "A/F.DLL/C"); }, "open folder: ELOOP"},
        {"a file as a subfolder", [](const Beneath& r) {
             // OpenSubfolder takes a single name under an open handle, where the steps above pass
             // a path from the top. Both must give ELOOP for a plain file, the same answer as for
             // a link.
             return In(r, "A", [](Handle fd) {
                 Fd sub;
                 return Answer(hostdoor::OpenSubfolder(fd, "F.DLL", sub));
             });
         }, "ELOOP"},
        {"'..' above the top", [](const Beneath& r) { return List(r, "../A"); }, "open folder: EXDEV"},
        {"'..' above the top from below it", [](const Beneath& r) { return List(r, "A/../.."); }, "open folder: EXDEV"},
        {"'..' above a folder opened below", [](const Beneath& r) {
             // The top of below is A, not the root. "B/../../A" goes down to B, back to A and then
             // one level higher, which is refused even though the root does have an A there.
             Beneath below;
             if (int error = Beneath::OpenBelow(r, "A", below))
                 return Answer(error);
             return List(below, "B/../../A");
         }, "open folder: EXDEV"},
        {"the listing", [](const Beneath& r) { return List(r, "A"); }, "B/ F.DLL "},
        {"the top's listing", [](const Beneath& r) { return List(r, ""); }, "A/ "},
        {"a folder removed as a file", [](const Beneath& r) {
             return In(r, "A", [](Handle fd) { return Answer(hostdoor::RemoveFile(fd, "B")); });
         }, "EISDIR"},
        {"a missing file removed", [](const Beneath& r) {
             return In(r, "A", [](Handle fd) { return Answer(hostdoor::RemoveFile(fd, "NONE")); });
         }, "ENOENT"},
        {"the mode changed", [](const Beneath& r) {
             return In(r, "A", [&](Handle fd) {
                 Fd file;
                 if (int error = hostdoor::OpenFile(fd, "F.DLL", O_RDONLY, file))
                     return Answer(error);
                 // The mode is changed through the file's handle and looked at by name, in that
                 // order, so the answer shows that the change reached the entry.
                 return Cat({Answer(hostdoor::ChangeMode(file.get(), 0444)), ", ", Stat(r, "A", "F.DLL")});
             });
         }, "ok, file 12 bytes, mode 444"},
        {"a removed file read through its open handle", [](const Beneath& r) {
             // F.DLL has mode 444 by now. On a Unix host the folder's permissions decide on a
             // removal, not the file's, so the removal must still succeed, in memory as well.
             return In(r, "A", [](Handle fd) {
                 Fd file;
                 if (int error = hostdoor::OpenFile(fd, "F.DLL", O_RDONLY, file))
                     return Answer(error);
                 std::string removed = Answer(hostdoor::RemoveFile(fd, "F.DLL"));
                 char bytes[32] = {};
                 ssize_t n = hostdoor::Read(file.get(), bytes, sizeof bytes);
                 // Read gives -1 on failure, which must not be used as a length; the text is then
                 // empty and the number tells what happened.
                 return removed + ", read " + std::to_string(n) + " \"" + std::string(bytes, n > 0 ? n : 0) + "\"";
             });
         }, "ok, read 12 \"longer bytes\""},
        {"seeking", [](const Beneath& r) {
             // Written in a statement of its own, so that the file is there before the folder is
             // opened to read it.
             std::string made = Put(r, "A", "S.DLL", "0123456789", false);
             return made + In(r, "A", [](Handle fd) {
                        Fd file;
                        hostdoor::OpenFile(fd, "S.DLL", O_RDONLY, file);
                        char bytes[4] = {};
                        // Each call depends on the position the one before it left, so each has
                        // its own statement. From 7 in a file of 10 bytes only 3 are left for a
                        // buffer of 4. Seeking 5 past the end is allowed and gives 15, where a
                        // read returns 0. A position of -1 is refused.
                        std::string out;
                        out += " at " + std::to_string(hostdoor::Seek(file.get(), 7, SEEK_SET));
                        out += " read " + std::to_string(hostdoor::Read(file.get(), bytes, sizeof bytes));
                        out += " end " + std::to_string(hostdoor::Seek(file.get(), 0, SEEK_END));
                        out += " past " + std::to_string(hostdoor::Seek(file.get(), 5, SEEK_END));
                        out += " read " + std::to_string(hostdoor::Read(file.get(), bytes, sizeof bytes));
                        out += " before " + std::to_string(hostdoor::Seek(file.get(), -1, SEEK_SET));
                        return out;
                    });
         }, "ok at 7 read 3 end 10 past 15 read 0 before -1"},
        {"a new file whose fill fails half-way", [](const Beneath& r) {
             // Four bytes are already written when the fill gives up. The look must find no H.DLL
             // and the listing no temporary file under another name.
             return Cat({PutWith(r, "A", "H.DLL", false,
                                 [](Handle file) {
                                     // An error from the write itself comes first, so it is not
                                     // hidden behind the EIO made up here.
                                     int error = hostdoor::WriteAll(file, "half");
                                     return error != 0 ? error : EIO;
                                 }),
                         ", ", Stat(r, "A", "H.DLL"), ", left \"", List(r, "A"), "\""});
         }, "EIO, ENOENT, left \"B/ S.DLL \""},
        {"a replacement whose fill fails half-way", [](const Beneath& r) {
             // The same failure with an old file in place: S.DLL must keep its ten digits, not
             // "half" nor a mixture of the two.
             return Cat({PutWith(r, "A", "S.DLL", true,
                                 [](Handle file) {
                                     int error = hostdoor::WriteAll(file, "half");
                                     return error != 0 ? error : ENOSPC;
                                 }),
                         ", ", Get(r, "A", "S.DLL"), ", left \"", List(r, "A"), "\""});
         }, "ENOSPC, \"0123456789\", left \"B/ S.DLL \""},
        {"a file swapped for a link between the look and the open",
         [](const Beneath& r) { return SwappedBeforeTheOpen(r, "L.DLL", S_IFLNK); },
         "ok, file 1 bytes, mode 644, ok ok, open ELOOP, open to write ELOOP"},
        {"a file swapped for a FIFO between the look and the open",
         [](const Beneath& r) { return SwappedBeforeTheOpen(r, "P.DLL", S_IFIFO); },
         "ok, file 1 bytes, mode 644, ok ok, open ELOOP, open to write ELOOP"},
        {"links and FIFOs as they are listed and looked at", [](const Beneath& r) {
             return Cat({List(r, "A"), ", ", Stat(r, "A", "L.DLL"), ", ", Stat(r, "A", "P.DLL")});
         }, "B/ L.DLL@ P.DLL| S.DLL , link, FIFO"},
        {"a link opened as a folder", [](const Beneath& r) { return List(r, "A/L.DLL"); }, "open folder: ELOOP"},
        {"a link on the way", [](const Beneath& r) { return List(r, "A/L.DLL/etc"); }, "open folder: ELOOP"},
        {"a FIFO opened as a folder", [](const Beneath& r) { return List(r, "A/P.DLL"); }, "open folder: ELOOP"},
        {"a link or a FIFO written over", [](const Beneath& r) {
             // The new file takes over the name instead of being written through the link or into
             // the FIFO. The reads prove it, as both would answer ELOOP if the old entries were
             // still there.
             return Cat({Put(r, "A", "L.DLL", "over", true), " ", Put(r, "A", "P.DLL", "over", true), ", ",
                         Get(r, "A", "L.DLL"), " ", Get(r, "A", "P.DLL")});
         }, "ok ok, \"over\" \"over\""},
        {"a link in a tree removed, never followed", [](const Beneath& r) {
             // A holds a folder, a link and plain files when it is removed. The link is made
             // first, since it has to be in the tree by the time RemoveTree gets there.
             return Cat({In(r, "A", [](Handle fd) { return Answer(hostdoor::MakeSpecial(fd, "UP", S_IFLNK)); }), " ",
                         In(r, "", [](Handle fd) { return Answer(hostdoor::RemoveTree(fd, "A")); })});
         }, "ok ok"},
        {"the top after", [](const Beneath& r) { return List(r, ""); }, ""},
        {"written where nothing can be", [](const Beneath& r) { return Put(r, "A", "X", "x", false); }, "open folder: ENOENT"},
        {"a tree deeper than the handles a process may hold", [](const Beneath& r) { return DeepTree(r, kDepth); },
         "made ok; walked 1100 folders, 1 file; copied ok ok (1099 folders, 1 file); removed ok ok; left \"\""},
    };
    return steps;
}

// A temporary folder on the host, gone with the object.
struct HostFolder : testsupport::ScratchFolder {
    HostFolder() : ScratchFolder("door") {}
};

// The conditions every door meets the table under: the usual umask, and
// no more handles open at once than a process commonly may.
class DoorTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table expects mode 644 from files made with 0644. Under a stricter mask such as 077
        // the disk would give 600.
        oldMask_ = ::umask(022);
        ::getrlimit(RLIMIT_NOFILE, &oldLimit_);
        struct rlimit lower = oldLimit_;
        // Only the soft limit is lowered, and never raised above what the process already had. The
        // hard limit stays as it was, so TearDown can put the old value back without privileges.
        lower.rlim_cur = std::min(oldLimit_.rlim_cur, kHandles);
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    void TearDown() override
    {
        ::setrlimit(RLIMIT_NOFILE, &oldLimit_);
        ::umask(oldMask_);
    }

    // A failed ASSERT leaves only this method, so a door that does not open is reported and the
    // others still run. A wrong answer does not stop the table, but later steps may then fail
    // merely because the state differs; the first failure is the one to read.
    void RunOn(hostdoor::Door& door, const std::string& name, const fs::path& folder)
    {
        Beneath root;
        ASSERT_EQ(Beneath::OpenIn(door, folder, root), 0) << name;
        for (const Step& step : Steps())
            EXPECT_EQ(step.run(root), step.answer) << name << ": " << step.what;
    }

    mode_t oldMask_ = 0;
    struct rlimit oldLimit_ {};
};

TEST_F(DoorTable, EveryStepAnswersTheSameOnEveryDoor)
{
    // Two folders, so that whatever the first run leaves behind cannot change the answers of the
    // wrapped disk.
    HostFolder disk, wrapped;
    RunOn(hostdoor::Disk(), "the disk", disk.path());
    RunOn(hostdoor::Memory(), "memory", "");
    hostdoor::FaultDoor aroundDisk(hostdoor::Disk()), aroundMemory(hostdoor::Memory());
    RunOn(aroundDisk, "a fault door around the disk", wrapped.path());
    RunOn(aroundMemory, "a fault door around memory", "");
}

// ---- the fault door ----

struct FaultRow {
    const char* what;
    // Holds the number of the operation to fail, counted from 1, the error it gives, and whether
    // the operations after it fail too.
    hostdoor::HostFault fault;
    std::function<std::string(const Beneath&)> run;
    std::string answer;
    std::string place;  // the operation the fault failed
};

// Each folder made is one counted operation, while opening and listing are not. With {2, ENOSPC,
// true}, A is made, B and C fail, and the listing at the end still works although the fault stays
// on.
std::string ThreeFolders(const Beneath& r)
{
    return Cat({Make(r, "", "A"), " ", Make(r, "", "B"), " ", Make(r, "", "C"), ", left \"", List(r, ""), "\""});
}

// The numbers count the operations of each row. A whole write takes three: the new file is
// created, written and published. A door that needs more or fewer of them shifts every number that
// comes after a write.
const FaultRow kFaultRows[] = {
    {"the second operation, once", {2, EIO, false}, ThreeFolders, "ok EIO ok, left \"A/ C/ \"", "make folder B"},
    {"the second operation, from then on", {2, ENOSPC, true}, ThreeFolders, "ok ENOSPC ENOSPC, left \"A/ \"",
     "make folder B"},
    {"a new file that cannot be made", {1, EACCES, false},
     [](const Beneath& r) { return Cat({Put(r, "", "F", "bytes", false), ", left \"", List(r, ""), "\""}); },
     "EACCES, left \"\"", "create a new file"},
    {"a write: its bytes are never published", {2, ENOSPC, false},
     [](const Beneath& r) { return Cat({Put(r, "", "F", "bytes", false), ", left \"", List(r, ""), "\""}); },
     "ENOSPC, left \"\"", "write"},
    {"a publication", {3, EIO, false},
     [](const Beneath& r) { return Cat({Put(r, "", "F", "bytes", false), ", left \"", List(r, ""), "\""}); },
     "EIO, left \"\"", "publish F"},
    {"a replacement's publication: the old file stays", {6, EIO, false},
     [](const Beneath& r) {
         // The first write takes operations 1 to 3 and the second 4 to 6, so 6 is the second
         // publication.
         return Cat({Put(r, "", "F", "old", false), " ", Put(r, "", "F", "new", true), ", ", Get(r, "", "F")});
     },
     "ok EIO, \"old\"", "publish F"},
    {"a removal in a tree: what can go goes", {6, EACCES, false},
     [](const Beneath& r) {
         // T is operation 1, the file named 1 takes 2 to 4 and S is 5, so the first removal is
         // number 6 and fails on the file. S still goes, while T has to stay because it is not
         // empty.
         return Cat({Make(r, "", "T"), " ", Put(r, "T", "1", "x", false), " ", Make(r, "T", "S"), ", ",
                     In(r, "", [](Handle fd) { return Answer(hostdoor::RemoveTree(fd, "T")); }), ", left \"",
                     List(r, "T"), "\""});
     },
     "ok ok ok, EACCES, left \"1 \"", "remove 1"},
};

TEST(FaultDoor, FailsTheNthOperationOnceOrFromThenOn)
{
    HostFolder disk;
    for (hostdoor::Door* inner : {&hostdoor::Disk(), &hostdoor::Memory()}) {
        std::string name = inner == &hostdoor::Disk() ? "around the disk" : "around memory";
        for (const FaultRow& row : kFaultRows) {
            // A new fault door for each row, so neither the count nor a fault that has fired
            // carries over to the next.
            hostdoor::FaultDoor faults(*inner);
            HostFolder folder;
            Beneath root;
            ASSERT_EQ(Beneath::OpenIn(faults, folder.path(), root), 0);
            // Armed only after the root is open, so that opening it cannot be the operation that
            // fails.
            faults.Inject(row.fault);
            EXPECT_EQ(row.run(root), row.answer) << name << ": " << row.what;
            EXPECT_TRUE(faults.Fired()) << name << ": " << row.what;
            // The answer alone can be right for the wrong reason: a write failing with ENOSPC and
            // one failing at publication with ENOSPC would read the same. The place shows that the
            // number still hits the intended operation.
            EXPECT_EQ(faults.Place(), row.place) << name << ": " << row.what;
        }
    }
}

// What a signal handler removes (a dry run's copy on SIGINT): a host tree
// deeper than the handles a process may hold, every file and folder of it.
TEST_F(DoorTable, TheSignalSafeRemovalTakesADeepTree)
{
    HostFolder folder;
    // The tree hangs one level below the scratch folder because the removal takes the parent's
    // handle and a name.
    fs::create_directories(folder.path() / "top");
    Beneath top;
    ASSERT_EQ(Beneath::OpenIn(hostdoor::Disk(), folder.path() / "top", top), 0);
    {
        // Lives in its own block, so the handle to the deepest folder is gone before the removal
        // starts.
        Fd at;
        ASSERT_EQ(top.OpenFolder("", at), 0);
        for (int level = 0; level < kDepth; level++) {
            Fd below;
            // Every level gets both a folder and an empty file, unlike the single file of
            // DeepTree, so the removal has to deal with both kinds 1100 times.
            ASSERT_EQ(hostdoor::MakeFolder(at.get(), "D"), 0);
            ASSERT_EQ(hostdoor::WriteWhole(at.get(), "F", 0644, false, [](Handle) { return 0; }), 0);
            ASSERT_EQ(hostdoor::OpenSubfolder(at.get(), "D", below), 0);
            at = std::move(below);
        }
    }
    Beneath parent;
    ASSERT_EQ(Beneath::OpenIn(hostdoor::Disk(), folder.path(), parent), 0);
    EXPECT_TRUE(hostdoor::RemoveTreeInSignal(parent.fd(), "top"));
    EXPECT_FALSE(fs::exists(folder.path() / "top"));
}

// A handle from memory never reaches the host: the host's own calls refuse it.
TEST(MemoryDoor, HandlesAreNoHostDescriptors)
{
    Beneath memory;
    ASSERT_EQ(Beneath::OpenMemory(memory), 0);
    // F_GETFD only reads a descriptor's flags and changes nothing, and it fails with EBADF when
    // the process has no such descriptor open. errno is checked right after, before another host
    // call can replace it.
    EXPECT_EQ(::fcntl(memory.fd().number, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
