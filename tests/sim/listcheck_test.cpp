// listcheck_test.cpp - the move-list checker on lists that fail or surprise
// on a device, one table per kind of fault.
//
//   Diagnoses      a list, the diagnostic it must give (line, severity, a
//                  fragment of the message) and where the pass stops
//   NameLengths    the 260-character limit per code, installation folder
//                  and code page
//   Table          the per-line table: codes, actions, composed paths
//   FromAFile      the checker reading a file in pieces finds what it finds
//                  in memory, across its read buffer; with a bounded memory
//                  of names it still stops where the pass stops
#include "sim/check/listcheck.h"
#include "sim/report/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

using listcheck::Action;
using listcheck::CheckList;
using listcheck::CheckOptions;
using listcheck::CheckResult;
using listcheck::Refusal;
using listcheck::Severity;

using namespace std::string_literals;

namespace {

// Serves as the failure message, and also as the form in which the findings from a file and from
// memory are compared, order included.
std::string Dump(const CheckResult& result)
{
    std::string out;
    for (const listcheck::Diagnostic& d : result.diagnostics)
        out += listcheck::FormatDiagnostic("L", d) + "\n";
    return out.empty() ? "(no diagnostics)\n" : out;
}

// Line, severity and fragment must match in one and the same diagnostic. Further diagnostics do
// not disturb it; a test that allows none has to check the count itself.
bool Has(const CheckResult& result, int line, Severity severity, const std::string& fragment)
{
    for (const listcheck::Diagnostic& d : result.diagnostics)
        if (d.line == line && d.severity == severity && d.message.find(fragment) != std::string::npos)
            return true;
    return false;
}

// Writes the byte-order mark FF FE and then each unit with its low byte first: W becomes 57 00.
// The zero byte after each ASCII character is what makes the pass refuse such a list for a NUL
// byte.
std::string Utf16(const std::u16string& text)
{
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

struct Case {
    const char* what;
    std::string list;
    int line;
    Severity severity;
    std::string fragment;
    int stopLine;  // 0: the pass runs to the end
    Refusal refusal = Refusal::None;  // at line, when the pass refuses it
};

const Severity E = Severity::Error;
const Severity W = Severity::Warning;

}  // namespace

TEST(ListCheck, CleanListHasNoDiagnostics)
{
    // No package files are given in the options, so the checker has nothing to hold the sources
    // against and reports none as missing.
    CheckResult result = CheckList("W,APP.DLL\r\nW,HELPER.DLL\r\nM,ZDRIVER.DLL\r\nT,ZentrovaOld\r\nX,README.TMP\r\n", {});
    EXPECT_TRUE(result.diagnostics.empty()) << Dump(result);
    EXPECT_FALSE(result.stopLine);
    ASSERT_EQ(result.lines.size(), 5u);
}

TEST(ListCheck, Diagnoses)
{
    // 30 short lines make 380 bytes without a single CR LF, more than the 260 a line may have, so
    // the pass refuses them as one line that is too long. The short list before it in the table
    // has 16 bytes and stops the pass without that refusal.
    std::string longLf;
    for (int i = 0; i < 30; i++)
        longLf += "W,FILE" + std::to_string(i) + ".DLL\n";
    const Case cases[] = {
        {"LF line ends, short list", "W,A.DLL\nW,B.DLL\n", 1, E, "line feed without CR", 1},
        {"LF line ends, long list", longLf, 1, E, "reads a list with LF line ends as one line", 1, Refusal::TooLong},
        {"lone CR", "W,A.DLL\rW,B.DLL\r\n", 1, E, "carriage return without LF", 1},
        {"line of 261 bytes", "W," + std::string(259, 'A') + "\r\nW,B.DLL\r\n", 1, E, "longer than 260 bytes", 1,
         Refusal::TooLong},
        {"NUL byte", "W,A\0.DLL\r\n"s, 1, E, "NUL byte", 1, Refusal::NulByte},
        {"saved as UTF-16", Utf16(u"W,A.DLL\r\n"), 1, E, "UTF-16", 1, Refusal::NulByte},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBFW,A.DLL\r\n", 1, E, "byte-order mark", 0},
        {"empty line", "W,A.DLL\r\n\r\nW,B.DLL\r\n", 2, E, "empty line", 2, Refusal::NoName},
        {"code alone", "W\r\n", 1, E, "has no name", 1, Refusal::NoName},
        {"code and separator", "X,\r\n", 1, E, "has no name", 1, Refusal::NoName},
        {"lower-case m", "m,A.DLL\r\n", 1, E, "not to \\KD Folder\\System Files; write M", 0},
        {"lower-case x", "x,A.DLL\r\n", 1, E, "instead of deleting it; write X", 0},
        {"lower-case t", "t,OldApp\r\n", 1, E, "instead of deleting the key Software\\Apps\\OldApp", 0},
        {"lower-case w", "w,A.DLL\r\n", 1, W, "moves \"A.DLL\" to \\Windows", 0},
        {"unknown code", "Z,A.DLL\r\n", 1, W, "'Z' is not a code", 0},
        {"comment line", "; copy the driver\r\n", 1, E, "starts no comment", 0},
        {"rooted name", "W,\\A.DLL\r\n", 1, E, "rooted", 1, Refusal::Rooted},
        {"rooted with slash", "X,/A.DLL\r\n", 1, E, "rooted", 1, Refusal::Rooted},
        {"parent step", "W,SUB\\..\\A.DLL\r\n", 1, E, "steps up", 1, Refusal::ParentStep},
        {"dots and spaces step up", "M,... \\A.DLL\r\n", 1, E, "steps up", 1, Refusal::ParentStep},
        {"rooted key", "T,\\OldApp\r\n", 1, E, "would reach Software\\Apps itself", 1, Refusal::Rooted},
        {"key with ..", "T,..\\Notes\r\n", 1, W, "no step upwards", 0},
        {"trailing space", "W,A.DLL \r\n", 1, W, "trailing dots and spaces and moves \"A.DLL\" to \\Windows\\A.DLL", 0},
        {"trailing dot", "X,A.TMP.\r\n", 1, W, "ends in a dot", 0},
        {"moved with a trailing dot, then deleted", "W,A.DLL.\r\nX,A.DLL\r\n", 2, W, "line 1 already moved it", 0},
        {"a key keeps its trailing space", "T,Old \r\n", 1, W, "looks for \"Software\\Apps\\Old \"", 0},
        {"a move ending in a separator", "W,A.DLL\\\r\nW,B.DLL\r\n", 1, E, "ends in a separator", 1},
        {"a delete ending in a separator", "X,A.TMP\\\r\nW,B.DLL\r\n", 1, E, "ends in a separator", 0},
        {"a doubled separator in a key", "T,Foo\\\\Bar\r\n", 1, W, "deletes Software\\Apps\\Foo\\Bar", 0},
        {"a doubled separator ending a key", "T,Foo\\\\\r\n", 1, W, "deletes Software\\Apps\\Foo under", 0},
        {"source already moved", "W,A.DLL\r\nM,A.DLL\r\n", 2, E, "line 1 already moved it", 2},
        {"delete after move", "W,A.DLL\r\nX,A.DLL\r\n", 2, W, "nothing to delete", 0},
        {"key deleted twice", "T,Old\r\nT,old\r\n", 2, W, "already deletes this key", 0},
        {"missing last CR LF", "W,A.DLL\r\nW,B.DLL", 2, W, "has no CR LF", 0},
        {"UTF-8 name in code page 1252", "W,CAF\xC3\x89.DLL\r\n", 1, W, "in code page 1252 the device reads them as", 0},
        {"separator missing", "WAPP.DLL\r\n", 1, W, "is the separator missing?", 0},
        {"invalid file name", "W,A?.DLL\r\n", 1, E, "123 ERROR_INVALID_NAME", 1},
        {"subfolder at the destination", "M,SUB\\A.DLL\r\n", 1, W, "\\KD Folder\\System Files\\SUB", 0},
        {"empty list", "", 1, W, "the list is empty", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckResult result = CheckList(c.list, {});
        EXPECT_TRUE(Has(result, c.line, c.severity, c.fragment)) << Dump(result);
        // No stop line becomes 0, which no real line has, since lines count from 1.
        EXPECT_EQ(result.stopLine.value_or(0), c.stopLine) << Dump(result);
        // None in the table means that the refusal is not checked, not that the line must be free
        // of one.
        if (c.refusal != Refusal::None) {
            // Lines count from 1 and the vector from 0; the size has to be certain before the
            // element is read.
            ASSERT_GE(result.lines.size(), static_cast<size_t>(c.line));
            EXPECT_EQ(result.lines[c.line - 1].refusal, c.refusal);
        }
        // Whatever stops the pass is an error, and the lines after it are never reached.
        if (c.stopLine) {
            EXPECT_TRUE(result.HasErrors());
            for (const listcheck::LineReport& line : result.lines)
                EXPECT_EQ(line.reached, line.number <= c.stopLine) << "line " << line.number;
        }
    }
}

TEST(ListCheck, NameLengths)
{
    struct Length {
        char code;
        size_t nameChars;
        bool refused;
    };
    // With the folders of the module: 235 for "\KD Folder\System Files",
    // 250 for "\Windows", 245 for a key under "Software\Apps\"; the source
    // under "\Program Files\Zentrova" allows 235 as well.
    const Length lengths[] = {
        {'M', 235, false}, {'M', 236, true}, {'W', 235, false}, {'W', 236, true},
        {'T', 245, false}, {'T', 246, true}, {'X', 235, false}, {'X', 236, true},
    };
    for (const Length& l : lengths) {
        SCOPED_TRACE(std::string(1, l.code) + " with a name of " + std::to_string(l.nameChars));
        CheckResult result = CheckList(std::string(1, l.code) + "," + std::string(l.nameChars, 'N') + "\r\n", {});
        ASSERT_EQ(result.lines.size(), 1u);
        // Checks both directions: the longer name must be refused for its path, the shorter one
        // must not be refused for that reason.
        EXPECT_EQ(result.lines[0].refusal == Refusal::PathTooLong, l.refused) << Dump(result);
    }

    // With a two-character installation folder the source no longer sets the limit, so that of
    // \Windows shows: 8 + 1 + 250 = 259 fits, and 251 is one too many. The line itself has 253
    // bytes, within its own limit of 260.
    CheckOptions shortFolder;
    shortFolder.installDir = u"\\A";
    CheckResult windows = CheckList("W," + std::string(251, 'N') + "\r\n", shortFolder);
    EXPECT_EQ(windows.lines[0].refusal, Refusal::PathTooLong) << "251 characters under \\Windows";
    CheckResult fits = CheckList("W," + std::string(250, 'N') + "\r\n", shortFolder);
    EXPECT_EQ(fits.lines[0].refusal, Refusal::None) << Dump(fits);

    // The limit counts characters after conversion: 240 bytes of double-byte
    // characters are 120 characters in code page 932.
    std::string doubleBytes;
    // In code page 932 each pair of bytes is one character, so the target has 23 + 1 + 120 = 144.
    // Read in code page 1252 the same bytes are 240 characters and the target has 264, which is
    // refused.
    for (int i = 0; i < 120; i++)
        doubleBytes += "\x83\x65";
    CheckOptions japanese;
    japanese.codePage = 932;
    CheckResult inJapanese = CheckList("M," + doubleBytes + "\r\n", japanese);
    EXPECT_EQ(inJapanese.lines[0].refusal, Refusal::None) << Dump(inJapanese);
    EXPECT_EQ(inJapanese.lines[0].name.size(), 120u);
    CheckResult inWestern = CheckList("M," + doubleBytes + "\r\n", {});
    EXPECT_EQ(inWestern.lines[0].refusal, Refusal::PathTooLong);
}

TEST(ListCheck, LineOf260BytesIsReadWholeAndTheNextStartsAfterIt)
{
    // Two bytes of code and separator and 258 of name make exactly 260, the longest line that is
    // read whole. With its CR LF the next line starts at offset 262.
    std::string list = "W," + std::string(258, 'A') + "\r\nX,B.DLL\r\n";
    CheckOptions shortFolder;
    shortFolder.installDir = u"\\A";
    CheckResult result = CheckList(list, shortFolder);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[0].length, 260u);
    EXPECT_NE(result.lines[0].refusal, Refusal::TooLong);
    EXPECT_EQ(result.lines[1].offset, 262u);
    EXPECT_EQ(result.lines[1].action, Action::DeleteFile);
    EXPECT_EQ(result.lines[1].name, u"B.DLL");
}

TEST(ListCheck, InstallationFolderOfTheRootMakesNetworkPaths)
{
    CheckOptions root;
    root.installDir = u"\\";
    CheckResult result = CheckList("X,OLD.TMP\r\nW,APP.DLL\r\nW,B.DLL\r\n", root);
    EXPECT_TRUE(Has(result, 1, E, "network path and the delete fails with 3")) << Dump(result);
    EXPECT_TRUE(Has(result, 2, E, "the copy fails with 3 ERROR_PATH_NOT_FOUND; the exit step runs the pass once more"))
        << Dump(result);
    EXPECT_EQ(result.stopLine.value_or(0), 2) << Dump(result);
}

TEST(ListCheck, TableComposesWhatEachCodeUses)
{
    CheckOptions options;
    options.installDir = u"\\Apps\\Z";
    // The second character of a line separates whatever it is: here a comma, a semicolon and a
    // space. U and q are not among the special codes, so both take the default move to \Windows.
    CheckResult result = CheckList("U,A\r\nW;B\r\nM C\r\nT,Old\\Sub\r\nX,D\r\nq,E\r\n", options);
    struct Row {
        Action action;
        const char16_t* source;
        const char16_t* target;
    };
    // An empty source or target shows that the code does not use it: T has a key path and no
    // source file, X a file and no destination.
    const Row rows[] = {
        {Action::MoveDefault, u"\\Apps\\Z\\A", u"\\Windows\\A"},
        {Action::MoveWindows, u"\\Apps\\Z\\B", u"\\Windows\\B"},
        {Action::MoveSystem, u"\\Apps\\Z\\C", u"\\KD Folder\\System Files\\C"},
        {Action::DeleteKey, u"", u"Software\\Apps\\Old\\Sub"},
        {Action::DeleteFile, u"\\Apps\\Z\\D", u""},
        {Action::MoveDefault, u"\\Apps\\Z\\E", u"\\Windows\\E"},
    };
    // The loop below indexes the lines by the rows of the table, so both must have the same
    // number.
    ASSERT_EQ(result.lines.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(result.lines[i].action, rows[i].action);
        EXPECT_EQ(result.lines[i].source, rows[i].source);
        EXPECT_EQ(result.lines[i].target, rows[i].target);
    }
}

TEST(ListCheck, PackageFilesShowMissingSources)
{
    CheckOptions options;
    // The first two lines name files of this set in another way, one in lower case and one with a
    // forward slash. The single diagnostic expected at the end proves that both were found.
    options.packageFiles = std::set<std::u16string>{u"A.DLL", u"SUB\\B.DLL"};
    CheckResult result = CheckList("W,a.dll\r\nX,SUB/B.DLL\r\nM,C.DLL\r\n", options);
    EXPECT_TRUE(Has(result, 3, E, "the package has no \"C.DLL\"")) << Dump(result);
    EXPECT_EQ(result.stopLine.value_or(0), 3) << Dump(result);
    EXPECT_EQ(result.diagnostics.size(), 1u) << Dump(result);
}

TEST(ListCheck, FormatsLikeACompiler)
{
    CheckResult result = CheckList("W,A.DLL\r\nW\r\n", {});
    ASSERT_FALSE(result.diagnostics.empty());
    // The form is name, line, column, severity. rfind with position 0 looks at the start only, so
    // this tests for a prefix and leaves the wording of the message open.
    EXPECT_EQ(listcheck::FormatDiagnostic("InWcopy.ini", result.diagnostics[0]).rfind("InWcopy.ini:2:1: error: ", 0), 0u);
}

TEST(ListCheck, UnknownCodePageIsRejected)
{
    CheckOptions options;
    // A code page that cannot be used has to end in an exception, not in a check with some other
    // code page.
    options.codePage = 99999;
    EXPECT_THROW(CheckList("W,A\r\n", options), std::invalid_argument);
}

namespace {

// CheckListFile's findings and lines, gathered as CheckList returns them.
CheckResult CheckFile(const std::string& bytes, const CheckOptions& options)
{
    // mkstemp writes the chosen name over the six X, so this must be a writable array. It also
    // creates the file; the descriptor is closed at once because the stream opens the file again
    // by name.
    char name[] = "/tmp/listcheck-test-XXXXXX";
    int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::ofstream(name, std::ios::binary) << bytes;
    CheckResult result;
    listcheck::ListVisitor visitor;
    // The visitor gets findings and lines one at a time and collects copies, so the result can be
    // compared with that of CheckList. The stop line does not come through the visitor but from
    // the summary.
    visitor.onDiagnostic = [&](const listcheck::Diagnostic& d) { result.diagnostics.push_back(d); };
    visitor.onLine = [&](const listcheck::LineReport& line) { result.lines.push_back(line); };
    listcheck::ListSummary summary = listcheck::CheckListFile(name, options, visitor);
    std::remove(name);
    result.stopLine = summary.stopLine;
    // The summary's own count must agree with the number of lines handed to the visitor.
    EXPECT_EQ(summary.lines, static_cast<int>(result.lines.size()));
    return result;
}

// Puts position, length, line end, refusal and action of each line into text, so that two results
// can be compared at once. A first line W,A.DLL starts with "1 @0+7 crlf". Of text and target only
// the sizes are included.
std::string Rows(const CheckResult& result)
{
    std::string out;
    for (const listcheck::LineReport& l : result.lines)
        out += std::to_string(l.number) + " @" + std::to_string(l.offset) + "+" + std::to_string(l.length) +
               (l.hasLineEnd ? " crlf " : " - ") + std::string(listcheck::RefusalName(l.refusal)) + " " +
               (l.reached ? "reached " : "") + (l.stops ? "stops: " + l.stopReason : "") + " " +
               std::string(listcheck::ActionName(l.action)) + " [" + std::to_string(l.text.size()) + " chars] " +
               std::to_string(l.target.size()) + "\n";
    return out + "stop " + std::to_string(result.stopLine.value_or(0)) + "\n";
}

}  // namespace

TEST(ListCheck, FromAFileFindsWhatItFindsInMemory)
{
    // Lines of 14 bytes from offset 0: a CR LF falls across every 64 KiB
    // boundary of the read buffer sooner or later.
    std::string many;
    // Adding 100000 and dropping the first digit pads the number to five places: 7 becomes 00007.
    // So every line has the same 14 bytes, and the list has 168,000.
    for (int i = 0; i < 12000; i++)
        many += "X,F" + std::to_string(100000 + i).substr(1) + ".DLL\r\n";
    // The cut at 65,530 falls ten bytes into a line, so the long line begins at offset 65,520 with
    // X,F04680.D and runs on for 100,012 bytes, past two 64 KiB boundaries. The list ends without
    // CR LF to cover that end of file too.
    std::string longLine = many.substr(0, 65530) + "W," + std::string(100000, 'L') + "\r\n" + "W,A.DLL\r\nW,END";
    CheckOptions withPackage;
    withPackage.packageFiles = std::set<std::u16string>{u"A.DLL", u"F00001.DLL"};
    const struct {
        const char* what;
        std::string list;
        CheckOptions options;
    } cases[] = {
        {"empty", "", {}},
        {"demo", "W,APP.DLL\r\nW,HELPER.DLL\r\nM,ZDRIVER.DLL\r\nT,ZentrovaOld\r\nX,README.TMP\r\n", {}},
        {"byte-order mark", "\xEF\xBB\xBFW,A.DLL\r\nX,A.DLL\r\nW,A.DLL\r\n", withPackage},
        {"UTF-16", Utf16(u"W,A.DLL\r\n"), {}},
        {"NUL, lone CR, LF ends", "W,A\0.DLL\r\nW,B\rC\r\nW,D\nW,E\n"s, {}},
        {"many lines", many, withPackage},
        {"a line of 100,000 bytes across the buffer, no CR LF at the end", longLine, withPackage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CheckResult memory = CheckList(c.list, c.options);
        CheckResult file = CheckFile(c.list, c.options);
        // Two comparisons, because findings and lines reach the visitor through separate calls.
        EXPECT_EQ(Dump(file), Dump(memory));
        EXPECT_EQ(Rows(file), Rows(memory));
    }
}

TEST(ListCheck, FromAFileWithFewNamesRememberedStillStops)
{
    CheckOptions options;
    options.packageFiles = std::set<std::u16string>{u"A.DLL", u"B.DLL"};
    options.rememberedNames = 1;
    CheckResult result = CheckFile("X,A.DLL\r\nX,B.DLL\r\nW,A.DLL\r\nW,B.DLL\r\n", options);
    EXPECT_TRUE(Has(result, 3, E, "line 1 already deleted it")) << Dump(result);
    EXPECT_TRUE(Has(result, 4, E, "\"B.DLL\": an earlier line already moved or deleted it")) << Dump(result);
    EXPECT_EQ(result.stopLine.value_or(0), 3);
}

// How every report shows a device string: one line, whatever it holds.
TEST(ListCheck, PrintableKeepsTextOnOneLine)
{
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the split, the B would become part of the character before it.
    const struct {
        const char* what;
        std::u16string text;
        std::string shown;
    } cases[] = {
        {"plain", u"\\Windows\\APP.DLL", "\\Windows\\APP.DLL"},
        {"line ends", u"A\rB\nC", "A\\rB\\nC"},
        {"tab", u"A\tB", "A\\tB"},
        {"other control characters", std::u16string(u"A\x01" u"B\x1F", 4), "A\\x01B\\x1F"},
        {"accented", u"CAF\u00C9.DLL", "CAF\xC3\x89.DLL"},
        {"a pair of surrogates is one character", u"A\U0001F600", "A\xF0\x9F\x98\x80"},
        {"a lone surrogate has no UTF-8", std::u16string(u"A\xD800" u"B", 3), "A\xEF\xBF\xBD" "B"},
        {"empty", u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listcheck::Printable(c.text), c.shown);
        // Starting from a string that is not empty shows that the text is added at the end and
        // does not replace what was there.
        std::string appended = "x";
        listcheck::AppendPrintable(appended, c.text);
        EXPECT_EQ(appended, "x" + c.shown);
    }
}

// check's text goes out through a buffer of its own, handed on in large
// pieces: every finding arrives once and in order across the pieces, and
// what was found before the list could no longer be read still goes out.
TEST(CheckText, EveryFindingWrittenOnceAcrossItsBufferAndBeforeAFailedRead)
{
    // The findings come to 65,786 bytes in the first case and to over a million in the second.
    struct Case {
        const char* what;
        int findings;
        bool readFails;
    };
    const Case cases[] = {
        {"fewer than fill the buffer, then the read fails", 2000, true},
        {"enough to fill the buffer several times", 30000, false},
    };
    for (const Case& c : cases) {
        // Takes the place of a real reading of a list: it hands the visitor numbered findings and
        // then either throws or returns an empty summary, which is why the closing line counts 0
        // lines.
        sim::ListRun run = [&](const listcheck::ListVisitor& visitor) {
            // Odd numbers are warnings and even ones errors. Both cases have an even number of
            // findings, so each kind is exactly half of them.
            for (int i = 1; i <= c.findings; i++)
                visitor.onDiagnostic({i, 3, i % 2 ? Severity::Warning : Severity::Error, "finding " + std::to_string(i)});
            if (c.readFails)
                throw std::runtime_error("the move list could not be read to its end");
            return listcheck::ListSummary{};
        };
        std::ostringstream out;
        std::string expected;
        for (int i = 1; i <= c.findings; i++)
            expected += "LIST:" + std::to_string(i) + ":3: " + (i % 2 ? "warning" : "error") + ": finding " +
                        std::to_string(i) + "\n";
        if (c.readFails) {
            // The exception must reach the caller, and the text is compared afterwards all the
            // same: all findings are expected in it, but no closing line with totals.
            EXPECT_THROW(sim::WriteCheckText(out, "LIST", run, sim::Paint(false)), std::runtime_error) << c.what;
        } else {
            sim::WriteCheckText(out, "LIST", run, sim::Paint(false));
            expected += "LIST: 0 lines, " + std::to_string(c.findings / 2) + " errors, " +
                        std::to_string(c.findings / 2) + " warnings\n";
        }
        // Compared inside EXPECT_TRUE so that a difference prints the two sizes and not the whole
        // texts.
        EXPECT_TRUE(out.str() == expected) << c.what << ": " << out.str().size() << " bytes, expected "
                                           << expected.size();
    }
}
