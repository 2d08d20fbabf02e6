// bad_input_test.cpp - broken input to every setupsim command: each is
// answered by one clear line on stderr, exit code 2, and a device that is
// byte for byte what it was.
//
//   kCases      the table: the command line, how to break the workspace,
//               and a fragment the error line must hold
#include "workspace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace {

using namespace badinput;

// Each row of kCases runs as one test: a fresh workspace is made, broken and handed to setupsim,
// and its tree is compared before and after the run. The checks then want exit code 2, an empty
// stdout and a single stderr line that starts with "setupsim" and holds the row's fragment. A row
// is data alone, so another kind of bad input needs a new entry and no new test body.
struct Case {
    const char* what;
    std::vector<std::string> args;  // "{device}", "{package}", "{list}", "{root}" are filled in
    // Null when the command line alone is the bad input. Otherwise it runs before the first Tree,
    // so that its own changes are not taken for setupsim's.
    std::function<void(const Workspace&)> breakIt;
    // Goes through Fill like the arguments, so "{root}/file" is matched as the real path.
    const char* says;  // a fragment of the one error line
};

// Shown in test listings by what it breaks.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

const std::string kBadReg = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\r\n";

// A fragment is matched as a substring with letter case kept, so new wording in one of setupsim's
// messages may need its row changed too.
const std::vector<Case> kCases = {
    // install: the device
    {"a missing device folder", {"install", "--device", "{root}/none", "--package", "{package}"}, nullptr,
     "does not exist"},
    {"a device folder that is a file", {"install", "--device", "{root}/file", "--package", "{package}"},
     [](const Workspace& w) { WriteAll(w.root / "file", "x"); }, "{root}/file"},
    {"a device without its files folder", {"install", "--device", "{root}/bare", "--package", "{package}"},
     [](const Workspace& w) { WriteAll(w.root / "bare/registry.reg", ReadAll(w.device() / "registry.reg")); },
     "files"},
    {"a device without registry.reg", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) { fs::remove(w.device() / "registry.reg"); }, "registry"},
    {"a device registry with a syntax error", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) { WriteAll(w.device() / "registry.reg", kBadReg); }, "registry.reg:3"},
    {"a device without \\Windows", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) { fs::remove_all(w.device() / "files/Windows"); }, "Windows"},
    {"a device whose installation folder is a file", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) { WriteAll(w.device() / "files/Program Files", "x"); }, "Program Files"},
    // install: the package
    {"a package folder that is a file", {"install", "--device", "{device}", "--package", "{list}"}, nullptr,
     "not a folder"},
    {"a move list that is a folder", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) {
         // The file has to go first, since a folder cannot be made under a name that a file holds.
         fs::remove(w.package() / "InWcopy.ini");
         fs::create_directory(w.package() / "InWcopy.ini");
     },
     "move list"},
    {"a move list that is a dangling link", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) {
         // A link cannot be made over an existing name, so the list goes first. Nothing in this
         // row creates "gone", which leaves the link dangling.
         fs::remove(w.package() / "InWcopy.ini");
         fs::create_symlink(w.root / "gone", w.package() / "InWcopy.ini");
     },
     "move list"},
    {"a package file name with a character no device name may hold",
     {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) { WriteAll(w.package() / "A:B.DLL", "x"); }, "A:B.DLL"},
    {"a package file name that is not UTF-8", {"install", "--device", "{device}", "--package", "{package}"},
     [](const Workspace& w) { WriteAll(w.package() / "LATIN\xE9.DLL", "x"); }, "UTF-8"},
    // install: options
    {"a module that is not a module",
     {"install", "--device", "{device}", "--package", "{package}", "--module", "{list}"}, nullptr, "module"},
    {"an installation folder with ..",
     {"install", "--device", "{device}", "--package", "{package}", "--install-dir", "\\A\\..\\B"}, nullptr, ".."},
    {"an installation folder with |",
     {"install", "--device", "{device}", "--package", "{package}", "--install-dir", "\\A|B"}, nullptr, "character"},
    {"an installation folder too long for any file",
     {"install", "--device", "{device}", "--package", "{package}", "--install-dir", "\\" + std::string(260, 'I')},
     nullptr, "longer"},
    {"an installation folder the device makes as one folder and looks in as another",
     {"install", "--device", "{device}", "--package", "{package}", "--install-dir", "\\Program Files\\Zentrova.."},
     nullptr, "looks in \"Zentrova.\""},
    {"an empty installation folder", {"install", "--device", "{device}", "--package", "{package}", "--install-dir", ""},
     nullptr, "install-dir"},
    {"a negative code page", {"install", "--device", "{device}", "--package", "{package}", "--codepage", "-1"}, nullptr,
     "codepage"},
    {"a code page the host cannot convert",
     {"install", "--device", "{device}", "--package", "{package}", "--codepage", "1"}, nullptr, "codepage"},
    {"a registry option naming a folder",
     {"install", "--device", "{device}", "--package", "{package}", "--registry", "{package}"}, nullptr, "registry"},
    {"an option without its value", {"install", "--device", "{device}", "--package"}, nullptr, "package"},
    // remove
    {"remove: a device folder that is a file", {"remove", "--device", "{list}"}, nullptr, "device"},
    {"remove: a device registry with a syntax error", {"remove", "--device", "{device}"},
     [](const Workspace& w) { WriteAll(w.device() / "registry.reg", kBadReg); }, "registry.reg:3"},
    {"remove: an installation folder with ..", {"remove", "--device", "{device}", "--install-dir", "\\A\\..\\B"},
     nullptr, ".."},
    {"remove: a missing module", {"remove", "--device", "{device}", "--module", "{root}/none.so"}, nullptr, "module"},
    // check and explain
    {"check: a list that is a dangling link", {"check", "{root}/link.ini"},
     [](const Workspace& w) { fs::create_symlink(w.root / "gone", w.root / "link.ini"); }, "link.ini"},
    {"check: an installation folder without \\", {"check", "{list}", "--install-dir", "Program Files"}, nullptr,
     "install-dir"},
    {"check: a package folder that is a file", {"check", "{list}", "--package", "{list}"}, nullptr, "package"},
    {"check: a code page the host cannot convert", {"check", "{list}", "--codepage", "77777"}, nullptr, "codepage"},
    {"explain: a list that is a folder", {"explain", "{package}"}, nullptr, "folder"},
    {"explain: a missing package folder", {"explain", "{list}", "--package", "{root}/none"}, nullptr, "package"},
    {"explain: an installation folder with |", {"explain", "{list}", "--install-dir", "\\A|B"}, nullptr, "character"},
    {"explain: two lists", {"explain", "{list}", "{list}"}, nullptr, "{list}"},
};

class BadInput : public ::testing::TestWithParam<Case> {};

// The checks are EXPECTs but for one, so a single run shows as much as it can of what is wrong
// with a row; each message begins with the row's description.
TEST_P(BadInput, OneClearLineExitTwoDeviceUnchanged)
{
    const Case& c = GetParam();
    Workspace w = Workspace::Make("bad-input");
    if (c.breakIt)
        c.breakIt(w);
    // The scratch folder stands beside the workspace, "x.out" next to "x", so that whatever the
    // run leaves in it does not show up in Tree(w.root).
    fs::path scratch = w.root.string() + ".out";
    fs::create_directories(scratch);

    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(Fill(a, w));
    auto before = Tree(w.root);
    Outcome r = RunSetupsim(args, scratch);
    auto after = Tree(w.root);

    EXPECT_EQ(r.exit, 2) << c.what << "\nstderr: " << r.err << "stdout: " << r.out;
    // Compared down to a bool, so a failure names the row and does not print two whole trees.
    EXPECT_TRUE(before == after) << c.what << ": the workspace changed";
    // An empty string would slip through the next check: find gives npos, and size() - 1 wraps
    // round to the same value. The ASSERT ends the test before that.
    ASSERT_FALSE(r.err.empty()) << c.what << ": no error line";
    // Holds only when the first newline is the last character: "abc\n" gives 3 and 3, "a\nb\n"
    // gives 1 and 3, and text with no newline gives npos.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": the error is not one line: " << r.err;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("setupsim", 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(Fill(c.says, w)), std::string::npos) << c.what << ": expected \"" << Fill(c.says, w)
                                                               << "\" in " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what << ": stdout holds " << r.out;

    // The error_code overloads keep a failed clean-up from throwing and turning a good row into a
    // failed one.
    std::error_code ignored;
    fs::remove_all(w.root, ignored);
    fs::remove_all(scratch, ignored);
}

// Makes one test of each row, named through CaseName, so a new row is picked up by itself.
INSTANTIATE_TEST_SUITE_P(Setupsim, BadInput, ::testing::ValuesIn(kCases), CaseName<Case>);

}  // namespace
