// install_test.cpp - the stand-in installer run in-process on the demo
// device: the report's diagnosis and changes, and the checker held against
// the real module on the same lists.
//
//   Fixture            a fresh copy of the demo device and a package of
//                      A.DLL and B.DLL with the list under test
//   Diagnosis          success, a missing folder, a refused line
//   Window             the report keeps a window of the list: on short lists
//                      every line; on a long one it leaves rows and findings
//                      out and says how many, while the JSON document writes
//                      every line from the spooled effects; one cut short by
//                      the host is still one document
//   CheckerAgrees      every pair of lines from a pool of tricky lines: where
//                      the pass refuses a line, the checker refuses the same
//                      line with an error, and never where the pass does not
#include "sim/engine/install.h"
#include "sim/engine/remove.h"
#include "sim/packages/open_package.h"
#include "sim/report/report.h"
#include "movelist/movelist.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy(fs::path(ZS_SOURCE_DIR) / "demo" / "device", scratch_ / "device", fs::copy_options::recursive);
        fs::create_directories(scratch_ / "package");
        Write("package/A.DLL", "a");
        Write("package/B.DLL", "bb");
        options_.device = scratch_ / "device";
        options_.package = scratch_ / "package";
        options_.setupDll.hostModule = ZS_MODULE_PATH;
        options_.openPackage = sim::OpenPackage;
    }

    // Replaces the file if it exists; the folder above it must be there already. Binary mode keeps
    // CR LF, lone line feeds and NUL bytes as the test gives them. The temporary stream closes at
    // the end of the statement, so the bytes are in the file before the caller goes on.
    void Write(const std::string& relative, const std::string& bytes)
    {
        std::ofstream(scratch_ / relative, std::ios::binary) << bytes;
    }

    // Gives each list a fresh device, so a test can run many lists in a loop without one seeing
    // the moves of another. The package keeps its other files from call to call: the loops rely on
    // sim::Install leaving A.DLL and B.DLL there.
    sim::InstallOutcome Run(const std::string& list)
    {
        Write("package/InWcopy.ini", list);
        // The old device goes first: fs::copy without an overwrite option fails on files that
        // exist, and files added by the run before would otherwise stay and hide a change.
        fs::remove_all(options_.device);
        fs::copy(fs::path(ZS_SOURCE_DIR) / "demo" / "device", options_.device, fs::copy_options::recursive);
        return sim::Install(options_);
    }

    // In memory where the host has it: every run saves the registry with an fsync.
    testsupport::ScratchFolder scratch_{"sim-install-test",
                                        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
    // A member, so that a test can set dryRun or inMemory before the run and hand the same options
    // to the report functions afterwards.
    sim::InstallOptions options_;
};

// Compares the device path exactly, case included. A misspelt path therefore simply gives false,
// which matters where a test expects false.
bool HasFile(const sim::InstallOutcome& outcome, sim::Change change, const std::string& path)
{
    for (const sim::FileChange& c : outcome.files)
        if (c.change == change && c.path == path)
            return true;
    return false;
}

}  // namespace

// One line for each of three kinds: W moves to \Windows, M to \KD Folder\System Files, T deletes a
// key under Software\Apps. The list has one T line but two keys go: the one under
// HKEY_CURRENT_USER belongs to no line and is removed because the installation succeeded.
TEST_F(InstallTest, SuccessReportsMovesDeletesAndKeys)
{
    sim::InstallOutcome outcome = Run("W,A.DLL\r\nM,B.DLL\r\nT,ZentrovaOld\r\n");
    EXPECT_TRUE(outcome.finished);
    // An ASSERT, since the next lines index the pass; with an EXPECT an empty vector would be read
    // out of bounds.
    ASSERT_EQ(outcome.diagnosis.passes.size(), 1u);
    EXPECT_EQ(outcome.diagnosis.passes[0].end, sim::PassEnd::Completed);
    EXPECT_EQ(outcome.diagnosis.passes[0].result, MOVELIST_DONE);
    EXPECT_FALSE(outcome.diagnosis.repeated);
    EXPECT_TRUE(HasFile(outcome, sim::Change::Added, "\\Windows\\A.DLL"));
    EXPECT_TRUE(HasFile(outcome, sim::Change::Added, "\\KD Folder\\System Files\\B.DLL"));
    EXPECT_FALSE(HasFile(outcome, sim::Change::Added, "\\Windows\\InWcopy.ini")) << "the list is deleted";
    std::vector<std::string> keys;
    for (const sim::KeyRemoval& key : outcome.keys)
        keys.push_back(key.path);
    // The whole vector is compared, so an extra key or another order fails as well as a missing
    // one.
    EXPECT_EQ(keys, (std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\QUORM\\PALVEX",
                                              "HKEY_LOCAL_MACHINE\\Software\\Apps\\ZentrovaOld"}));
}

// Names that differ only in case are two files on the host: each has its change.
TEST_F(InstallTest, ChangesKeepFilesWhoseNamesDifferOnlyInCase)
{
    // The package is changed from A.DLL to a.dll, so the added file must be reported in the list's
    // own spelling. HasFile would not accept \Windows\A.DLL for it.
    Write("package/a.dll", "other a");
    fs::remove(scratch_ / "package/A.DLL");
    fs::remove_all(options_.device);
    fs::copy(fs::path(ZS_SOURCE_DIR) / "demo" / "device", options_.device, fs::copy_options::recursive);
    // Both spellings are put on the device after the fresh copy and before the installation, which
    // is why this test does not use Run. A snapshot that folded case would merge the two into one
    // entry.
    std::ofstream(options_.device / "files/Windows/HELPER.DLL.OLD") << "x";
    std::ofstream(options_.device / "files/Windows/helper.dll.old") << "y";
    Write("package/InWcopy.ini", "W,a.dll\r\nX,B.DLL\r\n");
    sim::InstallOutcome outcome = sim::Install(options_);
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(HasFile(outcome, sim::Change::Added, "\\Windows\\a.dll"));
    sim::FileSnapshot after = sim::SnapshotFiles(options_.device / "files");
    EXPECT_TRUE(after.count("\\Windows\\HELPER.DLL.OLD") && after.count("\\Windows\\helper.dll.old"))
        << "a snapshot holds both spellings";
}

// A long list of changes shows its first and last rows and counts the rest.
TEST_F(InstallTest, LongChangesShowBothEndsAndCountTheRest)
{
    std::string list;
    // Numbers from 1000 to 1099 keep all names equally long, so alphabetical and numerical order
    // agree: F1000 is the first of them, F1099 the last and F1050 lies well inside.
    for (int i = 0; i < 100; i++) {
        std::string name = "F" + std::to_string(1000 + i) + ".DLL";
        Write("package/" + name, "f");
        list += "W," + name + "\r\n";
    }
    sim::InstallOutcome outcome = Run(list);
    ASSERT_TRUE(outcome.finished);
    size_t rows = outcome.files.size() + outcome.keys.size();
    // The 100 moved files alone are not enough here: at least one more change, such as a removed
    // key, must be among the rows.
    ASSERT_GT(rows, 100u);
    std::string full = sim::InstallText(options_, outcome, sim::Paint(false));
    // The search starts at the heading because the same names also occur in the list's own lines
    // further up. If the heading is missing, find gives npos and substr throws, which fails the
    // test.
    std::string report = full.substr(full.find("Changes on the device"));
    EXPECT_NE(report.find("\\Windows\\F1000.DLL"), std::string::npos) << report;
    EXPECT_NE(report.find("\\Windows\\F1099.DLL"), std::string::npos) << report;
    EXPECT_EQ(report.find("\\Windows\\F1050.DLL"), std::string::npos) << "the middle row is shown";
    // The report shows 40 rows in all, so the count depends on the outcome: 101 rows would read "…
    // 61 more changes".
    EXPECT_NE(report.find("… " + std::to_string(rows - 40) + " more changes"), std::string::npos) << report;
}

// The report without colour.
std::string Report(const sim::InstallOptions& options, const sim::InstallOutcome& outcome)
{
    return sim::InstallText(options, outcome, sim::Paint(false));
}

// The JSON document: the window's lines as kept, the others from the
// spooled effects and the list read again.
sim::Json Document(const sim::InstallOptions& options, const sim::InstallOutcome& outcome)
{
    std::ostringstream out;
    // An empty string means that nothing failed while writing. The last argument is the exit code
    // that the document carries when writing does fail, as
    // DocumentCutShortByTheHostIsStillOneDocument checks.
    EXPECT_EQ(sim::WriteInstallJson(out, options, outcome, nullptr, 0, 3), "");
    // With exceptions switched off, bad JSON gives a discarded value instead of a throw, so
    // callers have to check is_discarded before they look into the document.
    return sim::Json::parse(out.str(), nullptr, false);
}

TEST_F(InstallTest, ShortListsShowEveryLineAndTheDocumentEveryPass)
{
    struct Case {
        const char* what;
        std::string list;
        bool removeSystemFolder;
        int lines;   // in the list
        int passes;
    };
    std::string lines41, stopAndLines21 = "W,..\\A.DLL\r\n";
    for (int i = 1; i <= 41; i++)
        lines41 += "X,N" + std::to_string(i) + ".DLL\r\n";
    for (int i = 1; i <= 21; i++)
        stopAndLines21 += "X,N" + std::to_string(i) + ".DLL\r\n";
    // The refused line in the third case ends the installation after one pass, while the copy that
    // fails for the missing folder in the fourth brings a second pass.
    const Case cases[] = {
        {"success", "W,A.DLL\r\nM,B.DLL\r\nT,ZentrovaOld\r\nX,NONE.TMP\r\n", false, 4, 1},
        {"two windows and one line: no line is left out alone", lines41, false, 41, 1},
        {"a stop, then a window and one line never run", stopAndLines21, false, 22, 1},
        {"a missing folder and the repeated pass", "W,A.DLL\r\nM,B.DLL\r\nX,A.DLL\r\n", true, 3, 2},
        {"an empty list", "", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("package/InWcopy.ini", c.list);
        fs::remove_all(options_.device);
        fs::copy(fs::path(ZS_SOURCE_DIR) / "demo" / "device", options_.device, fs::copy_options::recursive);
        // This has to follow the fresh copy, which would bring the folder back; Run offers no
        // place for it in between.
        if (c.removeSystemFolder)
            fs::remove_all(options_.device / "files" / "KD Folder");
        sim::InstallOutcome outcome = sim::Install(options_);
        std::string text = Report(options_, outcome);
        // The fragment has no plural ending, so it catches both "more line" and "more lines".
        EXPECT_EQ(text.find(" more line"), std::string::npos) << "a short list leaves no line out:\n" << text;
        EXPECT_EQ(outcome.listLines, c.lines);
        sim::Json document = Document(options_, outcome);
        ASSERT_FALSE(document.is_discarded());
        EXPECT_EQ(document["list"].size(), static_cast<size_t>(c.lines));
        ASSERT_EQ(document["passes"].size(), static_cast<size_t>(c.passes));
        for (size_t p = 0; p < outcome.diagnosis.passes.size(); p++) {
            const sim::PassReport& pass = outcome.diagnosis.passes[p];
            // On these short lists the pass keeps every line it read, so kept lines and document
            // lines can be compared index by index. Lines after a stop are in "list" but not here.
            ASSERT_EQ(document["passes"][p]["lines"].size(), pass.lines.size());
            for (size_t i = 0; i < pass.lines.size(); i++)
                EXPECT_EQ(document["passes"][p]["lines"][i]["summary"], pass.lines[i].summary);
        }
    }
}

// 200 lines: line 1 moves A.DLL, 119 deletes of files the package lacks,
// line 121 moves A.DLL again and stops the pass, 79 lines never run.
TEST_F(InstallTest, BoundedReportOfALongListLeavesRowsOutAndCountsThem)
{
    std::string list = "W,A.DLL\r\n";
    for (int i = 2; i <= 120; i++)
        list += "X,GONE" + std::to_string(i) + ".DLL\r\n";
    list += "W,A.DLL\r\n";
    for (int i = 122; i <= 200; i++)
        list += "X,LATER" + std::to_string(i) + ".DLL\r\n";
    sim::InstallOutcome bounded = Run(list);

    ASSERT_EQ(bounded.diagnosis.passes.size(), 1u);
    const sim::PassReport& pass = bounded.diagnosis.passes[0];
    EXPECT_EQ(pass.stopLine, 121);
    EXPECT_NE(pass.explanation.find("line 1 moved it to"), std::string::npos) << pass.explanation;
    // lineCount tells all lines the pass read, lines holds the first 20 and the last 20 of them,
    // and leftOut is the difference: 121 - 40 = 81.
    EXPECT_EQ(pass.lineCount, 121);
    EXPECT_EQ(pass.lines.size(), 2u * sim::kWindowLines);
    EXPECT_EQ(pass.leftOut, 121 - 2 * sim::kWindowLines);
    EXPECT_EQ(bounded.listLines, 200);
    size_t findings = 0;
    // Walks the list once more with a visitor for findings alone, to get a total that no limit has
    // cut. The kept findings and the left-out count must add up to it.
    bounded.walkList({[&](const listcheck::Diagnostic&) { findings++; }, nullptr});
    EXPECT_GT(findings, sim::kShownFindings);
    EXPECT_EQ(bounded.check.diagnostics.size() + bounded.findingsLeftOut, findings);


    std::string text = Report(options_, bounded);
    EXPECT_NE(text.find("  … 81 more lines carried out (81 X)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  … 59 more lines not carried out\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" more findings (setupsim check InWcopy.ini tells them all)"), std::string::npos);
    EXPECT_NE(text.find("  20   X,GONE20.DLL"), std::string::npos) << "the first lines are shown";
    EXPECT_EQ(text.find("X,GONE21.DLL "), std::string::npos) << "the middle is left out";
    EXPECT_NE(text.find("  121  W,A.DLL"), std::string::npos) << "the stop line is shown";
    EXPECT_NE(text.find("  141  X,LATER141.DLL"), std::string::npos);
    EXPECT_EQ(text.find("X,LATER142.DLL"), std::string::npos);
    EXPECT_NE(text.find("lines 122-200 never ran"), std::string::npos);
}

// Every line the passes read is in the document: the window's as kept, the
// others from their spooled effects, each told as the window tells the same
// kind of line. Two passes: the second's effects follow the first's.
TEST_F(InstallTest, DocumentTellsEveryLineFromTheSpooledEffects)
{
    // Without this folder the M line at the end of the list fails, which brings the second pass.
    // Run would restore the folder, so the test calls sim::Install itself.
    fs::remove_all(scratch_ / "device" / "files" / "KD Folder");
    std::string list = "W,A.DLL\r\n";
    // Even lines delete a file that is not there, odd ones a key that is not there, so
    // neighbouring lines differ in kind and a line told from the wrong effects shows up.
    for (int i = 2; i <= 120; i++)
        list += (i % 2 ? "T,GoneKey" + std::to_string(i) : "X,GONE" + std::to_string(i) + ".DLL") + "\r\n";
    list += "M,B.DLL\r\n";
    Write("package/InWcopy.ini", list);
    sim::InstallOutcome outcome = sim::Install(options_);
    ASSERT_EQ(outcome.diagnosis.passes.size(), 2u);
    sim::Json document = Document(options_, outcome);
    ASSERT_FALSE(document.is_discarded());
    const sim::Json& lines = document["passes"][0]["lines"];
    ASSERT_EQ(lines.size(), 121u);
    // The comparison below means something only if the two kinds are told differently.
    ASSERT_NE(lines[1]["summary"], lines[2]["summary"]);
    for (int number = 2; number <= 120; number++) {
        EXPECT_EQ(lines[number - 1]["line"], number);
        EXPECT_EQ(lines[number - 1]["summary"], lines[number % 2 ? 2 : 1]["summary"]) << "line " << number;
    }
    EXPECT_EQ(lines[120]["status"], "failed");
    EXPECT_EQ(document["passes"][1]["end"], "open-failed");
}

// The list cannot be read again halfway through the document: what was
// written is closed into one valid document that says what failed.
TEST_F(InstallTest, DocumentCutShortByTheHostIsStillOneDocument)
{
    std::string list;
    // 60 lines are more than the 40 a pass keeps, so the document needs the list again for the 20
    // in the middle.
    for (int i = 1; i <= 60; i++)
        list += "X,N" + std::to_string(i) + ".DLL\r\n";
    sim::InstallOutcome outcome = Run(list);
    // Replaced only after the run has finished: the installation itself succeeds and the failure
    // falls into the writing of the document.
    outcome.walkList = [](const listcheck::ListVisitor&) -> listcheck::ListSummary {
        throw sim::HostFailure("the move list could not be read again: read: Input/output error");
    };
    std::ostringstream out;
    std::string failed = sim::WriteInstallJson(out, options_, outcome, nullptr, 0, 3);
    EXPECT_EQ(failed, "the move list could not be read again: read: Input/output error");
    sim::Json document = sim::Json::parse(out.str(), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << out.str();
    EXPECT_EQ(document["error"], failed);
    EXPECT_EQ(document["exitCode"], 3);
    EXPECT_EQ(document["outcome"], "finished") << "what was written before stays";
}

TEST_F(InstallTest, MissingFolderIsNamedAndTheRepeatedPassReported)
{
    fs::remove_all(scratch_ / "device" / "files" / "KD Folder");
    Write("package/InWcopy.ini", "W,A.DLL\r\nM,B.DLL\r\nX,A.DLL\r\n");
    sim::InstallOutcome outcome = sim::Install(options_);
    EXPECT_FALSE(outcome.finished);
    ASSERT_EQ(outcome.diagnosis.passes.size(), 2u);
    const sim::PassReport& first = outcome.diagnosis.passes[0];
    EXPECT_EQ(first.end, sim::PassEnd::EntryFailed);
    EXPECT_EQ(first.stopLine, 2);
    EXPECT_EQ(first.result, MOVELIST_NO_PATH);
    // Must hold before the record is dereferenced on the next line.
    ASSERT_TRUE(first.failedCallRecord);
    EXPECT_EQ(first.failedCallRecord->op, device::Op::CopyFileW);
    EXPECT_EQ(first.explanation, "3, ERROR_PATH_NOT_FOUND: the folder \"\\KD Folder\\System Files\" does not exist");
    EXPECT_TRUE(outcome.diagnosis.repeated);
    EXPECT_EQ(outcome.diagnosis.passes[1].end, sim::PassEnd::OpenFailed);
    EXPECT_NE(outcome.diagnosis.passes[1].explanation.find("the pass before deleted it"), std::string::npos);
    EXPECT_TRUE(outcome.keys.empty()) << "the per-user key stays after a failure";
    EXPECT_TRUE(HasFile(outcome, sim::Change::Added, "\\Windows\\A.DLL")) << "line 1 stays done";
    // The failed move leaves B.DLL in the installation folder, where it counts as an added file.
    EXPECT_TRUE(HasFile(outcome, sim::Change::Added, "\\Program Files\\Zentrova\\B.DLL"));
}

TEST_F(InstallTest, FailedCopiesAreExplained)
{
    struct Case {
        const char* what;
        std::string list;
        int stopLine;
        std::string explanation;
    };
    // Each explanation is a fragment to be found in the pass's text. For a missing source the text
    // goes on to the cause, an earlier move or a file the package lacks. A refused line gives its
    // reason without an error number.
    const Case cases[] = {
        {"moved twice", "W,A.DLL\r\nM,A.DLL\r\n", 2,
         "2, ERROR_FILE_NOT_FOUND: the file \"\\Program Files\\Zentrova\\A.DLL\" does not exist; line 1 moved it to "
         "\"\\Windows\\A.DLL\""},
        {"not in the package", "W,C.DLL\r\n", 1,
         "2, ERROR_FILE_NOT_FOUND: the file \"\\Program Files\\Zentrova\\C.DLL\" does not exist; the package has no "
         "\"C.DLL\""},
        {"refused line", "W,A.DLL\r\nX,..\\B.DLL\r\n", 2, "steps up with '..'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::InstallOutcome outcome = Run(c.list);
        ASSERT_FALSE(outcome.diagnosis.passes.empty());
        const sim::PassReport& pass = outcome.diagnosis.passes[0];
        EXPECT_EQ(pass.stopLine, c.stopLine);
        EXPECT_NE(pass.explanation.find(c.explanation), std::string::npos) << pass.explanation;
        if (pass.end == sim::PassEnd::EntryRefused) {
            EXPECT_FALSE(pass.failedCall) << "a refused line fails without a platform call";
        }
    }
}

TEST_F(InstallTest, CheckerAgreesWithTheModule)
{
    // 16 entries give 256 pairs and, with both endings, 512 runs. The long ones lie one past a
    // limit: a line of 261 bytes, a key name of 246 and a system file name of 236 characters. The
    // s suffix keeps the text after the NUL byte, which a plain literal would lose.
    const std::string pool[] = {
        "W,A.DLL",         "X,B.DLL",        "T,ZentrovaOld", "W",           "",
        "M,\\A.DLL",       "U,SUB\\..\\B.DLL", "w,A.DLL",     "T,\\Apps",    "X,/B.DLL",
        "W,A\0.DLL"s,       "M,... \\A.DLL",  "W,B.DLL\nX,A.DLL", std::string(261, 'W'), "T," + std::string(246, 'K'),
        "M," + std::string(236, 'N'),
    };
    const std::string ends[] = {"\r\n", ""};
    int refusals = 0;
    for (const std::string& first : pool) {
        for (const std::string& second : pool) {
            for (const std::string& end : ends) {
                std::string list = first + "\r\n" + second + end;
                // PrintToString escapes NUL and line ends, so a failing list can be read in the
                // message.
                SCOPED_TRACE(::testing::PrintToString(list));
                sim::InstallOutcome outcome = Run(list);
                ASSERT_FALSE(outcome.diagnosis.passes.empty());
                const sim::PassReport& pass = outcome.diagnosis.passes[0];
                if (pass.end == sim::PassEnd::EntryRefused) {
                    refusals++;
                    const listcheck::LineReport* stopped = sim::ListLine(outcome, pass.stopLine);
                    ASSERT_NE(stopped, nullptr);
                    const listcheck::LineReport& line = *stopped;
                    EXPECT_NE(line.refusal, listcheck::Refusal::None) << "the checker misses the refusal";
                    EXPECT_TRUE(line.stops);
                    ASSERT_TRUE(outcome.check.stopLine);
                    // The checker may expect the pass to stop earlier than it did, but not later.
                    EXPECT_LE(*outcome.check.stopLine, pass.stopLine);
                }
                int lastRun = pass.lines.empty() ? 0 : pass.lines.back().line;
                for (const listcheck::LineReport& line : outcome.check.lines) {
                    // A last line that failed on the device still counts as carried out, because
                    // the module accepted it; only a refusal takes it out. Lines the pass did not
                    // reach are not compared, since the pass says nothing about them.
                    bool carriedOut = line.number < lastRun ||
                                      (line.number == lastRun && pass.end != sim::PassEnd::EntryRefused);
                    if (carriedOut) {
                        EXPECT_EQ(line.refusal, listcheck::Refusal::None)
                            << "the checker refuses line " << line.number << ", which the pass carried out";
                    }
                }
            }
        }
    }
    // Guards against an empty success: without any refusal the checks inside the branch above
    // would not have run.
    EXPECT_GT(refusals, 0);
}

TEST_F(InstallTest, DryRunLeavesTheDeviceAsItWas)
{
    Write("package/InWcopy.ini", "W,A.DLL\r\nT,ZentrovaOld\r\n");
    sim::FileSnapshot before = sim::SnapshotFiles(options_.device);
    options_.workspace = sim::Workspace::Copy;
    sim::InstallOutcome outcome = sim::Install(options_);
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(HasFile(outcome, sim::Change::Added, "\\Windows\\A.DLL")) << "the report tells what would happen";
    EXPECT_EQ(outcome.keys.size(), 2u);
    sim::FileSnapshot after = sim::SnapshotFiles(options_.device);
    EXPECT_TRUE(sim::DiffFiles(before, after).empty());
}

// A dry run on a copy held in memory tells what one on a copy on the host
// tells, and leaves no trace on either.
TEST_F(InstallTest, DryRunInMemoryTellsWhatTheHostCopyTells)
{
    fs::remove_all(scratch_ / "device" / "files" / "KD Folder");
    const std::string lists[] = {"W,A.DLL\r\nT,ZentrovaOld\r\n", "W,A.DLL\r\nM,B.DLL\r\nX,A.DLL\r\n",
                                 "X,..\\B.DLL\r\n"};
    for (const std::string& list : lists) {
        SCOPED_TRACE(list);
        Write("package/InWcopy.ini", list);
        sim::FileSnapshot before = sim::SnapshotFiles(options_.device);
        options_.workspace = sim::Workspace::Copy;
        std::string onHost = Report(options_, sim::Install(options_));
        options_.workspace = sim::Workspace::Memory;
        std::string inMemory = Report(options_, sim::Install(options_));
        EXPECT_EQ(inMemory, onHost);
        EXPECT_TRUE(sim::DiffFiles(before, sim::SnapshotFiles(options_.device)).empty());
    }
}

TEST_F(InstallTest, RemoveIsRefusedAndChangesNothing)
{
    fs::create_directories(scratch_ / "device" / "files" / "Program Files" / "Zentrova");
    Write("device/files/Program Files/Zentrova/APP.DLL", "app");
    sim::RemoveOptions options;
    options.device = options_.device;
    options.module = options_.setupDll.hostModule;
    sim::FileSnapshot before = sim::SnapshotFiles(options.device);
    sim::RemoveOutcome outcome = sim::Remove(options);
    EXPECT_EQ(outcome.answer, 1);
    EXPECT_FALSE(outcome.removed);
    EXPECT_TRUE(outcome.folderExisted);
    EXPECT_TRUE(sim::DiffFiles(before, sim::SnapshotFiles(options.device)).empty());
}
