// files_test.cpp - the stand-in's file calls: the error codes the pass's
// outcome hangs on, case-insensitive names, sharing, and the atomic copy.
//
// Each check poisons the last error first, then checks both the result and
// the error, so a call that fails without setting it is caught.
#include "device_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using DeviceFiles = DeviceRootTest;

struct CopyCase {
    const char* what;
    const char16_t* source;
    const char16_t* destination;
    DWORD error;
};

TEST_F(DeviceFiles, CopyTellsMissingFileFromMissingFolder)
{
    // The cases about a bad destination copy from this file, which exists, so that the error can
    // only come from the destination.
    Write("Program Files/Zentrova/APP.DLL", "app");
    const CopyCase cases[] = {
        {"missing source file in an existing folder", u"\\Program Files\\Zentrova\\NONE.DLL", u"\\Windows\\NONE.DLL", ERROR_FILE_NOT_FOUND},
        {"missing source folder", u"\\Program Files\\Nowhere\\APP.DLL", u"\\Windows\\APP.DLL", ERROR_PATH_NOT_FOUND},
        {"missing destination folder", u"\\Program Files\\Zentrova\\APP.DLL", u"\\KD Folder\\System Files\\APP.DLL", ERROR_PATH_NOT_FOUND},
        {"missing destination subfolder", u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows\\lib\\APP.DLL", ERROR_PATH_NOT_FOUND},
        {"a file on the way to the destination", u"\\Program Files\\Zentrova\\APP.DLL", u"\\Program Files\\Zentrova\\APP.DLL\\X", ERROR_PATH_NOT_FOUND},
        {"a folder as destination", u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows", ERROR_ACCESS_DENIED},
        {"a folder as source", u"\\Windows", u"\\Program Files\\X", ERROR_ACCESS_DENIED},
        {"onto itself, other case", u"\\Program Files\\Zentrova\\APP.DLL", u"\\PROGRAM FILES\\zentrova\\app.dll", ERROR_SHARING_VIOLATION},
        {"an invalid character", u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows\\A?B", ERROR_INVALID_NAME},
    };
    for (const CopyCase& c : cases) {
        device::SetLastError(kPoison);
        BOOL ok = CopyFileW(c.source, c.destination, FALSE);
        // Every case in the table must fail; a copy that should succeed does not belong here.
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what << ": expected " << c.error << ", got " << GetLastError();
    }
    EXPECT_EQ(Read("Program Files/Zentrova/APP.DLL"), "app") << "a failed copy never harms its source";
}

TEST_F(DeviceFiles, NamesAreCaseInsensitiveAndCasePreserving)
{
    Write("Windows/Shell.EXE", "old");
    Write("Program Files/Zentrova/SHELL.exe", "new");
    ASSERT_TRUE(CopyFileW(u"\\program files\\ZENTROVA\\shell.EXE", u"\\WINDOWS\\shell.exe", FALSE));
    EXPECT_EQ(Read("Windows/Shell.EXE"), "new");
    // The host folder tells upper from lower case, so a copy that created a second file beside
    // Shell.EXE would show up under this name.
    EXPECT_FALSE(fs::exists(root_ / "Windows" / "shell.exe")) << "the existing name keeps its case";
    // Four separators in a row, with slashes among the backslashes, must lead to the same folder.
    ASSERT_TRUE(DeleteFileW(u"\\Program Files\\//\\zentrova\\Shell.Exe")) << "repeated separators count as one";
    EXPECT_FALSE(fs::exists(root_ / "Program Files/Zentrova/SHELL.exe"));
}

TEST_F(DeviceFiles, DeleteAnswersAsTheDeviceDoes)
{
    // The device's read-only attribute is stood for by a host mode without write permission. A
    // Unix host would let such a file be unlinked, since only the folder's permissions count
    // there, so the refusal has to come from the device's own check.
    Write("Windows/RO.DLL", "ro");
    ::chmod((root_ / "Windows/RO.DLL").c_str(), 0444);
    struct {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {u"\\Windows\\NONE.DLL", ERROR_FILE_NOT_FOUND},
        {u"\\Nowhere\\NONE.DLL", ERROR_PATH_NOT_FOUND},
        {u"\\Windows", ERROR_ACCESS_DENIED},
        {u"\\Windows\\RO.DLL", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        device::SetLastError(kPoison);
        EXPECT_FALSE(DeleteFileW(c.path));
        EXPECT_EQ(GetLastError(), c.error) << device::ToUtf8(c.path);
    }
    EXPECT_TRUE(fs::exists(root_ / "Windows/RO.DLL"));
}

TEST_F(DeviceFiles, OpenListIsSharedForReadingOnly)
{
    Write("Windows/InWcopy.ini", "W,A\r\n");
    HANDLE list = CreateFileW(u"\\Windows\\InWcopy.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);

    device::SetLastError(kPoison);
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\InWcopy.ini")) << "an open list cannot be deleted";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    device::SetLastError(kPoison);
    // Spelled in another case on purpose: sharing must go by the file and not by the text of its
    // name. Asking for writing is enough to be refused, even together with reading.
    EXPECT_EQ(CreateFileW(u"\\Windows\\inwcopy.INI", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "nobody writes while the list is read";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader = CreateFileW(u"\\Windows\\InWcopy.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a second reader is let in";

    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(list));
    device::SetLastError(kPoison);
    // No file is opened between the two closes, so the old value cannot belong to a newer handle.
    EXPECT_FALSE(CloseHandle(list)) << "a handle closes once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Succeeds only if closing both handles also gave up their shares.
    EXPECT_TRUE(DeleteFileW(u"\\Windows\\InWcopy.ini"));
}

TEST_F(DeviceFiles, ReadAndSeekWalkTheListLineByLine)
{
    Write("Windows/InWcopy.ini", "AB\r\nCD");
    HANDLE list = CreateFileW(u"\\Windows\\InWcopy.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    // Starts at 99 so that a read that never sets the count is noticed.
    DWORD count = 99;
    ASSERT_TRUE(ReadFile(list, buffer, 16, &count, nullptr));
    EXPECT_EQ(count, 6u);
    // All 6 bytes are read, but the first line with its \r\n ends at 4. Moving by 4 - 6 = -2 from
    // 6 puts the position at the start of the next line, and the read that follows gives "CD".
    EXPECT_EQ(SetFilePointer(list, 4 - 6, nullptr, FILE_CURRENT), 4u);
    ASSERT_TRUE(ReadFile(list, buffer, 16, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "CD");
    ASSERT_TRUE(ReadFile(list, buffer, 16, &count, nullptr));
    EXPECT_EQ(count, 0u) << "the end of the list reads as 0 bytes and success";
    device::SetLastError(kPoison);
    // The position is 6, so this would lead to -94. The failure value could also be the low half
    // of a real position, which is why the error is checked as well.
    EXPECT_EQ(SetFilePointer(list, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    CloseHandle(list);
}

TEST_F(DeviceFiles, ReplacingCopyIsAtomicAndLeavesNoTemporaryFile)
{
    // 3 << 20 is 3145728 bytes, large enough for a partly copied file to be told from a whole one.
    std::string big(3 << 20, 'n');
    Write("Program Files/Zentrova/BIG.DAT", big);
    Write("Windows/BIG.DAT", "old");
    ASSERT_TRUE(CopyFileW(u"\\Program Files\\Zentrova\\BIG.DAT", u"\\Windows\\BIG.DAT", FALSE));
    // Compared inside EXPECT_TRUE, so a failure does not print both texts of 3 MiB.
    EXPECT_TRUE(Read("Windows/BIG.DAT") == big) << "the new content, whole";
    for (const auto& entry : fs::directory_iterator(root_ / "Windows"))
        EXPECT_EQ(entry.path().filename(), "BIG.DAT") << "stray file " << entry.path();

    // A copy that fails half-way leaves the old destination whole.
    Write("Windows/BIG.DAT", "old");
    // Cleared first, so that the 1 in the next line means the coming copy and not the one already
    // made above.
    device::ClearFaults();
    device::InjectFault({device::Op::CopyFileW, 1, ERROR_DISK_FULL});
    device::SetLastError(kPoison);
    EXPECT_FALSE(CopyFileW(u"\\Program Files\\Zentrova\\BIG.DAT", u"\\Windows\\BIG.DAT", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(Read("Windows/BIG.DAT"), "old");
    EXPECT_TRUE(device::FaultFired());
}

TEST_F(DeviceFiles, FaultsFailTheNthCallOnceOrFromThenOn)
{
    Write("Windows/A", "a");
    // Arms the second call and those after it. A call that fails by itself counts too: the missing
    // NONE is call 1, so the fault begins with the first attempt on A.
    device::InjectFault({device::Op::DeleteFileW, 2, ERROR_ACCESS_DENIED, /*sticky=*/true});
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\NONE")) << "call 1 runs for real";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\A"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\A")) << "sticky: call 3 fails too";
    EXPECT_TRUE(fs::exists(root_ / "Windows/A"));
    EXPECT_EQ(device::CallCount(device::Op::DeleteFileW), 3u);

    // A read that fails but keeps its effect returns its bytes.
    device::ClearFaults();
    // With keepEffect the call does its work and then reports the failure, so the byte and a count
    // of 1 arrive along with ERROR_READ_FAULT. Only ReadFile is armed, so opening the file below
    // is not affected.
    device::InjectFault({device::Op::ReadFile, 1, ERROR_READ_FAULT, false, /*keepEffect=*/true});
    HANDLE file = CreateFileW(u"\\Windows\\A", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char byte = 0;
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    CloseHandle(file);
}

TEST_F(DeviceFiles, TraceShowsEveryCallWithItsOutcome)
{
    std::vector<device::CallRecord> calls;
    // The sink keeps a reference to calls, which therefore has to outlive every traced call.
    device::SetTraceSink([&](const device::CallRecord& r) { calls.push_back(r); });
    CopyFileW(u"\\Program Files\\Zentrova\\NONE", u"\\Windows\\NONE", FALSE);
    // Has to stop the test when nothing was recorded, because the lines below use the first
    // record.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, device::Op::CopyFileW);
    EXPECT_EQ(calls[0].Text(0), u"\\Program Files\\Zentrova\\NONE");
    // The arguments appear in call order, paths in quotes with single backslashes, and both the
    // flag and the result as words.
    EXPECT_EQ(device::CallText(calls[0]),
              "CopyFileW(\"\\Program Files\\Zentrova\\NONE\", \"\\Windows\\NONE\", FALSE) = FALSE");
    EXPECT_TRUE(calls[0].failed);
    EXPECT_EQ(calls[0].error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace

namespace {

// Links, FIFOs and the like answer as an unusable file, without following
// the link or waiting on the FIFO; a link on the way is no folder.
TEST_F(DeviceFiles, WhatIsNeitherFileNorFolderIsUnusable)
{
    // A sibling of the root, beyond what the device may reach. TearDown removes only root_, so the
    // test removes this folder itself.
    fs::path outside = root_.string() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim.dll") << "outside";
    Write("Program Files/Zentrova/APP.DLL", "app");
    // Both links lead to things that exist, so following them would work. An error therefore means
    // the link was refused, not that its target was missing.
    fs::create_symlink(outside / "victim.dll", root_ / "Windows/LINK.DLL");
    fs::create_directory_symlink(outside, root_ / "Windows/Linked");
    ASSERT_EQ(::mkfifo((root_ / "Windows/PIPE.DLL").c_str(), 0644), 0);

    struct {
        const char* what;
        // Gives calls of different kinds one form: true means success, so an opened handle is
        // compared with INVALID_HANDLE_VALUE first.
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"open a link", [] { return CreateFileW(u"\\Windows\\LINK.DLL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE; },
         ERROR_ACCESS_DENIED},
        {"open a FIFO", [] { return CreateFileW(u"\\Windows\\PIPE.DLL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE; },
         ERROR_ACCESS_DENIED},
        {"copy from a FIFO", [] { return CopyFileW(u"\\Windows\\PIPE.DLL", u"\\Windows\\NEW.DLL", FALSE); },
         ERROR_ACCESS_DENIED},
        {"copy onto a link", [] { return CopyFileW(u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows\\LINK.DLL", FALSE); },
         ERROR_ACCESS_DENIED},
        {"copy into a linked folder",
         [] { return CopyFileW(u"\\Program Files\\Zentrova\\APP.DLL", u"\\Windows\\Linked\\victim.dll", FALSE); },
         ERROR_PATH_NOT_FOUND},
        {"delete a link", [] { return DeleteFileW(u"\\Windows\\LINK.DLL"); }, ERROR_ACCESS_DENIED},
        {"delete through a linked folder", [] { return DeleteFileW(u"\\Windows\\Linked\\victim.dll"); },
         ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        device::SetLastError(kPoison);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what << ": expected " << c.error << ", got " << GetLastError();
    }
    // Read through the host's own path, past the device, to show that neither the copies nor the
    // deletes reached the target.
    std::ifstream victim(outside / "victim.dll");
    std::string bytes((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "outside");
    // The link itself must survive too: the copy may not replace it and the delete may not remove
    // it.
    EXPECT_TRUE(fs::is_symlink(root_ / "Windows/LINK.DLL"));
    fs::remove_all(outside);
}

}  // namespace
