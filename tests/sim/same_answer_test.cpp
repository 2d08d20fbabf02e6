// same_answer_test.cpp - the checker and the pass held to one answer on
// lists whose fate turns on the device's name rules: case in several code
// pages, trailing separators, dots and spaces. Each list runs through the
// pass on a device in memory holding the package's files, and through the
// checker told the same files; both must stop at the same line, or neither.
#include "sim/check/listcheck.h"

#include "coredll/host/device.h"
#include "movelist/movelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* what;
    unsigned codePage;
    std::u16string list;  // encoded in the code page for both
    std::vector<std::u16string> packageFiles;
};

const std::u16string kInstallDir = u"\\Program Files\\Zentrova";

// The line at which one pass stops (0: it ran to the end), from the reads
// that returned bytes.
int PassStopLine(const std::string& list, const Case& c)
{
    hostdoor::Beneath memory;
    EXPECT_EQ(hostdoor::Beneath::OpenMemory(memory), 0);
    device::Reset();
    device::SetRoot("memory", std::move(memory));
    device::SetCodePage(c.codePage);
    // The checker knows the package, not the device: the folders a move
    // lands in are there, as it takes them to be.
    for (const char16_t* folder : {u"\\Windows\\SUB", u"\\KD Folder\\System Files\\SUB", u"\\Program Files\\Zentrova\\SUB"})
        EXPECT_EQ(device::MakeFolders(folder), 0);
    for (const std::u16string& file : c.packageFiles)
        EXPECT_EQ(device::PutFileBytes(kInstallDir + u"\\" + file, "package"), 0) << device::ToUtf8(file);
    EXPECT_EQ(device::PutFileBytes(u"\\Windows\\InWcopy.ini", list), 0);
    int lines = 0;
    device::SetTraceSink([&](const device::CallRecord& call) {
        if (call.op == device::Op::ReadFile && call.bytes.value_or(0) > 0)
            lines++;
    });
    int result = MoveList_Run(kInstallDir.c_str(), u"\\Windows", u"\\Windows\\InWcopy.ini");
    device::SetTraceSink(nullptr);
    device::Reset();
    return result == MOVELIST_DONE ? 0 : lines;
}

int CheckerStopLine(const std::string& list, const Case& c)
{
    listcheck::CheckOptions options;
    options.installDir = kInstallDir;
    options.codePage = c.codePage;
    options.packageFiles.emplace(c.packageFiles.begin(), c.packageFiles.end());
    return listcheck::CheckList(list, options).stopLine.value_or(0);
}

const Case kCases[] = {
    {"Cyrillic names differing in case", 1251, u"W,файл.dll\r\nW,ФАЙЛ.DLL\r\n", {u"файл.dll"}},
    {"Greek names differing in case", 1253, u"W,αβγ.dll\r\nW,ΑΒΓ.DLL\r\n", {u"αβγ.dll"}},
    {"accented Latin names differing in case", 1252, u"W,café.dll\r\nW,CAFÉ.DLL\r\n", {u"café.dll"}},
    {"a name in other case than the package's", 1252, u"U,app.dll\r\nM,Sub\\c.DLL\r\n", {u"APP.DLL", u"SUB\\C.DLL"}},
    {"a trailing separator", 1252, u"W,APP.DLL\\\r\n", {u"APP.DLL"}},
    {"a trailing separator after a folder", 1252, u"W,SUB\\\r\n", {u"SUB\\C.DLL"}},
    {"trailing dots and spaces", 1252, u"W,APP.DLL. .\r\nX,OLD.TXT  \r\n", {u"APP.DLL", u"OLD.TXT"}},
    {"the same file again with a trailing dot", 1252, u"W,APP.DLL\r\nW,app.dll.\r\n", {u"APP.DLL"}},
    {"deleted, then moved in other case", 1252, u"X,APP.DLL\r\nW,App.Dll\r\n", {u"APP.DLL"}},
    {"a folder name ending in a dot", 1252, u"W,SUB.\\C.DLL\r\n", {u"SUB\\C.DLL"}},
    {"a folder name ending in a space", 1252, u"W,SUB \\C.DLL\r\n", {u"SUB\\C.DLL"}},
    {"doubled separators", 1252, u"W,SUB\\\\C.DLL\r\n", {u"SUB\\C.DLL"}},
    {"forward slashes", 1252, u"W,SUB/C.DLL\r\nW,sub/c.dll\r\n", {u"SUB\\C.DLL"}},
    {"a dot folder", 1252, u"W,.\\APP.DLL\r\n", {u"APP.DLL"}},
    {"dots that trim to a step upwards", 1252, u"W,... \\APP.DLL\r\n", {u"APP.DLL"}},
};

TEST(SameAnswer, CheckerAndPassStopAtTheSameLineOnNameRules)
{
    for (const Case& c : kCases) {
        auto list = device::Encode(c.list, c.codePage);
        ASSERT_TRUE(list) << c.what << ": the list does not encode in " << c.codePage;
        EXPECT_EQ(CheckerStopLine(*list, c), PassStopLine(*list, c)) << c.what;
    }
}

}  // namespace
