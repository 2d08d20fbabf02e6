// inf_fixture.h - what the .inf tests share: a scratch folder holding a
// small package (the demo package's files under pkg/, a device setup DLL),
// the base .inf that packs it, its lines changed one at a time by a test,
// and setupsim run as users run it.
//
//   kBase      the base .inf, a line a string: tests name lines by number
//   Edit       a change to the base: a line replaced, lines inserted after
//              one, or lines removed; edits are made in the order given,
//              each on the lines the one before left, so a test lists them
//              from the bottom of the file up
#pragma once

#include "tests/cab/pe_file.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace inftest {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::Result;
using testsupport::WriteAll;

inline std::string Source(const std::string& relative) { return (fs::path(ZS_SOURCE_DIR) / relative).string(); }

// Line n of the .inf is kBase[n - 1].
inline const std::vector<std::string> kBase = {
    "[Version]",                                 // 1
    "Signature = \"$Windows NT$\"",              // 2
    "Provider = \"QUORM\"",                      // 3
    "CESignature = \"$Windows CE$\"",            // 4
    "",                                          // 5
    "[CEStrings]",                               // 6
    "AppName = \"Zentrova\"",                    // 7
    "InstallDir = %CE1%\\%AppName%",             // 8
    "",                                          // 9
    "[CEDevice]",                                // 10
    "ProcessorType = 386",                       // 11
    "",                                          // 12
    "[DefaultInstall]",                          // 13
    "CopyFiles = Files.App,Files.List",          // 14
    "AddReg = Registry",                         // 15
    "CEShortcuts = Shortcuts",                   // 16
    "CESetupDLL = SETUP.dll",                    // 17
    "",                                          // 18
    "[SourceDisksNames]",                        // 19
    "1 = ,\"package\",,pkg",                     // 20
    "2 = ,\"setup\",,",                          // 21
    "",                                          // 22
    "[SourceDisksFiles]",                        // 23
    "APP.DLL = 1",                               // 24
    "HELPER.DLL = 1",                            // 25
    "ZDRIVER.DLL = 1",                           // 26
    "README.TMP = 1",                            // 27
    "InWcopy.ini = 1",                           // 28
    "SETUP.dll = 2",                             // 29
    "",                                          // 30
    "[DestinationDirs]",                         // 31
    "Files.App = 0,%InstallDir%",                // 32
    "Files.List = 0,%CE2%",                      // 33
    "Shortcuts = 0,%CE11%",                      // 34
    "",                                          // 35
    "[Files.App]",                               // 36
    "APP.DLL,,,0x40000000",                      // 37
    "HELPER.DLL,,,0x40000000",                   // 38
    "ZDRIVER.DLL,,,0x40000000",                  // 39
    "README.TMP,,,0x40000000",                   // 40
    "",                                          // 41
    "[Files.List]",                              // 42
    "InWcopy.ini,,,0x40000000",                  // 43
    "",                                          // 44
    "[Registry]",                                // 45
    "HKLM,Software\\QUORM\\Zentrova,Version,0x00010001,3",  // 46
    "",                                          // 47
    "[Shortcuts]",                               // 48
    "Zentrova,0,APP.DLL",                        // 49
};

using Lines = std::vector<std::string>;
using Edit = std::function<void(Lines&)>;

inline Edit Replace(size_t line, std::string text)
{
    return [=](Lines& lines) { lines.at(line - 1) = text; };
}
inline Edit InsertAfter(size_t line, Lines more)
{
    return [=](Lines& lines) { lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line), more.begin(), more.end()); };
}
inline Edit Remove(size_t first, size_t last)
{
    return [=](Lines& lines) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first - 1), lines.begin() + static_cast<std::ptrdiff_t>(last));
    };
}
inline Edit Append(Lines more) { return [=](Lines& lines) { lines.insert(lines.end(), more.begin(), more.end()); }; }

inline std::string Text(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

class InfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy(Source("demo/package"), scratch_ / "pkg", fs::copy_options::recursive);
        WriteAll(scratch_ / "SETUP.dll", cabtest::DevicePe());
    }

    fs::path Path(const std::string& name) const { return scratch_ / name; }
    std::string Scratch(const std::string& name) const { return Path(name).string(); }

    // The base .inf with the edits made, written as app.inf; its path.
    std::string Inf(const std::vector<Edit>& edits = {}, const std::string& name = "app.inf") const
    {
        Lines lines = kBase;
        for (const Edit& edit : edits)
            edit(lines);
        WriteAll(scratch_ / name, Text(lines));
        return Scratch(name);
    }

    Result Run(const std::vector<std::string>& args) const
    {
        return testsupport::RunProgram(ZS_SETUPSIM_PATH, args, "NO_COLOR=1", scratch_.path());
    }

    testsupport::ScratchFolder scratch_{"inf-test"};
};

inline bool Contains(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

}  // namespace inftest
