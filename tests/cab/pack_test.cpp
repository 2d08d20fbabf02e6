// setupsim pack: what it writes reads back through the project's reader and
// Debian's cabextract member for member, the same input gives the same
// bytes, and what the format cannot hold is refused with nothing written.
#include "cab_fixture.h"

#include "sim/cab/cabinet.h"

using namespace cabtest;

namespace {

class PackTest : public CabTest {
protected:
    // The demo's options, each pair in `more` replacing or adding one.
    Result Pack(const std::string& package, const std::string& output, std::vector<std::string> more = {})
    {
        // Keyed by option name, so a pair from more takes the place of a default instead of
        // appearing twice on the command line. {"--app", "X"} changes the application name;
        // {"--compress", "mszip"} adds an option.
        std::map<std::string, std::string> options{{"--output", output},
                                                   {"--app", "Zentrova"},
                                                   {"--provider", "QUORM"},
                                                   {"--setup-dll", Put("SETUP.dll", DevicePe())},
                                                   {"--arch", "x86"}};
        // Stops when no full pair is left, so an empty more adds nothing.
        for (size_t i = 0; i + 1 < more.size(); i += 2)
            options[more[i]] = more[i + 1];
        std::vector<std::string> args{"pack", package};
        for (const auto& [name, value] : options)
            args.insert(args.end(), {name, value});
        return Run(args);
    }

    // Member name -> where its bytes come from in the demo package.
    std::map<std::string, std::string> Expected()
    {
        // Numbers follow the file names in alphabetical order from 001, and the setup DLL has 999.
        // ZENTROVA.000 is left out because pack makes it and the demo folder has no file to
        // compare it with.
        return {{"ZENTROVA.001", ReadAll(Source("demo/package/APP.DLL"))},
                {"ZENTROVA.002", ReadAll(Source("demo/package/HELPER.DLL"))},
                {"ZENTROVA.003", ReadAll(Source("demo/package/InWcopy.ini"))},
                {"ZENTROVA.004", ReadAll(Source("demo/package/README.TMP"))},
                {"ZENTROVA.005", ReadAll(Source("demo/package/ZDRIVER.DLL"))},
                {"ZENTROVA.999", DevicePe()}};
    }
};

TEST_F(PackTest, WhatPackWritesReadsBackInTheFormatsOrder)
{
    for (const char* compression : {"none", "mszip"}) {
        std::string cabFile = Scratch(std::string("demo-") + compression + ".cab");
        Result r = Pack(Source("demo/package"), cabFile, {"--compress", compression});
        ASSERT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "0 errors, 0 warnings")) << r.out;
        cab::Container container = cab::ReadContainer(ReadAll(cabFile));
        std::vector<std::string> order;
        for (const cab::Member& m : container.members)
            order.push_back(m.name);
        // The control file comes first, then the setup DLL, then the package's files from the
        // highest number down to 001.
        EXPECT_EQ(order, (std::vector<std::string>{"ZENTROVA.000", "ZENTROVA.999", "ZENTROVA.005", "ZENTROVA.004",
                                                   "ZENTROVA.003", "ZENTROVA.002", "ZENTROVA.001"}));
        for (const auto& [name, bytes] : Expected())
            EXPECT_EQ(container.Find(cab::MemberNumber(name))->bytes, bytes) << name;
        // The checks above see members only; these see what the control file says about them, with
        // the folders resolved to device paths. files[2] is ZENTROVA.003, as the index starts at
        // 0.
        cab::Cabinet cabinet = cab::OpenCabinet(ReadAll(cabFile), {});
        EXPECT_EQ(cabinet.installDir, u"\\Program Files\\Zentrova");
        EXPECT_EQ(cabinet.files[2].path, u"\\Windows\\InWcopy.ini");
        EXPECT_EQ(cabinet.files[0].flags, cab::kFileIgnoreDate);
    }
}

TEST_F(PackTest, TheSameInputGivesTheSameBytes)
{
    // The outputs have different names, so the comparison also shows that the output's name does
    // not get into the bytes.
    ASSERT_EQ(Pack(Source("demo/package"), Scratch("a.cab")).exit, 0);
    ASSERT_EQ(Pack(Source("demo/package"), Scratch("b.cab")).exit, 0);
    EXPECT_EQ(ReadAll(Scratch("a.cab")), ReadAll(Scratch("b.cab")));
}

TEST_F(PackTest, CabextractReadsWhatPackWrites)
{
    // The shell's command -v fails when the program is not found; the test is then skipped, since
    // that says nothing about pack.
    if (std::system("command -v cabextract >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cabextract is not installed (scripts/bootstrap.sh build installs it)";
    for (const char* compression : {"none", "mszip"}) {
        std::string cabFile = Scratch(std::string("x-") + compression + ".cab");
        ASSERT_EQ(Pack(Source("demo/package"), cabFile, {"--compress", compression}).exit, 0);
        fs::path out = scratch_ / (std::string("extracted-") + compression);
        fs::create_directories(out);
        std::string command = "cabextract -q -d " + ShellQuote(out.string()) + " " + ShellQuote(cabFile) + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::map<std::string, std::string> expected = Expected();
        // The control file has no source on disk, so its expected bytes come from the project's
        // reader: for this member the two readers are held against each other. The whole folder is
        // compared, so an extra file fails as well.
        expected["ZENTROVA.000"] = cab::ReadContainer(ReadAll(cabFile)).Find(0)->bytes;
        EXPECT_EQ(Contents(out), expected) << compression;
    }
}

TEST_F(PackTest, WhatTheFormatCannotHoldIsRefusedAndNothingIsWritten)
{
    // Members 001 to 998 are left for files, as 000 and 999 are taken, so 999 files are one too
    // many.
    fs::path many = scratch_ / "many";
    for (int i = 0; i < 999; i++)
        WriteAll(many / ("F" + std::to_string(i) + ".DAT"), "x");
    fs::path foreign = scratch_ / "foreign";
    WriteAll(foreign / "\xD0\x96.DLL", "x");  // Cyrillic Zhe: no byte in code page 1252
    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> more;
        const char* says;
    };
    // Where a limit is tested, the value is the first one past it: 41 characters against 40.
    const Case cases[] = {
        {"999 files", many.string(), {}, "more than 998 files"},
        {"name outside the code page", foreign.string(), {}, "code page 1252 cannot hold"},
        {"application name of 41 characters", Source("demo/package"), {"--app", std::string(41, 'A')}, "1 to 40"},
        {"unknown architecture", Source("demo/package"), {"--arch", "z80"}, "not an architecture"},
        {"installation folder climbing out", Source("demo/package"), {"--install-dir", "%CE1%\\..\\x"}, "\"..\""},
        {"installation folder without %CEn%", Source("demo/package"), {"--install-dir", "Zentrova"}, "%CE1% to %CE17%"},
        {"missing package", Scratch("nowhere"), {}, "does not exist"},
    };
    for (const Case& c : cases) {
        // The cases share one output path, and none may create it; a file left by one would make
        // the following ones fail too.
        std::string output = Scratch("refused.cab");
        Result r = Pack(c.package, output, c.more);
        EXPECT_EQ(r.exit, 2) << c.name << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(output)) << c.name;
    }
}

}  // namespace
