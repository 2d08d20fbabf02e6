// folder_index_test.cpp - the stand-in remembers the folders it has looked
// into; changes made on the host between two calls must show in the next
// call exactly as if every folder were scanned afresh.
//
// Each case looks a folder up once (so it is remembered), changes the host
// behind the stand-in's back, then checks a call's result and last error.
#include "device_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FolderIndex : public DeviceRootTest {
protected:
    // Looks into \Windows and the installation folder so that both are remembered.
    void LookIntoFolders()
    {
        DeleteFileW(u"\\Windows\\NOTHING.DLL");
        DeleteFileW(u"\\Program Files\\Zentrova\\NOTHING.DLL");
    }

    // Deletes deleted: it must succeed when error is ERROR_SUCCESS, else fail
    // with error.
    void ExpectDelete(const char16_t* deleted, DWORD error, const char* what)
    {
        device::SetLastError(kPoison);
        BOOL ok = DeleteFileW(deleted);
        EXPECT_EQ(ok != FALSE, error == ERROR_SUCCESS) << what;
        if (error != ERROR_SUCCESS)
            EXPECT_EQ(GetLastError(), error) << what << ": expected " << error << ", got " << GetLastError();
    }
};

struct HostChangeCase {
    const char* what;
    std::function<void(const fs::path& root)> change;
    const char16_t* deleted;  // the file DeleteFileW is then asked to delete
    DWORD error;              // ERROR_SUCCESS: the delete succeeds
};

TEST_F(FolderIndex, DeleteSeesHostChangesMadeSinceTheLastCall)
{
    const HostChangeCase cases[] = {
        {"a file created on the host, other case",
         [](const fs::path& root) { std::ofstream(root / "Windows" / "Late.Dll") << "x"; },
         u"\\WINDOWS\\late.DLL", ERROR_SUCCESS},
        {"a file removed on the host",
         [](const fs::path& root) { fs::remove(root / "Windows" / "Gone.dll"); },
         u"\\Windows\\GONE.DLL", ERROR_FILE_NOT_FOUND},
        {"a file renamed on the host, old name",
         [](const fs::path& root) { fs::rename(root / "Windows" / "Old.dll", root / "Windows" / "New.dll"); },
         u"\\Windows\\old.dll", ERROR_FILE_NOT_FOUND},
        {"a file renamed on the host, new name",
         [](const fs::path& root) { fs::rename(root / "Windows" / "Old.dll", root / "Windows" / "New.dll"); },
         u"\\Windows\\NEW.DLL", ERROR_SUCCESS},
        {"a folder renamed on the host, old name",
         [](const fs::path& root) { fs::rename(root / "Program Files", root / "Programs"); },
         u"\\Program Files\\Zentrova\\APP.DLL", ERROR_PATH_NOT_FOUND},
        {"a folder renamed on the host, new name",
         [](const fs::path& root) { fs::rename(root / "Program Files", root / "Programs"); },
         u"\\programs\\zentrova\\app.dll", ERROR_SUCCESS},
        {"a folder removed and made again, empty",
         [](const fs::path& root) {
             fs::remove_all(root / "Program Files" / "Zentrova");
             fs::create_directories(root / "Program Files" / "Zentrova");
         },
         u"\\Program Files\\Zentrova\\APP.DLL", ERROR_FILE_NOT_FOUND},
        {"a folder removed and made again, holding the file in another case",
         [](const fs::path& root) {
             fs::remove_all(root / "Program Files" / "Zentrova");
             fs::create_directories(root / "Program Files" / "Zentrova");
             std::ofstream(root / "Program Files" / "Zentrova" / "app.dll") << "a";
         },
         u"\\Program Files\\Zentrova\\APP.DLL", ERROR_SUCCESS},
        {"another folder removed, then a file created beside the remembered ones",
         [](const fs::path& root) {
             fs::remove_all(root / "Program Files");
             std::ofstream(root / "Windows" / "Late.Dll") << "x";
         },
         u"\\Windows\\LATE.DLL", ERROR_SUCCESS},
        {"another folder removed, then a remembered file removed",
         [](const fs::path& root) {
             fs::remove_all(root / "Program Files");
             fs::remove(root / "Windows" / "Gone.dll");
         },
         u"\\Windows\\Gone.dll", ERROR_FILE_NOT_FOUND},
        {"a file replaced by a folder of the same name",
         [](const fs::path& root) {
             fs::remove(root / "Windows" / "Gone.dll");
             fs::create_directory(root / "Windows" / "Gone.dll");
         },
         u"\\Windows\\gone.dll", ERROR_ACCESS_DENIED},
    };
    for (const HostChangeCase& c : cases) {
        TearDown();  // each case on a device of its own; the one before goes
        SetUp();
        Write("Windows/Gone.dll", "g");
        Write("Windows/Old.dll", "o");
        Write("Program Files/Zentrova/APP.DLL", "a");
        LookIntoFolders();
        c.change(root_);
        ExpectDelete(c.deleted, c.error, c.what);
    }
}

// The stand-in's own change and the host's to the same name, between two
// calls: the index learns both from the one queue, in the order they were
// made, so the next call sees the host's last word. An index that took its
// own changes as done and left the queue unread until later would see the
// copy it made, not what the host made of it.
struct OwnThenHostCase {
    const char* what;
    bool copyFirst;  // the call before: the copy of APP.DLL to \Windows, or the delete of APP.DLL
    std::function<void(const fs::path& root)> change;
    const char16_t* deleted;  // the file DeleteFileW is then asked to delete
    DWORD error;              // ERROR_SUCCESS: the delete succeeds
    const char* goneOnHost;   // relative to the root: the file the delete must have removed
};

TEST_F(FolderIndex, OwnChangeAndTheHostsToTheSameNameSeenInTheOrderMade)
{
    const OwnThenHostCase cases[] = {
        {"the copy removed on the host and made again in another case", true,
         [](const fs::path& root) {
             fs::remove(root / "Windows" / "APP.DLL");
             std::ofstream(root / "Windows" / "app.dll") << "h";
         },
         u"\\Windows\\APP.DLL", ERROR_SUCCESS, "Windows/app.dll"},
        {"the copy renamed on the host, old name", true,
         [](const fs::path& root) { fs::rename(root / "Windows" / "APP.DLL", root / "Windows" / "OTHER.DLL"); },
         u"\\Windows\\APP.DLL", ERROR_FILE_NOT_FOUND, nullptr},
        {"the copy renamed on the host, new name", true,
         [](const fs::path& root) { fs::rename(root / "Windows" / "APP.DLL", root / "Windows" / "OTHER.DLL"); },
         u"\\Windows\\other.dll", ERROR_SUCCESS, "Windows/OTHER.DLL"},
        {"the copy's folder moved away and made again, empty", true,
         [](const fs::path& root) {
             fs::rename(root / "Windows", root / "Windows.old");
             fs::create_directory(root / "Windows");
         },
         u"\\Windows\\APP.DLL", ERROR_FILE_NOT_FOUND, nullptr},
        {"the deleted file made again on the host in another case", false,
         [](const fs::path& root) { std::ofstream(root / "Program Files" / "Zentrova" / "App.Dll") << "h"; },
         u"\\Program Files\\Zentrova\\APP.DLL", ERROR_SUCCESS, "Program Files/Zentrova/App.Dll"},
        {"the deleted file's name taken by a folder on the host", false,
         [](const fs::path& root) { fs::create_directory(root / "Program Files" / "Zentrova" / "app.dll"); },
         u"\\Program Files\\Zentrova\\APP.DLL", ERROR_ACCESS_DENIED, nullptr},
    };
    for (const OwnThenHostCase& c : cases) {
        TearDown();
        SetUp();
        Write("Program Files/Zentrova/APP.DLL", "a");
        LookIntoFolders();
        if (c.copyFirst)
            ASSERT_TRUE(CopyFileW(u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows\\APP.DLL", FALSE)) << c.what;
        else
            ASSERT_TRUE(DeleteFileW(u"\\Program Files\\Zentrova\\APP.DLL")) << c.what;
        c.change(root_);
        ExpectDelete(c.deleted, c.error, c.what);
        if (c.goneOnHost)
            EXPECT_FALSE(fs::exists(root_ / c.goneOnHost)) << c.what;
    }
}

TEST_F(FolderIndex, CopyReplacesAFileCreatedOnTheHostInAnotherCase)
{
    Write("Program Files/Zentrova/APP.DLL", "new");
    LookIntoFolders();
    Write("Windows/app.dll", "old");  // after \Windows was looked into
    ASSERT_TRUE(CopyFileW(u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows\\APP.DLL", FALSE));
    EXPECT_EQ(Read("Windows/app.dll"), "new");
    EXPECT_FALSE(fs::exists(root_ / "Windows" / "APP.DLL")) << "one file, under the name it had";
}

TEST_F(FolderIndex, NewCopyArrivesWholeWithTheSourcesModeAndNothingBeside)
{
    Write("Program Files/Zentrova/TOOL.EXE", std::string(100000, 't'));
    ::chmod((root_ / "Program Files/Zentrova/TOOL.EXE").c_str(), 0751);
    LookIntoFolders();
    ASSERT_TRUE(CopyFileW(u"\\Program Files\\Zentrova\\TOOL.EXE", u"\\Windows\\TOOL.EXE", FALSE));
    EXPECT_EQ(Read("Windows/TOOL.EXE"), std::string(100000, 't'));
    struct stat st;
    ASSERT_EQ(::stat((root_ / "Windows/TOOL.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "Windows"))
        entries++;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside the copy";
}

// More changes than the host queues between two calls: the stand-in must
// notice that it lost track and look again.
TEST_F(FolderIndex, SeesFilesBeyondWhatTheHostQueues)
{
    unsigned queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued > 100000)
        GTEST_SKIP() << "the host queues " << queued << " changes; too many files to make here";
    LookIntoFolders();
    for (unsigned i = 0; i <= queued; i++)
        std::ofstream(root_ / "Windows" / ("F" + std::to_string(i) + ".dat"));
    device::SetLastError(kPoison);
    EXPECT_TRUE(DeleteFileW((u"\\Windows\\f" + device::FromUtf8(std::to_string(queued)) + u".DAT").c_str()))
        << "last error " << GetLastError();
    EXPECT_FALSE(fs::exists(root_ / "Windows" / ("F" + std::to_string(queued) + ".dat")));
}

}  // namespace
