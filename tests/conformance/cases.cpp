// cases.cpp - the stand-in device held against real Win32, call by call.
//
// One source, built for the host against libcoredll and with mingw-w64
// against the real calls (run under Wine). Each case lays a fresh scratch
// folder and scratch keys down, poisons the last error, makes one call,
// and checks the result, the last error and the state after it. A case
// known to differ (above all where the device is documented to differ
// from desktop Windows) carries the reason and Win32's own answer: the
// host is held to the device's, Win32 to its own. Any other difference
// fails the run.
//
//   FileCase    CreateFileW, CopyFileW, DeleteFileW on the scratch folder
//   StreamStep  ReadFile and SetFilePointer along one open file
//   KeyCase     RegDeleteKeyW on scratch keys
//   TextCase    MultiByteToWideChar
//
// Usage: conformance [-v]   (-v prints every case, not only the failures)
#include "conformance.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

using namespace conformance;

namespace {

// Shared by all the tables: Verdict::End counts gCases and gFailed, Choose counts gKnown, and main
// turns them into the summary and the exit code. A case whose Verdict does not reach End is
// neither counted nor printed.
bool gVerbose = false;
int gCases = 0;
int gFailed = 0;
int gKnown = 0;

// ---- reporting ----

std::string Quoted(const Text& text)
{
    std::string out(1, '"');
    out += Utf8(text);
    out += '"';
    return out;
}

// Turns a file's bytes into one line for the report, with CR and LF escaped. Absence is written
// without quotes, so it differs from a file that happens to hold the words "no such file". Both
// sides of a comparison go through here, so what is compared is what is printed.
std::string Shown(const std::optional<std::string>& bytes)
{
    if (!bytes)
        return "no such file";
    std::string out = "\"";
    for (char c : *bytes)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}

// One case's findings, printed when it ends.
class Verdict {
public:
    // Findings pile up through Expect and Equal without stopping the case, so one report can show
    // a wrong result, a wrong error and a wrong state together. Nothing is printed or counted by a
    // destructor: each case has to call End once, after its last check.
    explicit Verdict(std::string what) : what_(std::move(what)) {}
    void Expect(bool ok, const std::string& finding)
    {
        if (!ok)
            findings_.push_back(finding);
    }
    // Both values must be of one type, or T cannot be deduced. Callers that mix types name it
    // themselves, as in Equal<DWORD> for TRUE and FALSE, which are plain ints, or
    // Equal<std::string> for literals, which would otherwise be compared as pointers.
    template <class T>
    void Equal(const T& expected, const T& got, const std::string& what)
    {
        if (!(expected == got)) {
            std::ostringstream finding;
            finding << what << ": expected " << expected << ", got " << got;
            findings_.push_back(finding.str());
        }
    }
    void Note(std::string note) { note_ = std::move(note); }
    void End()
    {
        gCases++;
        if (!findings_.empty())
            gFailed++;
        // A passing case stays silent without -v, and its note about a known difference with it;
        // the summary still counts that difference through gKnown.
        if (findings_.empty() && !gVerbose)
            return;
        std::cout << (findings_.empty() ? "ok   " : "FAIL ") << what_ << "\n";
        if (!note_.empty())
            std::cout << "       " << note_ << "\n";
        for (const std::string& finding : findings_)
            std::cout << "       " << finding << "\n";
    }

private:
    std::string what_;
    std::string note_;
    std::vector<std::string> findings_;
};

// A difference known and explained (above all, where the device is
// documented to differ from desktop Windows): why, and what Win32 answers.
struct Known {
    // The reason doubles as the switch: while it is null there is no known difference, and the two
    // answers below are not read.
    const char* reason = nullptr;
    BOOL win32Ok = FALSE;
    DWORD win32Error = 0;
};

// Tells whether the state afterwards is to be checked against win32After instead of after. Choose
// makes the same decision for the result and the error, so the two have to agree.
bool HeldToWin32(const Known& known) { return known.reason && !OnHost(); }

// Chooses the answer this platform is held to.
void Choose(Verdict& verdict, const Known& known, BOOL& ok, DWORD& error)
{
    if (!known.reason)
        return;
    // Counted on both platforms, so the total does not depend on which answer the case is held to.
    gKnown++;
    verdict.Note(std::string("known difference: ") + known.reason +
                 (OnHost() ? " (held to the device's answer)" : " (held to Win32's own answer)"));
    // ok and error come in holding the device's answer and are replaced only when running on
    // Win32. For the drive letter case they come in as FALSE and ERROR_INVALID_NAME; on the host
    // they stay so, on Win32 they leave as TRUE and 0.
    if (!OnHost()) {
        ok = known.win32Ok;
        error = known.win32Error;
    }
}

// ---- files ----

const Text kScratch = W("\\Conformance");

struct Entry {
    const Char* path;    // below the scratch folder
    const char* bytes;   // nullptr: a folder
    bool readOnly = false;
};

// The scratch folder every file case starts from.
const Entry kFixture[] = {
    {W("APP.DLL"), "app"},
    {W("README.TMP"), "readme"},
    {W("RO.DLL"), "ro", true},
    {W("LIST.INI"), "AB\r\nCD"},
    {W("sub"), nullptr},
    {W("sub\\LIB.DLL"), "lib"},
    {W("dst"), nullptr},
    {W("\u0191.DLL"), "f-hook"},         // LATIN CAPITAL LETTER F WITH HOOK, 0x83 in 1252
    {W("\u0386.DLL"), "alpha-tonos"},    // GREEK CAPITAL LETTER ALPHA WITH TONOS, 0xA2 in 1253
    {W("\u0490.DLL"), "ghe-upturn"},     // CYRILLIC CAPITAL LETTER GHE WITH UPTURN, 0xA5 in 1251
    {W("\uFF21.DLL"), "fullwidth-a"},    // FULLWIDTH LATIN CAPITAL LETTER A, 0x82 0x60 in 932
    {W("\u212A.DLL"), "kelvin"},         // KELVIN SIGN, whose lower case is k but upper case itself
    {W("\u039C.DLL"), "mu"},             // GREEK CAPITAL LETTER MU, the upper case of the micro sign
    {W("I.DLL"), "i"},                    // the upper case of dotless i
    {W("S.DLL"), "s"},                    // the upper case of long s
    {W("\u03A3.DLL"), "sigma"},          // GREEK CAPITAL LETTER SIGMA, the upper case of final sigma
    {W("\u01C4.DLL"), "dz-caron"},       // LATIN CAPITAL LETTER DZ WITH CARON, the upper case of its title case
    {W("\u1E9E.DLL"), "capital-sharp-s"},  // LATIN CAPITAL LETTER SHARP S, whose lower case is sharp s
};

void LayDownFiles()
{
    // Cleared first, because cases change the folder: a copy left in dst or a file deleted by the
    // case before would alter the next answer. This makes the cases independent of each other and
    // of their order.
    RemoveTree(kScratch);
    MakeFolder(kScratch);
    // Entries are made in the order listed, so a folder stands before what lies in it, as sub does
    // before sub\LIB.DLL.
    for (const Entry& entry : kFixture) {
        Text path = kScratch + W("\\") + entry.path;
        // A null pointer means a folder; an empty string would still make a file, of no bytes.
        if (entry.bytes)
            MakeFile(path, entry.bytes, entry.readOnly);
        else
            MakeFolder(path);
    }
}

Text LongPath(const Text& marker);

// A scratch path: "@" stands for the scratch folder; "#256" and "#260"
// for the long paths, made rather than spelled out.
Text Scratch(const Char* path)
{
    // The markers for long paths are handed on whole, before any "@" is looked for. An empty path
    // falls through both steps unchanged, which the case that opens an empty path relies on.
    Text out = path;
    if (!out.empty() && out[0] == W('#'))
        return LongPath(out);
    // The marker may stand anywhere, and only the first is replaced: "C:@\LIST.INI" becomes
    // "C:\Conformance\LIST.INI". A path without one is passed as written, which lets the network
    // path cases spell out "\\Conformance\LIST.INI"; those rows have to follow if the scratch
    // folder is renamed.
    size_t at = out.find(W('@'));
    if (at != Text::npos)
        out.replace(at, 1, kScratch);
    return out;
}

enum class Call { CreateFile, CopyFile, DeleteFile };

// A handle held open over the call, as another program's would be.
struct Hold {
    // With a null path no handle is held, and the other two fields are not used. A share of 0 lets
    // nobody else open the file while the handle lives.
    const Char* path = nullptr;
    DWORD access = 0;
    DWORD share = 0;
};

// A file that must be there afterwards with these bytes, or (nullptr) not be.
struct After {
    // The path goes through Scratch, so "@" works here too. A folder is expected as the text
    // "<folder>", as in the case that copies onto dst.
    const Char* path;
    const char* bytes;
};

// The table fills this by position, so the order of the fields is part of every row. A new field
// belongs at the end with a default, or the rows after it shift. A row that sets a late field
// spells out those before it: the failIfExists case also gives an empty hold, R and SR.
struct FileCase {
    const char* what;
    Call call;
    const Char* path;
    const Char* destination = nullptr;  // CopyFileW
    BOOL ok = FALSE;
    DWORD error = 0;                    // checked when the call fails
    std::vector<After> after = {};
    Hold hold = {};
    DWORD access = GENERIC_READ;        // CreateFileW
    DWORD share = FILE_SHARE_READ;
    BOOL failIfExists = FALSE;          // CopyFileW
    Known known = {};
    std::vector<After> win32After = {};  // instead of after, where Win32 is held to its own answer
};

const DWORD R = GENERIC_READ;
const DWORD RW = GENERIC_READ | GENERIC_WRITE;
const DWORD SR = FILE_SHARE_READ;
const DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

const std::vector<FileCase>& FileCases()
{
    // ERROR_FILE_NOT_FOUND is 2 and ERROR_PATH_NOT_FOUND is 3: the first where only the last name
    // is missing, the second where a folder on the way to it is. The table is built on the first
    // call and kept for the whole run, so the reference handed out stays valid.
    static const std::vector<FileCase> cases = {
        // What the pass's outcome hangs on: 2 against 3.
        {"copy: a missing file in an existing folder", Call::CopyFile, W("@\\NONE.DLL"), W("@\\dst\\NONE.DLL"), FALSE, ERROR_FILE_NOT_FOUND},
        {"copy: the source's folder is missing", Call::CopyFile, W("@\\none\\APP.DLL"), W("@\\dst\\APP.DLL"), FALSE, ERROR_PATH_NOT_FOUND},
        {"copy: the destination's folder is missing", Call::CopyFile, W("@\\APP.DLL"), W("@\\none\\APP.DLL"), FALSE, ERROR_PATH_NOT_FOUND, {{W("@\\APP.DLL"), "app"}}},
        {"copy: a file where a folder is expected on the way", Call::CopyFile, W("@\\APP.DLL"), W("@\\README.TMP\\APP.DLL"), FALSE, ERROR_PATH_NOT_FOUND},
        {"delete: a missing file", Call::DeleteFile, W("@\\NONE.DLL"), nullptr, FALSE, ERROR_FILE_NOT_FOUND},
        {"delete: a missing folder", Call::DeleteFile, W("@\\none\\NONE.DLL"), nullptr, FALSE, ERROR_PATH_NOT_FOUND},
        {"open: a missing file", Call::CreateFile, W("@\\NONE.INI"), nullptr, FALSE, ERROR_FILE_NOT_FOUND},
        {"open: a missing folder", Call::CreateFile, W("@\\none\\LIST.INI"), nullptr, FALSE, ERROR_PATH_NOT_FOUND},
        {"open: an empty path", Call::CreateFile, W(""), nullptr, FALSE, ERROR_PATH_NOT_FOUND},

        // Copies that succeed, and what they leave.
        {"copy: a new destination", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\APP.DLL"), TRUE, 0, {{W("@\\dst\\APP.DLL"), "app"}, {W("@\\APP.DLL"), "app"}}},
        {"copy: over an existing file", Call::CopyFile, W("@\\APP.DLL"), W("@\\README.TMP"), TRUE, 0, {{W("@\\README.TMP"), "app"}}},
        {"copy: over an existing file, failing if it exists", Call::CopyFile, W("@\\APP.DLL"), W("@\\README.TMP"), FALSE, ERROR_FILE_EXISTS, {{W("@\\README.TMP"), "readme"}}, {}, R, SR, TRUE},
        {"copy: the destination keeps the name it is given", Call::CopyFile, W("@\\app.dll"), W("@\\dst\\App.Dll"), TRUE, 0, {{W("@\\dst\\App.Dll"), "app"}}},
        {"copy: over a file spelled otherwise keeps its spelling", Call::CopyFile, W("@\\APP.DLL"), W("@\\readme.tmp"), TRUE, 0, {{W("@\\README.TMP"), "app"}}},

        // Read-only files and folders where files are expected.
        {"copy: onto a read-only file", Call::CopyFile, W("@\\APP.DLL"), W("@\\RO.DLL"), FALSE, ERROR_ACCESS_DENIED, {{W("@\\RO.DLL"), "ro"}}},
        {"copy: from a read-only file", Call::CopyFile, W("@\\RO.DLL"), W("@\\dst\\RO.DLL"), TRUE, 0, {{W("@\\dst\\RO.DLL"), "ro"}}},
        {"delete: a read-only file", Call::DeleteFile, W("@\\RO.DLL"), nullptr, FALSE, ERROR_ACCESS_DENIED, {{W("@\\RO.DLL"), "ro"}}},
        {"open: a read-only file for writing", Call::CreateFile, W("@\\RO.DLL"), nullptr, FALSE, ERROR_ACCESS_DENIED, {}, {}, RW},
        {"open: a read-only file for reading", Call::CreateFile, W("@\\RO.DLL"), nullptr, TRUE},
        {"copy: a folder as the source", Call::CopyFile, W("@\\sub"), W("@\\dst\\sub"), FALSE, ERROR_ACCESS_DENIED},
        {"copy: a folder as the destination", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst"), FALSE, ERROR_ACCESS_DENIED, {{W("@\\dst"), "<folder>"}}},
        {"delete: a folder", Call::DeleteFile, W("@\\sub"), nullptr, FALSE, ERROR_ACCESS_DENIED, {{W("@\\sub\\LIB.DLL"), "lib"}}},
        {"open: a folder", Call::CreateFile, W("@\\sub"), nullptr, FALSE, ERROR_ACCESS_DENIED},

        // The same file reached through another spelling.
        {"copy: onto itself in another case", Call::CopyFile, W("@\\APP.DLL"), W("@\\app.dll"), FALSE, ERROR_SHARING_VIOLATION, {{W("@\\APP.DLL"), "app"}}},
        {"copy: onto itself through '.' and '..'", Call::CopyFile, W("@\\APP.DLL"), W("@\\sub\\..\\.\\APP.DLL"), FALSE, ERROR_SHARING_VIOLATION, {{W("@\\APP.DLL"), "app"}}},

        // Sharing: decided by the modes of the handles already open.
        {"delete: a file open for reading", Call::DeleteFile, W("@\\LIST.INI"), nullptr, FALSE, ERROR_SHARING_VIOLATION, {{W("@\\LIST.INI"), "AB\r\nCD"}}, {W("@\\LIST.INI"), R, SR}},
        {"open: for writing a file open for reading, sharing reading", Call::CreateFile, W("@\\LIST.INI"), nullptr, FALSE, ERROR_SHARING_VIOLATION, {}, {W("@\\LIST.INI"), R, SR}, RW},
        {"open: for reading a file open for reading, sharing reading", Call::CreateFile, W("@\\list.ini"), nullptr, TRUE, 0, {}, {W("@\\LIST.INI"), R, SR}},
        {"open: sharing reading a file open for writing", Call::CreateFile, W("@\\LIST.INI"), nullptr, FALSE, ERROR_SHARING_VIOLATION, {}, {W("@\\LIST.INI"), RW, SRW}},
        {"open: for reading a file open without sharing", Call::CreateFile, W("@\\LIST.INI"), nullptr, FALSE, ERROR_SHARING_VIOLATION, {}, {W("@\\LIST.INI"), R, 0}},
        {"copy: a source open for reading, sharing reading", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\APP.DLL"), TRUE, 0, {{W("@\\dst\\APP.DLL"), "app"}}, {W("@\\APP.DLL"), R, SR}},
        {"copy: a source open for writing, sharing both", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\APP.DLL"), TRUE, 0, {{W("@\\dst\\APP.DLL"), "app"}}, {W("@\\APP.DLL"), RW, SRW}},
        {"copy: a source open without sharing", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\APP.DLL"), FALSE, ERROR_SHARING_VIOLATION, {{W("@\\dst\\APP.DLL"), nullptr}}, {W("@\\APP.DLL"), R, 0}},
        {"copy: a destination open for reading, sharing reading", Call::CopyFile, W("@\\APP.DLL"), W("@\\README.TMP"), FALSE, ERROR_SHARING_VIOLATION, {{W("@\\README.TMP"), "readme"}}, {W("@\\README.TMP"), R, SR}},
        {"copy: a destination open for reading, sharing both", Call::CopyFile, W("@\\APP.DLL"), W("@\\README.TMP"), TRUE, 0, {{W("@\\README.TMP"), "app"}}, {W("@\\README.TMP"), R, SRW}},

        // Trailing dots and spaces.
        {"copy: a name ending in a dot (W,APP.DLL.)", Call::CopyFile, W("@\\APP.DLL."), W("@\\dst\\APP.DLL."), TRUE, 0, {{W("@\\dst\\APP.DLL"), "app"}, {W("@\\dst\\APP.DLL."), nullptr}}},
        {"delete: a name ending in a space (X,README.TMP )", Call::DeleteFile, W("@\\README.TMP "), nullptr, TRUE, 0, {{W("@\\README.TMP"), nullptr}}},
        {"delete: a name ending in dots and spaces", Call::DeleteFile, W("@\\README.TMP. .. "), nullptr, TRUE, 0, {{W("@\\README.TMP"), nullptr}}},
        {"copy: a folder ending in a dot (sub.\\LIB.DLL)", Call::CopyFile, W("@\\sub.\\LIB.DLL"), W("@\\dst\\LIB.DLL"), TRUE, 0, {{W("@\\dst\\LIB.DLL"), "lib"}}},
        {"copy: a folder ending in two dots loses one", Call::CopyFile, W("@\\sub..\\LIB.DLL"), W("@\\dst\\LIB.DLL"), FALSE, ERROR_PATH_NOT_FOUND},
        {"copy: a folder ending in a space keeps it", Call::CopyFile, W("@\\sub \\LIB.DLL"), W("@\\dst\\LIB.DLL"), FALSE, ERROR_PATH_NOT_FOUND},
        {"open: three dots on the way", Call::CreateFile, W("@\\sub\\...\\sub\\LIB.DLL"), nullptr, FALSE, ERROR_INVALID_NAME},
        {"open: three dots at the end name the folder", Call::CreateFile, W("@\\sub\\..."), nullptr, FALSE, ERROR_ACCESS_DENIED},
        {"open: a name of dots and spaces names its folder", Call::CreateFile, W("@\\sub\\. ."), nullptr, FALSE, ERROR_ACCESS_DENIED},

        // A path ending in a separator.
        {"copy: a destination ending in a separator (W,APP.DLL\\)", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\APP.DLL\\"), FALSE, ERROR_INVALID_NAME, {{W("@\\dst\\APP.DLL"), nullptr}}},
        {"copy: a source ending in a separator", Call::CopyFile, W("@\\APP.DLL\\"), W("@\\dst\\APP.DLL"), FALSE, ERROR_INVALID_NAME},
        {"delete: a name ending in a separator (X,README.TMP\\)", Call::DeleteFile, W("@\\README.TMP\\"), nullptr, FALSE, ERROR_INVALID_NAME, {{W("@\\README.TMP"), "readme"}}},
        {"delete: a missing name ending in a separator", Call::DeleteFile, W("@\\NONE\\"), nullptr, FALSE, ERROR_FILE_NOT_FOUND},
        {"open: a name ending in a separator", Call::CreateFile, W("@\\LIST.INI\\"), nullptr, FALSE, ERROR_INVALID_NAME},
        {"open: a folder named with a trailing separator", Call::CreateFile, W("@\\sub\\"), nullptr, FALSE, ERROR_ACCESS_DENIED},
        {"delete: a folder named with a trailing separator", Call::DeleteFile, W("@\\sub\\"), nullptr, FALSE, ERROR_ACCESS_DENIED},
        {"copy: from a missing name ending in a separator", Call::CopyFile, W("@\\NONE\\"), W("@\\dst\\NONE"), FALSE, ERROR_FILE_NOT_FOUND},

        // Separators: repeated inside a path, two at its start.
        {"delete: separators repeated and mixed inside the path", Call::DeleteFile, W("@\\\\/README.TMP"), nullptr, TRUE, 0, {{W("@\\README.TMP"), nullptr}}},
        {"copy: to a network path (installation folder \"\\\")", Call::CopyFile, W("@\\APP.DLL"), W("\\\\APP.DLL"), FALSE, ERROR_PATH_NOT_FOUND, {{W("@\\APP.DLL"), "app"}}},
        {"open: a network path", Call::CreateFile, W("\\\\Conformance\\LIST.INI"), nullptr, FALSE, ERROR_PATH_NOT_FOUND},
        {"delete: a network path of '/'", Call::DeleteFile, W("//Conformance/README.TMP"), nullptr, FALSE, ERROR_PATH_NOT_FOUND, {{W("@\\README.TMP"), "readme"}}},
        {"open: a network path of '\\' and '/'", Call::CreateFile, W("\\/Conformance\\LIST.INI"), nullptr, FALSE, ERROR_PATH_NOT_FOUND},
        {"delete: a network path of '/' and '\\'", Call::DeleteFile, W("/\\Conformance\\README.TMP"), nullptr, FALSE, ERROR_PATH_NOT_FOUND, {{W("@\\README.TMP"), "readme"}}},

        // Characters no name holds.
        {"copy: a destination with '?'", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\A?B"), FALSE, ERROR_INVALID_NAME},
        {"delete: a name with '*'", Call::DeleteFile, W("@\\*.DLL"), nullptr, FALSE, ERROR_INVALID_NAME, {{W("@\\APP.DLL"), "app"}}},
        {"open: a name with a control character", Call::CreateFile, W("@\\LIST\x01.INI"), nullptr, FALSE, ERROR_INVALID_NAME},
        {"open: a name with '|'", Call::CreateFile, W("@\\LIST|.INI"), nullptr, FALSE, ERROR_INVALID_NAME},
        {"copy: a destination with '\"'", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\A\"B"), FALSE, ERROR_INVALID_NAME},
        {"open: a name with '<'", Call::CreateFile, W("@\\LIST<.INI"), nullptr, FALSE, ERROR_INVALID_NAME},
        {"delete: a name with '>'", Call::DeleteFile, W("@\\README>.TMP"), nullptr, FALSE, ERROR_INVALID_NAME, {{W("@\\README.TMP"), "readme"}}},

        // Case over all of Unicode's simple case mappings.
        {"delete: f with hook in lower case (1252)", Call::DeleteFile, W("@\\\u0192.dll"), nullptr, TRUE, 0, {{W("@\\\u0191.DLL"), nullptr}}},
        {"delete: alpha with tonos in lower case (1253)", Call::DeleteFile, W("@\\\u03AC.dll"), nullptr, TRUE, 0, {{W("@\\\u0386.DLL"), nullptr}}},
        {"delete: ghe with upturn in lower case (1251)", Call::DeleteFile, W("@\\\u0491.dll"), nullptr, TRUE, 0, {{W("@\\\u0490.DLL"), nullptr}}},
        {"delete: a full-width letter in lower case (932)", Call::DeleteFile, W("@\\\uFF41.dll"), nullptr, TRUE, 0, {{W("@\\\uFF21.DLL"), nullptr}}},
        {"delete: k is not the Kelvin sign (upper case of k is K)", Call::DeleteFile, W("@\\k.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\\u212A.DLL"), "kelvin"}}},
        {"open: a folder spelled in another case", Call::CreateFile, W("@\\SUB\\lib.dll"), nullptr, TRUE},

        // Upper case that does not map back: the character keeps its own.
        {"delete: the micro sign is not mu", Call::DeleteFile, W("@\\\u00B5.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\\u039C.DLL"), "mu"}}},
        {"delete: mu in lower case is mu", Call::DeleteFile, W("@\\\u03BC.dll"), nullptr, TRUE, 0, {{W("@\\\u039C.DLL"), nullptr}}},
        {"delete: dotless i is not I", Call::DeleteFile, W("@\\\u0131.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\I.DLL"), "i"}}},
        {"delete: long s is not S", Call::DeleteFile, W("@\\\u017F.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\S.DLL"), "s"}}},
        {"delete: final sigma is not sigma", Call::DeleteFile, W("@\\\u03C2.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\\u03A3.DLL"), "sigma"}}},
        {"delete: sigma in lower case is sigma", Call::DeleteFile, W("@\\\u03C3.dll"), nullptr, TRUE, 0, {{W("@\\\u03A3.DLL"), nullptr}}},
        {"delete: title-case dz with caron is not its upper case", Call::DeleteFile, W("@\\\u01C5.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\\u01C4.DLL"), "dz-caron"}}},
        {"delete: lower-case dz with caron is its upper case", Call::DeleteFile, W("@\\\u01C6.dll"), nullptr, TRUE, 0, {{W("@\\\u01C4.DLL"), nullptr}}},
        {"delete: sharp s is not capital sharp s (names compare as upper case, not lower)", Call::DeleteFile, W("@\\\u00DF.dll"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {{W("@\\\u1E9E.DLL"), "capital-sharp-s"}}},

        // Lengths.
        {"open: a name of 256 characters", Call::CreateFile, W("#256"), nullptr, FALSE, ERROR_FILE_NOT_FOUND},
        {"delete: a name of 256 characters", Call::DeleteFile, W("#256"), nullptr, FALSE, ERROR_FILE_NOT_FOUND},
        {"copy: to a name of 256 characters", Call::CopyFile, W("@\\APP.DLL"), W("#256"), FALSE, ERROR_FILE_NOT_FOUND},
        {"open: a path of 260 characters", Call::CreateFile, W("#260"), nullptr, FALSE, ERROR_FILENAME_EXCED_RANGE, {}, {}, R, SR, FALSE,
         {"the device's and the desktop's CreateFile documentation both limit a path to MAX_PATH, 260 characters with "
          "its terminator; Wine, the Win32 these tables run on, lifts the limit", TRUE, 0}},

        // Where the device is documented to differ from desktop Windows.
        {"open: NUL is an ordinary name", Call::CreateFile, W("@\\NUL"), nullptr, FALSE, ERROR_FILE_NOT_FOUND, {}, {}, R, SR, FALSE,
         {"device names need a colon on the device (NUL:); desktop Windows opens its null device", TRUE, 0}},
        {"copy: to NUL makes a file named NUL", Call::CopyFile, W("@\\APP.DLL"), W("@\\dst\\NUL"), TRUE, 0, {{W("@\\dst\\NUL"), "app"}}, {}, R, SR, FALSE,
         {"device names need a colon on the device; desktop Windows copies to its null device, and lists NUL in every folder", TRUE, 0}},
        {"open: a drive letter", Call::CreateFile, W("C:@\\LIST.INI"), nullptr, FALSE, ERROR_INVALID_NAME, {}, {}, R, SR, FALSE,
         {"the device has no drive letters, so ':' is a character no name holds; desktop Windows opens the file on C:", TRUE, 0}},
    };
    return cases;
}

// "#256": a name of 256 characters below "\"; "#260": a path of 260
// characters that names @\LIST.INI.
Text LongPath(const Text& marker)
{
    // The path is 257 characters with its backslash, which still fits MAX_PATH with a terminator.
    // What is too long is the single name, so these cases test the limit on a name apart from the
    // limit on a path.
    if (marker == W("#256"))
        return W("\\") + Text(256, W('n'));
    // Each "\sub\.." goes into a folder and back out, adding 7 characters without changing what
    // the path names. From the 12 of "\Conformance", 34 rounds reach 250; "\LIST.INI" makes 259,
    // and one more backslash after the scratch folder makes 260. The loop has to end at 250 or
    // 251: beyond that, 260 minus the size would wrap around as an unsigned number. Check this
    // when the scratch folder's name changes length.
    Text path = kScratch;
    while (path.size() < 250)
        path += W("\\sub\\..");
    path += W("\\LIST.INI");
    path.insert(kScratch.size(), 260 - path.size(), W('\\'));
    return path;
}

const char* CallName(Call call)
{
    return call == Call::CreateFile ? "CreateFileW" : call == Call::CopyFile ? "CopyFileW" : "DeleteFileW";
}

// OPEN_EXISTING makes a missing file an error instead of creating it, which the cases about
// missing names depend on. Both the call under test and the handle held over it come through here.
HANDLE Open(const Text& path, DWORD access, DWORD share)
{
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void RunFileCase(const FileCase& c)
{
    LayDownFiles();
    Text path = Scratch(c.path);
    Text destination = c.destination ? Scratch(c.destination) : Text();
    std::string call = std::string(CallName(c.call)) + "(" + Quoted(path) + (c.destination ? ", " + Quoted(destination) : "") + ")";
    Verdict verdict(std::string(c.what) + ": " + call);
    BOOL expectOk = c.ok;
    DWORD expectError = c.error;
    Choose(verdict, c.known, expectOk, expectError);

    // Opened after the folder is laid down, since the file must exist, and before Poison, since
    // opening it may itself change the last error.
    HANDLE held = c.hold.path ? Open(Scratch(c.hold.path), c.hold.access, c.hold.share) : INVALID_HANDLE_VALUE;
    // Without the handle a sharing case would test nothing, so failing to open it is a finding in
    // its own right.
    verdict.Expect(!c.hold.path || held != INVALID_HANDLE_VALUE, "the handle held over the call did not open");

    // Sets a known last error, so that a value left over from the setup above cannot pass for the
    // answer of the call under test.
    Poison();
    BOOL ok = FALSE;
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (c.call == Call::CreateFile)
        ok = (opened = Open(path, c.access, c.share)) != INVALID_HANDLE_VALUE;
    else if (c.call == Call::CopyFile)
        ok = CopyFileW(path.c_str(), destination.c_str(), c.failIfExists) != FALSE;
    else
        ok = DeleteFileW(path.c_str()) != FALSE;
    // Read straight after the call; closing handles or building messages may overwrite it.
    DWORD error = GetLastError();

    // Both handles are closed before the state is checked. One held without sharing could keep the
    // checks below from reading the file, and the next case from clearing the folder.
    if (opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    verdict.Expect(ok == expectOk, std::string("result: expected ") + (expectOk ? "success" : "failure") + ", got " +
                                       (ok ? "success" : "failure with last error " + std::to_string(error)));
    // The last error means something only when the call failed as expected. On an unexpected
    // failure it is already part of the finding above, and on success it is not checked.
    if (!ok && !expectOk)
        verdict.Equal(expectError, error, "last error");
    // On Win32 a known difference is checked against win32After alone, even when that is empty.
    // Copying to NUL is such a case: the host must find dst\NUL holding "app", while Win32 is
    // asked nothing about the folder afterwards.
    for (const After& after : HeldToWin32(c.known) ? c.win32After : c.after)
        verdict.Equal(Shown(after.bytes ? std::optional<std::string>(after.bytes) : std::nullopt),
                      Shown(Exactly(Scratch(after.path))), "afterwards " + Quoted(Scratch(after.path)));
    verdict.End();
}

// ---- reading and seeking along one open file ----

struct StreamStep {
    // One row serves either call. The result is a DWORD because it has to hold TRUE and FALSE as
    // well as a file position and INVALID_SET_FILE_POINTER.
    const char* what;
    bool read;             // ReadFile, or SetFilePointer
    LONG amount;           // bytes to read, or the distance
    DWORD method;          // SetFilePointer's
    DWORD result;          // ReadFile: TRUE or FALSE; SetFilePointer: the position
    DWORD error;           // checked on failure
    const char* bytes;     // what ReadFile gives
};

// The steps share one handle, so each starts where the one before it stopped, and none can be
// moved or left out alone. LIST.INI has 6 bytes. The position goes from 0 to 6, back to 4 where
// "CD" begins, to 6 again, and stays there through the empty read and the failed seek; then 0, 3
// after the partial read, 5 from the end, and 100, where the last read leaves it.
const StreamStep kStreamSteps[] = {
    {"read the whole file", true, 16, 0, TRUE, 0, "AB\r\nCD"},
    {"step back to the second line", false, -2, FILE_CURRENT, 4, 0, nullptr},
    {"read the second line", true, 16, 0, TRUE, 0, "CD"},
    {"read at the end: success and no bytes", true, 16, 0, TRUE, 0, ""},
    {"seek before the start", false, -100, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, nullptr},
    {"the failed seek left the position", false, 0, FILE_CURRENT, 6, 0, nullptr},
    {"seek to the start", false, 0, FILE_BEGIN, 0, 0, nullptr},
    {"read part of a line", true, 3, 0, TRUE, 0, "AB\r"},
    {"seek from the end", false, -1, FILE_END, 5, 0, nullptr},
    {"seek beyond the end", false, 100, FILE_BEGIN, 100, 0, nullptr},
    {"read beyond the end: success and no bytes", true, 16, 0, TRUE, 0, ""},
};

void RunStream()
{
    LayDownFiles();
    HANDLE file = Open(Scratch(W("@\\LIST.INI")), GENERIC_READ, FILE_SHARE_READ);
    for (const StreamStep& step : kStreamSteps) {
        Verdict verdict(std::string(step.read ? "ReadFile" : "SetFilePointer") + ": " + step.what);
        // Repeated for each step, so a file that did not open marks all of them as failed.
        verdict.Expect(file != INVALID_HANDLE_VALUE, "the file did not open");
        Poison();
        if (step.read) {
            char buffer[32] = {};
            DWORD count = 12345;
            BOOL ok = ReadFile(file, buffer, static_cast<DWORD>(step.amount), &count, nullptr);
            DWORD error = GetLastError();
            verdict.Equal<DWORD>(step.result, ok ? TRUE : FALSE, "result");
            if (!ok)
                verdict.Equal(step.error, error, "last error");
            // A count above the buffer's 32 bytes, such as the 12345 put in beforehand and left
            // untouched, is shown as no bytes, so the string is not built from memory past the
            // buffer. The explicit count also keeps zero bytes, if there are any.
            verdict.Equal(Shown(std::string(step.bytes)), Shown(std::string(buffer, count > 32 ? 0 : count)), "bytes read");
        } else {
            DWORD position = SetFilePointer(file, step.amount, nullptr, step.method);
            DWORD error = GetLastError();
            verdict.Equal(step.result, position, "position");
            // With no pointer for the upper half of the position, this value can only mean
            // failure, so the last error is looked at just here.
            if (position == INVALID_SET_FILE_POINTER)
                verdict.Equal(step.error, error, "last error");
        }
        verdict.End();
    }
    CloseHandle(file);

    // The closed handle is used on purpose. Nothing may be opened between CloseHandle and this
    // read, because Windows can give a new handle the same value, and the read would then reach
    // another file.
    Verdict closed("ReadFile: on a closed handle");
    char byte = 0;
    DWORD count = 0;
    Poison();
    BOOL ok = ReadFile(file, &byte, 1, &count, nullptr);
    DWORD error = GetLastError();
    closed.Equal<DWORD>(FALSE, ok ? TRUE : FALSE, "result");
    closed.Equal<DWORD>(ERROR_INVALID_HANDLE, error, "last error");
    closed.End();
}

// ---- keys ----

const Text kKeys = W("Software\\Apps\\Conformance");

void LayDownKeys()
{
    // Each case starts from the same keys, whatever the one before deleted: Old with two levels
    // below it for the case with subkeys, Leaf with none, and Foo\Bar for the doubled separator,
    // where Foo must outlive Bar.
    RemoveKeyTree(HKEY_LOCAL_MACHINE, kKeys);
    for (const Char* key : {W("\\Old\\Deep\\Deeper"), W("\\Leaf"), W("\\Foo\\Bar")})
        MakeKey(HKEY_LOCAL_MACHINE, kKeys + key);
}

struct KeyAfter {
    const Char* path;  // "@" for the scratch key
    bool exists;
};

// The result is an error code, not a BOOL, because registry calls return their error instead of
// setting the last error.
struct KeyCase {
    const char* what;
    const Char* subKey;
    LONG result;
    std::vector<KeyAfter> after;
    Known known = {};
    std::vector<KeyAfter> win32After = {};
};

// Works as Scratch does, without the long path markers. Two rows spell the scratch key out, one in
// another case and one behind a leading separator, and have to follow when kKeys changes.
Text ScratchKey(const Char* path)
{
    Text out = path;
    size_t at = out.find(W('@'));
    if (at != Text::npos)
        out.replace(at, 1, kKeys);
    return out;
}

const std::vector<KeyCase>& KeyCases()
{
    static const std::vector<KeyCase> cases = {
        {"a key without subkeys", W("@\\Leaf"), ERROR_SUCCESS, {{W("@\\Leaf"), false}, {W("@\\Old"), true}}},
        {"a key spelled in another case", W("software\\APPS\\conformance\\LEAF"), ERROR_SUCCESS, {{W("@\\Leaf"), false}}},
        {"a missing key", W("@\\None"), ERROR_FILE_NOT_FOUND, {{W("@"), true}}},
        {"a key below a missing key", W("@\\None\\Leaf"), ERROR_FILE_NOT_FOUND, {}},
        {"a doubled separator counts as one (T,Foo\\\\Bar)", W("@\\Foo\\\\Bar"), ERROR_SUCCESS, {{W("@\\Foo\\Bar"), false}, {W("@\\Foo"), true}}},
        {"a trailing separator", W("@\\Leaf\\"), ERROR_SUCCESS, {{W("@\\Leaf"), false}}},
        {"a key name keeps its trailing space", W("@\\Leaf "), ERROR_FILE_NOT_FOUND, {{W("@\\Leaf"), true}}},
        {"a path starting with a separator", W("\\Software\\Apps\\Conformance\\Leaf"), ERROR_BAD_PATHNAME, {{W("@\\Leaf"), true}}},
        {"a key with subkeys", W("@\\Old"), ERROR_SUCCESS, {{W("@\\Old"), false}, {W("@\\Leaf"), true}},
         {"the device's RegDeleteKeyW deletes a key with its subkeys; desktop RegDeleteKeyW refuses a key that has any",
          FALSE, ERROR_ACCESS_DENIED},
         {{W("@\\Old\\Deep\\Deeper"), true}}},
    };
    return cases;
}

void RunKeyCase(const KeyCase& c)
{
    LayDownKeys();
    Text subKey = ScratchKey(c.subKey);
    Verdict verdict(std::string("RegDeleteKeyW: ") + c.what + ": RegDeleteKeyW(HKEY_LOCAL_MACHINE, " + Quoted(subKey) + ")");
    // Choose works on a BOOL and an error, so the single registry code is split in two for it.
    // Only expected is compared afterwards. For the key with subkeys it starts as ERROR_SUCCESS,
    // and on Win32 becomes ERROR_ACCESS_DENIED.
    BOOL ok = c.result == ERROR_SUCCESS;
    DWORD expected = static_cast<DWORD>(c.result);
    Choose(verdict, c.known, ok, expected);
    Poison();
    LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, subKey.c_str());
    DWORD error = GetLastError();
    verdict.Equal(expected, static_cast<DWORD>(result), "result");
    // The poison has to come through untouched even when the deletion fails.
    verdict.Equal(kPoison, error, "last error (the registry answers with its result and leaves it)");
    const std::vector<KeyAfter>& after = HeldToWin32(c.known) ? c.win32After : c.after;
    for (const KeyAfter& key : after)
        verdict.Equal<std::string>(key.exists ? "present" : "gone", KeyExists(HKEY_LOCAL_MACHINE, ScratchKey(key.path)) ? "present" : "gone",
                                   "afterwards HKEY_LOCAL_MACHINE\\" + Utf8(ScratchKey(key.path)));
    verdict.End();
}

// ---- text ----

struct TextCase {
    // A null text means the characters are not compared, as in the rows that fail or only ask for
    // a size.
    const char* what;
    UINT codePage;
    DWORD flags;
    const char* bytes;
    int count;     // of bytes, or -1 up to the NUL
    int room;      // the wide buffer's size; 0 asks for the size needed
    int result;
    DWORD error;   // checked when the result is 0
    const Char* text;
};

// With a count of -1 the terminating NUL is converted and counted: "\x83.DLL" is 5 characters and
// gives 6. In 932 two bytes can make one character, so "\x82\x60.DLL" gives 6 as well, from 7
// bytes with the NUL. A count of 3 over "ABCDEF" gives exactly 3 and no NUL.
const TextCase kTextCases[] = {
    {"f with hook in 1252", 1252, MB_PRECOMPOSED, "\x83.DLL", -1, 32, 6, 0, W("\u0192.DLL")},
    {"alpha with tonos in 1253", 1253, MB_PRECOMPOSED, "\xA2.DLL", -1, 32, 6, 0, W("\u0386.DLL")},
    {"ghe with upturn in 1251", 1251, MB_PRECOMPOSED, "\xA5.DLL", -1, 32, 6, 0, W("\u0490.DLL")},
    {"a full-width letter in 932", 932, MB_PRECOMPOSED, "\x82\x60.DLL", -1, 32, 6, 0, W("\uFF21.DLL")},
    {"a Japanese name in 932", 932, MB_PRECOMPOSED, "\x93\xFA\x96\x7B", -1, 32, 3, 0, W("\u65E5\u672C")},
    {"the ANSI code page is 1252", CP_ACP, MB_PRECOMPOSED, "Caf\xE9", -1, 32, 5, 0, W("Caf\u00E9")},
    {"a count without the NUL", 1252, MB_PRECOMPOSED, "ABCDEF", 3, 32, 3, 0, W("ABC")},
    {"the size needed", 1252, MB_PRECOMPOSED, "ABC", -1, 0, 4, 0, nullptr},
    {"a buffer too small", 1252, MB_PRECOMPOSED, "ABC", -1, 2, 0, ERROR_INSUFFICIENT_BUFFER, nullptr},
    {"no bytes at all", 1252, MB_PRECOMPOSED, "ABC", 0, 32, 0, ERROR_INVALID_PARAMETER, nullptr},
    {"an invalid sequence, asked to fail", 932, MB_ERR_INVALID_CHARS, "\x82", 1, 32, 0, ERROR_NO_UNICODE_TRANSLATION, nullptr},
};

void RunTextCase(const TextCase& c)
{
    Verdict verdict(std::string("MultiByteToWideChar: ") + c.what);
    Char buffer[32];
    // Filled with a character that none of the expected texts holds, so a position the call
    // counted but did not write shows up in the comparison.
    for (Char& ch : buffer)
        ch = W('#');
    Poison();
    // Asking for the size passes no buffer at all, so that row also shows that none is needed.
    int result = MultiByteToWideChar(c.codePage, c.flags, c.bytes, c.count, c.room ? buffer : nullptr, c.room);
    DWORD error = GetLastError();
    verdict.Equal(c.result, result, "result");
    if (result == 0)
        verdict.Equal(c.error, error, "last error");
    if (c.text && result > 0) {
        Text got(buffer, static_cast<size_t>(result));
        // One terminating NUL is dropped when the conversion included it, so rows with and without
        // a NUL are both compared with a plain literal.
        if (!got.empty() && got.back() == 0)
            got.pop_back();
        verdict.Equal(Quoted(c.text), Quoted(got), "text");
    }
    verdict.End();
}

}  // namespace

int main(int argc, char** argv)
{
    // Arguments are read before Start, so a usage error ends the run before any scratch file or
    // key is made.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-v") == 0) {
            gVerbose = true;
        } else {
            std::cerr << "usage: conformance [-v]\n";
            return 2;
        }
    }
    // The exit code 2 means the tables did not run; 1 is kept for cases that differ.
    if (!Start())
        return 2;
    std::cout << "conformance tables on " << PlatformName() << "\n";
    for (const FileCase& c : FileCases())
        RunFileCase(c);
    // Each table lays its own files or keys down again, so these removals are not needed by the
    // next one; they leave nothing behind after the last case.
    RemoveTree(kScratch);
    RunStream();
    RemoveTree(kScratch);
    for (const KeyCase& c : KeyCases())
        RunKeyCase(c);
    RemoveKeyTree(HKEY_LOCAL_MACHINE, kKeys);
    for (const TextCase& c : kTextCases)
        RunTextCase(c);
    Finish();
    std::cout << gCases << " cases on " << PlatformName() << ": " << gCases - gFailed << " agree, " << gFailed
              << " differ; " << gKnown << " known differences, each held to "
              << (OnHost() ? "the device's answer" : "Win32's own answer") << "\n";
    // Known differences do not count against the run as long as each gives the answer its platform
    // is held to.
    return gFailed == 0 ? 0 : 1;
}
