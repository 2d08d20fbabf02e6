// memory_door_test.cpp - the door's two implementations, a host folder and
// a folder held in memory, given the same steps one after another: every
// step must answer the same on both (errors, bytes, listings, sizes, modes),
// since the fuzz targets trust the device in memory to be the device on disk.
#include "coredll/host/hostdoor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using hostdoor::Beneath;
using hostdoor::Fd;

namespace {

// The symbolic name is used, not the message text, so error 2 reads as ENOENT whatever the locale,
// and a mismatch between the two doors shows by name in the test output.
std::string Answer(int error) { return error == 0 ? "ok" : std::string(strerrorname_np(error)); }

// The folder at path, then what step does with its handle.
std::string In(const Beneath& root, const std::string& path, const std::function<std::string(int)>& step)
{
    // folder stays in scope until step has returned, so step may use the bare number but must not
    // keep it. The prefix tells a folder that could not be reached from a failure of the step
    // itself: "open folder: ENOENT" against plain "ENOENT".
    Fd folder;
    if (int error = root.OpenFolder(path, folder))
        return "open folder: " + Answer(error);
    return step(folder.get());
}

std::string Put(const Beneath& root, const std::string& folder, const std::string& name, const std::string& bytes,
                bool replace)
{
    // WriteWhole opens the file and hands its handle to the inner lambda; the error from WriteAll
    // goes back through WriteWhole, so a failed write and a refused name come out by the same
    // route.
    return In(root, folder, [&](int fd) {
        return Answer(hostdoor::WriteWhole(fd, name, 0644, replace,
                                           [&](int file) { return hostdoor::WriteAll(file, bytes); }));
    });
}

std::string Get(const Beneath& root, const std::string& folder, const std::string& name)
{
    return In(root, folder, [&](int fd) {
        Fd file;
        struct stat st;
        if (int error = hostdoor::OpenFile(fd, name, O_RDONLY, file, &st))
            return Answer(error);
        // Eight bytes more than the size the entry reports, so a read that returns more than that
        // size shows up as extra text. For "first" the buffer holds 13 bytes and the read should
        // return 5.
        std::string bytes(static_cast<size_t>(st.st_size) + 8, '\0');
        ssize_t n = hostdoor::Read(file.get(), bytes.data(), bytes.size());
        // The quotes keep contents apart from error names: an empty file answers with a pair of
        // quotes, not with nothing.
        return n < 0 ? Answer(errno) : "\"" + bytes.substr(0, static_cast<size_t>(n)) + "\"";
    });
}

std::string Stat(const Beneath& root, const std::string& folder, const std::string& name)
{
    return In(root, folder, [&](int fd) {
        struct stat st;
        if (int error = hostdoor::StatEntry(fd, name, st))
            return Answer(error);
        // Size and mode are left out for a folder, since a folder's size depends on the host's
        // file system and would differ without meaning anything.
        if (S_ISDIR(st.st_mode))
            return std::string("folder");
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
        return "file " + std::to_string(st.st_size) + " bytes, mode " + mode;
    });
}

std::string List(const Beneath& root, const std::string& folder)
{
    return In(root, folder, [&](int fd) {
        // A host folder lists its entries in no promised order, so the names are gathered and
        // sorted before they are compared. The slash puts the entry's type into the answer too: A
        // holding B and F.DLL gives "B/ F.DLL ".
        std::vector<std::string> names;
        int error = hostdoor::ListFolder(fd, [&](const std::string& name, unsigned char type) {
            names.push_back(name + (type == DT_DIR ? "/" : ""));
        });
        if (error)
            return Answer(error);
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& name : names)
            out += name + " ";
        return out;
    });
}

// A step keeps nothing itself; what it changes lives in the root it is given. Its answer must not
// hold anything that differs between the roots by nature, such as the host path or a handle's
// number.
struct Step {
    const char* what;
    std::function<std::string(const Beneath&)> run;
};

// One byte more than the 255 that Linux allows for a name.
const std::string kLongName(256, 'n');

// The order matters: a step works on what the earlier ones left, so A must be made before F.DLL is
// written in it, and moving or dropping a step changes what later ones test. No expected answer is
// written down; the host folder supplies it.
const Step kSteps[] = {
    {"a missing folder", [](const Beneath& r) { return List(r, "A"); }},
    {"a folder made", [](const Beneath& r) { return In(r, "", [](int fd) { return Answer(hostdoor::MakeFolder(fd, "A")); }); }},
    {"made again", [](const Beneath& r) { return In(r, "", [](int fd) { return Answer(hostdoor::MakeFolder(fd, "A")); }); }},
    {"a name too long", [](const Beneath& r) { return In(r, "A", [](int fd) { return Answer(hostdoor::MakeFolder(fd, kLongName)); }); }},
    {"a path too long", [](const Beneath& r) {
         // Ends at 4100 bytes, just over Linux's limit of 4096 for a path. A exists but A/A does
         // not, so two errors are possible here and both doors must choose the same one.
         std::string path;
         while (path.size() < 4100)
             path += "A/";
         return List(r, path);
     }},
    {"\".\" as a name", [](const Beneath& r) { return In(r, "", [](int fd) { return Answer(hostdoor::MakeFolder(fd, ".")); }); }},
    {"a file written", [](const Beneath& r) { return Put(r, "A", "F.DLL", "first", false); }},
    {"written again without replacing", [](const Beneath& r) { return Put(r, "A", "F.DLL", "second", false); }},
    {"its bytes", [](const Beneath& r) { return Get(r, "A", "F.DLL"); }},
    {"replaced", [](const Beneath& r) { return Put(r, "A", "F.DLL", "longer bytes", true); }},
    {"its bytes now", [](const Beneath& r) { return Get(r, "A", "F.DLL"); }},
    {"its entry", [](const Beneath& r) { return Stat(r, "A", "F.DLL"); }},
    {"a folder below", [](const Beneath& r) { return In(r, "A", [](int fd) { return Answer(hostdoor::MakeFolder(fd, "B")); }); }},
    {"a file over a folder", [](const Beneath& r) { return Put(r, "A", "B", "x", true); }},
    {"a file opened as a file", [](const Beneath& r) { return Get(r, "A", "B"); }},
    {"a file opened as a folder", [](const Beneath& r) { return List(r, "A/F.DLL"); }},
    {"a file on the way", [](const Beneath& r) { return List(r, "A/F.DLL/C"); }},
    {"a file as a subfolder", [](const Beneath& r) {
         // Goes from an open folder handle to an entry, where the two steps before hand the whole
         // path to OpenFolder.
         return In(r, "A", [](int fd) {
             Fd sub;
             return Answer(hostdoor::OpenSubfolder(fd, "F.DLL", sub));
         });
     }},
    {"climbing out", [](const Beneath& r) { return List(r, "../A"); }},
    {"the listing", [](const Beneath& r) { return List(r, "A"); }},
    {"the root's listing", [](const Beneath& r) { return List(r, ""); }},
    {"a folder removed as a file", [](const Beneath& r) { return In(r, "A", [](int fd) { return Answer(hostdoor::RemoveFile(fd, "B")); }); }},
    {"a missing file removed", [](const Beneath& r) { return In(r, "A", [](int fd) { return Answer(hostdoor::RemoveFile(fd, "NONE")); }); }},
    {"the mode changed", [](const Beneath& r) {
         // The mode is set through the file's handle but read back through a freshly opened
         // folder, so the change must reach the entry itself and not just the open handle.
         return In(r, "A", [&](int fd) {
             Fd file;
             if (int error = hostdoor::OpenFile(fd, "F.DLL", O_RDONLY, file))
                 return Answer(error);
             std::string changed = Answer(hostdoor::ChangeMode(file.get(), 0444));
             return changed + ", " + Stat(r, "A", "F.DLL");
         });
     }},
    {"a removed file read through its open handle", [](const Beneath& r) {
         // On a POSIX host a removed file lives on until its last handle closes, so the read
         // should still give the 12 bytes of "longer bytes". F.DLL is gone for the steps after
         // this one.
         return In(r, "A", [](int fd) {
             Fd file;
             if (int error = hostdoor::OpenFile(fd, "F.DLL", O_RDONLY, file))
                 return Answer(error);
             std::string removed = Answer(hostdoor::RemoveFile(fd, "F.DLL"));
             char bytes[32] = {};
             ssize_t n = hostdoor::Read(file.get(), bytes, sizeof bytes);
             // A failed read gives -1, which must not become a length, so the text is then left
             // empty.
             return removed + ", read " + std::to_string(n) + " \"" + std::string(bytes, n > 0 ? n : 0) + "\"";
         });
     }},
    {"seeking", [](const Beneath& r) {
         // Written in a statement of its own, as the file must exist before the lambda opens it.
         std::string made = Put(r, "A", "S.DLL", "0123456789", false);
         return made + In(r, "A", [](int fd) {
                    Fd file;
                    hostdoor::OpenFile(fd, "S.DLL", O_RDONLY, file);
                    char bytes[4] = {};
                    std::string out;
                    // One statement for each call, because each moves the position the next starts
                    // from. With ten bytes, a seek to 7 leaves 3 to read, the end is 10, five past
                    // it is 15 where a read gives 0, and a seek before the start gives -1.
                    out += " at " + std::to_string(hostdoor::Seek(file.get(), 7, SEEK_SET));
                    out += " read " + std::to_string(hostdoor::Read(file.get(), bytes, sizeof bytes));
                    out += " end " + std::to_string(hostdoor::Seek(file.get(), 0, SEEK_END));
                    out += " past " + std::to_string(hostdoor::Seek(file.get(), 5, SEEK_END));
                    out += " read " + std::to_string(hostdoor::Read(file.get(), bytes, sizeof bytes));
                    out += " before " + std::to_string(hostdoor::Seek(file.get(), -1, SEEK_SET));
                    return out;
                });
     }},
    {"a tree removed", [](const Beneath& r) { return In(r, "", [](int fd) { return Answer(hostdoor::RemoveTree(fd, "A")); }); }},
    {"the root after", [](const Beneath& r) { return List(r, ""); }},
    {"written where nothing can be", [](const Beneath& r) { return Put(r, "A", "X", "x", false); }},
};

TEST(MemoryDoor, AnswersEveryStepAsTheHostFolderDoes)
{
    // The process number keeps runs side by side apart; the folder is cleared first in case an
    // earlier run with the same number left one behind.
    fs::path folder = fs::temp_directory_path() / ("memory-door-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    Beneath disk, memory;
    ASSERT_EQ(Beneath::Open(folder, disk), 0);
    ASSERT_EQ(Beneath::OpenMemory(memory), 0);
    // Without these two checks the comparison could pass by setting one implementation against
    // itself.
    EXPECT_TRUE(hostdoor::IsMemory(memory.fd()));
    EXPECT_FALSE(hostdoor::IsMemory(disk.fd()));
    for (const Step& step : kSteps) {
        // Both run exactly once, disk first, so the two roots go through the same history. A
        // mismatch does not stop the loop, but it may cause further ones in later steps; look at
        // the first.
        std::string onDisk = step.run(disk), inMemory = step.run(memory);
        EXPECT_EQ(inMemory, onDisk) << step.what;
    }
    // The root's handle is given up before the folder it points to is removed.
    disk = Beneath();
    fs::remove_all(folder);
}

// A handle from memory never reaches the host: the host's own calls refuse it.
TEST(MemoryDoor, HandlesAreNoHostDescriptors)
{
    Beneath memory;
    ASSERT_EQ(Beneath::OpenMemory(memory), 0);
    // F_GETFD only asks about a descriptor, so the probe changes nothing even if the number did
    // belong to one.
    EXPECT_EQ(::fcntl(memory.fd(), F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
