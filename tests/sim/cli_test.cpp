// cli_test.cpp - setupsim as a user and a pipeline run it: each command on
// the demo's fixtures, exit codes, the key lines of each report, the shape
// of each JSON document, and bad input answered in one line with exit code
// 2 and the device untouched.
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testsupport::Contents;
using testsupport::ReadAll;
using testsupport::Result;
using testsupport::ShellQuote;

// Each test owns a scratch folder with its own copy of the demo device, starts the program as a
// child process through Run, and judges it by exit code, output and the files left in device_.
// Since the device is a copy, a test may delete parts of it or let an installation change it
// without touching the fixtures or another test.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = scratch_ / "device";
        // The target does not exist yet, so the copy creates it with the fixture's contents
        // directly inside, and device_ / "files" is the root of the device's file system.
        fs::copy(Source("demo/device"), device_, fs::copy_options::recursive);
    }

    // ZS_SOURCE_DIR comes from the build. A test that needs other content than a fixture has
    // writes it under scratch_ and passes that path instead.
    static std::string Source(const std::string& relative) { return (fs::path(ZS_SOURCE_DIR) / relative).string(); }
    std::string Device() const { return device_.string(); }

    // stdoutTo: where the output goes instead of a file the test reads.
    Result Run(const std::vector<std::string>& args, const std::string& env = "NO_COLOR=1",
               const std::string& stdoutTo = "") const
    {
        // NO_COLOR=1 by default keeps escape sequences out of the text that tests search for
        // fragments. With stdoutTo set, a test has only the exit code and stderr to judge by.
        return testsupport::RunProgram(ZS_SETUPSIM_PATH, args, env, scratch_.path(), stdoutTo);
    }

    static json Parse(const Result& result)
    {
        // Output that does not parse is recorded as a failure and answered with an empty object,
        // so the test goes on. Reading an absent key of a non-const json adds a null there, so a
        // comparison with the expected value then fails instead of throwing.
        try {
            return json::parse(result.out);
        } catch (const json::exception& e) {
            ADD_FAILURE() << "stdout is not one JSON document: " << e.what() << "\n" << result.out;
            return json::object();
        }
    }

    testsupport::ScratchFolder scratch_{"sim-cli-test"};
    fs::path device_;
};

bool Contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

}  // namespace

TEST_F(CliTest, InstallReportsTheBoxTheResultAndTheChanges)
{
    // A real installation, not a dry run: the marks in the report stand for an added file (+), a
    // changed one (~) and a removed key (-), and the last check looks for the added file on the
    // device itself.
    Result r = Run({"install", "--device", Device(), "--package", Source("demo/package")});
    EXPECT_EQ(r.exit, 0) << r.err;
    for (const char* fragment : {"Setup finished.", "Zentrova", "Install_Exit answered 0", "MOVELIST_DONE",
                                 "+ \\Windows\\APP.DLL", "~ \\Windows\\HELPER.DLL",
                                 "- HKEY_LOCAL_MACHINE\\Software\\Apps\\ZentrovaOld"})
        EXPECT_TRUE(Contains(r.out, fragment)) << fragment << "\n" << r.out;
    // Both reasons for plain text hold in this run. ColourOnlyWhenAskedOrOnATerminal takes them
    // apart.
    EXPECT_FALSE(Contains(r.out, "\x1b[")) << "no colour under NO_COLOR or into a pipe";
    // The device path \Windows\APP.DLL is files/Windows/APP.DLL under the device folder.
    EXPECT_TRUE(fs::exists(device_ / "files" / "Windows" / "APP.DLL"));
}

TEST_F(CliTest, InstallJsonHasTheDocumentedShape)
{
    Result r = Run({"install", "--device", Device(), "--package", Source("demo/package"), "--json", "--trace"});
    EXPECT_EQ(r.exit, 0) << r.err;
    json doc = Parse(r);
    EXPECT_EQ(doc["command"], "install");
    EXPECT_EQ(doc["outcome"], "finished");
    EXPECT_EQ(doc["exitCode"], 0);
    EXPECT_EQ(doc["installExit"], 0);
    // The count is asserted before the elements are read, because indexing a null or a short array
    // would quietly add nulls.
    ASSERT_EQ(doc["messageBoxes"].size(), 1u);
    EXPECT_EQ(doc["messageBoxes"][0]["caption"], "Zentrova");
    EXPECT_EQ(doc["messageBoxes"][0]["text"], "Setup finished.\nPlease save data and reset the device.");
    EXPECT_EQ(doc["messageBoxes"][0]["buttons"], json::array({"OK"}));
    ASSERT_EQ(doc["passes"].size(), 1u);
    EXPECT_EQ(doc["passes"][0]["result"], "MOVELIST_DONE");
    // The pass went through the whole list: five lines here, five entries in "list" below, and
    // five lines when explain reads the same fixture.
    EXPECT_EQ(doc["passes"][0]["lines"].size(), 5u);
    EXPECT_EQ(doc["repeated"], false);
    EXPECT_EQ(doc["list"].size(), 5u);
    EXPECT_TRUE(doc["changes"]["files"].is_array());
    EXPECT_EQ(doc["changes"]["keysRemoved"].size(), 2u);
    // is_array is needed beside empty, because a json null is empty too and a missing "findings"
    // would otherwise pass.
    EXPECT_TRUE(doc["findings"].is_array() && doc["findings"].empty()) << doc["findings"];
    // A loop over null runs zero times, so without this assertion a missing trace would satisfy
    // the loop below.
    ASSERT_TRUE(doc["trace"].is_array());
    EXPECT_EQ(doc["trace"][0]["function"], "SetForegroundWindow");
    for (const json& call : doc["trace"])
        EXPECT_TRUE(call.contains("arguments") && call.contains("result"));
}

// --json holds every finding the text report shows.
TEST_F(CliTest, InstallJsonCarriesTheCheckersFindings)
{
    fs::path package = scratch_ / "package";
    fs::copy(Source("demo/package"), package, fs::copy_options::recursive);
    // Opening for output truncates the copied list, and binary mode keeps each \r\n as written.
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the program starts.
    std::ofstream(package / "InWcopy.ini", std::ios::binary) << "w,APP.DLL\r\nW,APP.DLL\r\n";
    Result text = Run({"install", "--device", Device(), "--package", package.string()});
    // Neither exit code is checked, since only the findings matter here. The first run may have
    // changed the device, but the findings expected are about the two lines of the list.
    Result r = Run({"install", "--device", Device(), "--package", package.string(), "--json", "--dry-run"});
    json doc = Parse(r);
    ASSERT_EQ(doc["findings"].size(), 2u) << doc["findings"];
    EXPECT_EQ(doc["findings"][0]["severity"], "warning");
    EXPECT_EQ(doc["findings"][1]["severity"], "error");
    EXPECT_EQ(doc["findings"][1]["line"], 2);
    // The message is taken from the JSON and looked for in the text report, so the two reports
    // must word the finding alike.
    EXPECT_TRUE(Contains(text.out, doc["findings"][1]["message"].get<std::string>())) << text.out;
}

TEST_F(CliTest, InstallFailureSaysWhatReallyHappened)
{
    fs::remove_all(device_ / "files" / "KD Folder");
    Result r = Run({"install", "--device", Device(), "--package", Source("demo/package"), "--trace"});
    EXPECT_EQ(r.exit, 1);
    // The box blames memory while the call failed with error 3. The report must show both, and the
    // CopyFileW fragment is there because of --trace.
    for (const char* fragment :
         {"Setup failed.", "Not enough memory.", "stopped at line 3", "M,ZDRIVER.DLL",
          "3, ERROR_PATH_NOT_FOUND: the folder \"\\KD Folder\\System Files\" does not exist",
          "The exit step repeated the pass", "Pass 2: could not open the list", "CopyFileW(\"\\Program Files"})
        EXPECT_TRUE(Contains(r.out, fragment)) << fragment << "\n" << r.out;

    fs::remove_all(device_);
    fs::copy(Source("demo/device"), device_, fs::copy_options::recursive);
    fs::remove_all(device_ / "files" / "KD Folder");
    json doc = Parse(Run({"install", "--device", Device(), "--package", Source("demo/package"), "--json"}));
    EXPECT_EQ(doc["outcome"], "failed");
    EXPECT_EQ(doc["exitCode"], 1);
    EXPECT_EQ(doc["repeated"], true);
    // The two threes are different things: the third line of the list here, and below it the Win32
    // error code 3, ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(doc["passes"][0]["stopLine"], 3);
    EXPECT_EQ(doc["passes"][0]["error"], 3);
    EXPECT_EQ(doc["passes"][0]["errorName"], "ERROR_PATH_NOT_FOUND");
    EXPECT_EQ(doc["passes"][0]["failedCall"]["function"], "CopyFileW");
    // Index 1 is the repeated pass, the "Pass 2" of the text report, which ended without opening
    // the list.
    EXPECT_EQ(doc["passes"][1]["end"], "open-failed");
}

TEST_F(CliTest, DryRunLeavesTheDeviceUntouched)
{
    auto before = Contents(device_);
    Result r = Run({"install", "--device", Device(), "--package", Source("demo/package"), "--dry-run"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "dry run")) << r.out;
    // A dry run still reports the changes an installation would make. Only the comparison with the
    // earlier snapshot shows that they were not made.
    EXPECT_TRUE(Contains(r.out, "+ \\Windows\\APP.DLL")) << r.out;
    EXPECT_EQ(Contents(device_), before);
}

TEST_F(CliTest, RemoveIsRefusedAndNothingChanges)
{
    auto before = Contents(device_);
    Result r = Run({"remove", "--device", Device()});
    // A refusal is exit code 1, an answer from the module, as against 2 for input the program
    // cannot use.
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Contains(r.out, "Uninstall_Init answered 1")) << r.out;
    EXPECT_TRUE(Contains(r.out, "refuses")) << r.out;
    json doc = Parse(Run({"remove", "--device", Device(), "--json"}));
    EXPECT_EQ(doc["uninstallInit"], 1);
    EXPECT_EQ(doc["refused"], true);
    EXPECT_EQ(doc["exitCode"], 1);
    // One snapshot serves both runs, the text one and the JSON one, as neither may change
    // anything.
    EXPECT_EQ(Contents(device_), before);
}

TEST_F(CliTest, CheckGivesCompilerStyleDiagnostics)
{
    std::string broken = Source("demo/broken/InWcopy.ini");
    Result r = Run({"check", broken});
    EXPECT_EQ(r.exit, 1);
    for (std::string fragment : {broken + ":3:1: error: lower-case 'm'", broken + ":4:3: error:",
                                 broken + ":5:3: error:", broken + ":8:12: warning:", std::string("the pass stops at line 4")})
        EXPECT_TRUE(Contains(r.out, fragment)) << fragment << "\n" << r.out;

    json doc = Parse(Run({"check", broken, "--json"}));
    EXPECT_EQ(doc["command"], "check");
    EXPECT_EQ(doc["stopLine"], 4);
    EXPECT_GE(doc["errors"].get<int>(), 1);
    ASSERT_FALSE(doc["diagnostics"].empty());
    for (const char* field : {"file", "line", "column", "severity", "message"})
        EXPECT_TRUE(doc["diagnostics"][0].contains(field)) << field;
    EXPECT_EQ(doc["lines"].size(), 8u);

    Result clean = Run({"check", Source("demo/package/InWcopy.ini"), "--package", Source("demo/package")});
    EXPECT_EQ(clean.exit, 0) << clean.out;
    EXPECT_TRUE(Contains(clean.out, "0 errors, 0 warnings")) << clean.out;
}

TEST_F(CliTest, CheckOptionsChangeTheVerdict)
{
    fs::path list = scratch_ / "InWcopy.ini";
    // The name is 200 characters long, so the length of the folder put before it decides whether
    // the path still fits.
    std::ofstream(list, std::ios::binary) << "M," << std::string(200, 'N') << "\r\n";
    EXPECT_EQ(Run({"check", list.string()}).exit, 0);
    // The folder is 61 characters with its backslash, so the full path has 61 + 1 + 200 = 262
    // characters, over the limit of 259. The list itself is the same as in the run before.
    Result longFolder = Run({"check", list.string(), "--install-dir", "\\" + std::string(60, 'F')});
    EXPECT_EQ(longFolder.exit, 1);
    EXPECT_TRUE(Contains(longFolder.out, "more than 259")) << longFolder.out;
}

TEST_F(CliTest, ExplainShowsEachLineAndWhereThePassStops)
{
    Result r = Run({"explain", Source("demo/broken/InWcopy.ini")});
    // explain exits 0 on the list for which check exits 1: it describes what the lines do and
    // passes no verdict.
    EXPECT_EQ(r.exit, 0) << r.err;
    for (const char* fragment : {"LINE  CODE  ACTION", "\\Program Files\\Zentrova\\APP.DLL", "\\Windows\\ZDRIVER.DLL",
                                 "HKEY_LOCAL_MACHINE\\Software\\Apps\\", "the pass stops at line 4", "refused"})
        EXPECT_TRUE(Contains(r.out, fragment)) << fragment << "\n" << r.out;
    json doc = Parse(Run({"explain", Source("demo/package/InWcopy.ini"), "--json"}));
    EXPECT_EQ(doc["command"], "explain");
    ASSERT_EQ(doc["lines"].size(), 5u);
    EXPECT_EQ(doc["lines"][2]["target"], "\\KD Folder\\System Files\\ZDRIVER.DLL");
    EXPECT_EQ(doc["lines"][3]["action"], "delete key");
}

TEST_F(CliTest, ColourOnlyWhenAskedOrOnATerminal)
{
    std::string broken = Source("demo/broken/InWcopy.ini");
    // Run still sets NO_COLOR=1 here and the output is captured, so --color always has to win over
    // both.
    EXPECT_TRUE(Contains(Run({"check", broken, "--color", "always"}).out, "\x1b["));
    // By the NO_COLOR convention an empty value does not count, which leaves the missing terminal
    // as the reason for plain text.
    EXPECT_FALSE(Contains(Run({"check", broken}, "NO_COLOR=").out, "\x1b[")) << "a pipe is no terminal";
}

// A reader that goes away: every command that writes much says so on stderr
// and exits 3, never killed by SIGPIPE.
TEST_F(CliTest, AClosedPipeIsExitThreeWithOneLine)
{
    fs::path package = scratch_ / "package";
    fs::create_directories(package);
    std::string list;
    // The list comes to 328,890 bytes, far over the 64 KiB a Linux pipe holds by default. A short
    // report would fit in the pipe and be written without error even though the reader had gone.
    for (int i = 0; i < 20000; i++)
        list += "w,GONE" + std::to_string(i) + ".DLL\r\n";
    std::ofstream(package / "InWcopy.ini", std::ios::binary) << list;
    std::string listPath = (package / "InWcopy.ini").string();
    const std::vector<std::vector<std::string>> commands = {
        {"check", listPath},
        {"explain", listPath},
        {"install", "--device", Device(), "--package", package.string(), "--json", "--dry-run"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        // The command line is built by hand because Run has no way to put a reader behind the
        // program. Each part is quoted, as the string goes through a shell.
        std::string command = ShellQuote(ZS_SETUPSIM_PATH);
        for (const std::string& arg : args)
            command += " " + ShellQuote(arg);
        fs::path status = scratch_ / "status";
        // A pipeline's status is that of its last command, here head, so the subshell writes the
        // program's own exit code to a file. head leaves after 100 bytes, while the program still
        // has most of its report to write.
        std::string pipeline = "(" + command + " 2>" + ShellQuote((scratch_ / "err").string()) + "; echo $? >" +
                               ShellQuote(status.string()) + ") </dev/null | head -c 100 >/dev/null";
        ASSERT_EQ(std::system(pipeline.c_str()), 0);
        // A program killed by SIGPIPE would leave 141 here, which is 128 + 13.
        EXPECT_EQ(ReadAll(status), "3\n");
        std::string err = ReadAll(scratch_ / "err");
        EXPECT_TRUE(Contains(err, "cannot write")) << err;
        // The first newline must be the last character. With empty text both sides would be npos
        // and equal, so it is the check above that rules out silence.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
    }
}

TEST_F(CliTest, BadInputIsOneLineExitTwoAndTheDeviceUntouched)
{
    // An empty folder serves twice: as a package without a list, and as a folder given to check
    // where a file belongs.
    fs::create_directories(scratch_ / "nolist");
    // The third line lacks its closing bracket, which is why the message must point at bad.reg:3.
    std::ofstream(scratch_ / "bad.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\n";
    std::ofstream(scratch_ / "notamodule.so") << "not a module";
    std::string device = Device();
    std::string package = Source("demo/package");
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
    };
    // Each row has one thing wrong, so its fragment names that fault and no other. For --codepage,
    // abc is no number at all, while 99999 is a number but no code page.
    const Case cases[] = {
        {{"install", "--device", (scratch_ / "missing").string(), "--package", package}, "the device folder does not exist"},
        {{"install", "--device", device, "--package", (scratch_ / "missing").string()}, "the package folder does not exist"},
        {{"install", "--device", device, "--package", (scratch_ / "nolist").string()}, "the package has no move list"},
        {{"install", "--device", device, "--package", package, "--module", (scratch_ / "none.so").string()},
         "the setup module does not exist"},
        {{"install", "--device", device, "--package", package, "--module", (scratch_ / "notamodule.so").string()},
         "cannot load the setup module"},
        {{"install", "--device", device, "--package", package, "--registry", (scratch_ / "bad.reg").string()},
         "bad.reg:3:"},
        {{"install", "--device", device, "--package", package, "--codepage", "abc"}, "--codepage"},
        {{"install", "--device", device, "--package", package, "--codepage", "99999"}, "--codepage 99999"},
        {{"install", "--device", device, "--package", package, "--install-dir", "Program Files"}, "must be a device path"},
        {{"install", "--device", device}, "--package is required"},
        {{"install", "--device", device, "--package", package, "--frobnicate"}, "--frobnicate"},
        {{"remove", "--device", (scratch_ / "missing").string()}, "the device folder does not exist"},
        {{"check", (scratch_ / "missing.ini").string()}, "the move list does not exist"},
        {{"check", (scratch_ / "nolist").string()}, "is a folder"},
        {{"check", Source("demo/package/InWcopy.ini"), "--codepage", "99999"}, "--codepage 99999"},
        {{"explain", (scratch_ / "missing.ini").string()}, "the move list does not exist"},
        {{"frobnicate"}, "frobnicate"},
    };
    // Taken once before the loop and compared once after it, so it covers both runs of every row.
    auto before = Contents(device_);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = Run(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(Contains(r.err, c.fragment)) << r.err;
        // rfind with position 0 can match only at the very start, so this asks whether the line
        // begins with the program's name.
        EXPECT_EQ(r.err.rfind("setupsim", 0), 0u) << r.err;

        // The same fault again with --json: the error is now a document on stdout, even when the
        // command itself is unknown.
        std::vector<std::string> withJson = c.args;
        withJson.push_back("--json");
        Result j = Run(withJson);
        EXPECT_EQ(j.exit, 2);
        json doc = Parse(j);
        EXPECT_TRUE(doc.contains("error")) << j.out;
        EXPECT_EQ(doc["exitCode"], 2);
    }
    EXPECT_EQ(Contents(device_), before);
}

TEST_F(CliTest, HelpExplainsEachCommand)
{
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
    };
    // install has two rows because a row holds one fragment.
    const Case cases[] = {
        {{"--help"}, "install"},
        {{"install", "--help"}, "Exit codes: 0"},
        {{"install", "--help"}, "--dry-run"},
        {{"remove", "--help"}, "refuses"},
        {{"check", "--help"}, "FILE:LINE:COLUMN"},
        {{"explain", "--help"}, "where the pass would stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = Run(c.args);
        EXPECT_EQ(r.exit, 0);
        EXPECT_TRUE(Contains(r.out, c.fragment)) << r.out;
    }
}

// Output that cannot be written is a failure said on stderr, never exit 0.
TEST_F(CliTest, OutputThatCannotBeWrittenFails)
{
    // Writing to /dev/full fails with "no space left", as on a full disk. It is a Linux device, so
    // the test is skipped where it is absent.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::vector<std::vector<std::string>> commands = {
        {"check", Source("demo/broken/InWcopy.ini")},
        {"explain", Source("demo/broken/InWcopy.ini")},
        {"install", "--device", Device(), "--package", Source("demo/package"), "--json"},
        {"install", "--device", Device(), "--package", Source("demo/package"), "--dry-run"},
    };
    for (const auto& args : commands) {
        Result r = Run(args, "NO_COLOR=1", "/dev/full");
        // The failed write takes precedence over the command's own answer: check would exit 1 on
        // this list and explain 0, and both must give 3.
        EXPECT_EQ(r.exit, 3) << args[0] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "cannot write")) << args[0] << ": " << r.err;
    }
}

TEST_F(CliTest, ModulesThatAnswerOtherwise)
{
    // The installation folder is made by hand so that remove has something to take away. The
    // snapshot comes after it, so the folder counts as part of the untouched device.
    fs::create_directories(device_ / "files" / "Program Files" / "Zentrova");
    std::ofstream(device_ / "files" / "Program Files" / "Zentrova" / "APP.DLL") << "app";
    auto before = Contents(device_);

    Result cancelled = Run({"install", "--device", Device(), "--package", Source("demo/package"), "--module",
                            ZS_CONTRARY_MODULE_PATH});
    // The module's Install_Init returns 1, which cancels before any copying.
    EXPECT_EQ(cancelled.exit, 1);
    EXPECT_TRUE(Contains(cancelled.out, "Install_Init answered 1")) << cancelled.out;
    EXPECT_EQ(Contents(device_), before) << "a cancelled installation copies nothing";

    Result dryRun = Run({"remove", "--device", Device(), "--module", ZS_CONTRARY_MODULE_PATH, "--dry-run"});
    EXPECT_EQ(dryRun.exit, 0);
    EXPECT_TRUE(Contains(dryRun.out, "would remove")) << dryRun.out;
    EXPECT_EQ(Contents(device_), before);

    // The real removal comes last, because the two runs before it are compared with the same
    // snapshot.
    json doc = Parse(Run({"remove", "--device", Device(), "--module", ZS_CONTRARY_MODULE_PATH, "--json"}));
    EXPECT_EQ(doc["exitCode"], 0);
    EXPECT_EQ(doc["removed"], true);
    EXPECT_EQ(doc["filesRemoved"][0]["path"], "\\Program Files\\Zentrova\\APP.DLL");
    EXPECT_FALSE(fs::exists(device_ / "files" / "Program Files" / "Zentrova"));
    EXPECT_TRUE(fs::exists(device_ / "files" / "Windows" / "shell.exe")) << "only the installation folder goes";
}
