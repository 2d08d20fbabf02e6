// setupsim check APP.inf: each mistake found at its line and column, with
// what the cabinet the .inf makes would do on the device, as SARIF too.
//
//   kMistakes   the table: a change to the base .inf (or its sources), and
//               the finding it must bring: place, severity, a fragment
#include "inf_fixture.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <sys/stat.h>

using namespace inftest;

namespace {

struct Mistake {
    const char* what;
    std::vector<Edit> edits;
    std::function<void(const fs::path& scratch)> prepare;
    std::string place;     // "app.inf:37:15", or another file's "pkg/InWcopy.ini:2:1"
    std::string severity;  // "error" or "warning"
    std::string says;      // a fragment of its message
};

void PrintTo(const Mistake& m, std::ostream* os) { *os << m.what; }

// 999 files: the base's four, and 995 more copies of APP.DLL.
Edit ManyFiles()
{
    Lines more;
    for (int i = 0; i < 995; i++)
        more.push_back("F" + std::to_string(i) + ".DLL,APP.DLL");
    return InsertAfter(40, more);
}

const std::vector<Mistake> kMistakes = {
    // what the CAB Wizard requires
    {"no [Version]", {Remove(1, 4)}, nullptr, "app.inf:1:1", "error", "no [Version] section"},
    {"no CESignature", {Remove(4, 4)}, nullptr, "app.inf:1:1", "error", "[Version] has no CESignature"},
    {"a Signature of no platform", {Replace(2, "Signature = \"$Windows CE$\"")}, nullptr, "app.inf:2:13", "error",
     "is none of \"$Windows NT$\""},
    {"no AppName", {Remove(7, 7)}, nullptr, "app.inf:6:1", "error", "gives no AppName"},
    {"no CopyFiles", {Remove(14, 14)}, nullptr, "app.inf:13:1", "error", "[DefaultInstall] has no CopyFiles"},
    // strings
    {"a string never defined", {Replace(3, "Provider = %Vendor%")}, nullptr, "app.inf:3:12", "error",
     "%Vendor% is never defined"},
    {"a string defined in terms of itself, through another",
     {Replace(3, "Provider = %Loop%"), Append({"[Strings]", "Loop = %Back%x", "Back = y%Loop%"})}, nullptr,
     "app.inf:51:8", "error", "%Loop% is defined in terms of itself"},
    {"%CE0%, no folder", {Replace(32, "Files.App = 0,%CE0%\\App")}, nullptr, "app.inf:32:15", "error",
     "%CE0% is no folder"},
    // sections
    {"a section named and not defined", {Replace(15, "AddReg = Registry,Missing")}, nullptr, "app.inf:15:19", "error",
     "[Missing] is named here and not defined"},
    {"a section defined and never used", {Append({"[Unused]", "x = 1"})}, nullptr, "app.inf:50:1", "warning",
     "[Unused] is defined and never used"},
    {"a list without a folder", {Remove(32, 32)}, nullptr, "app.inf:14:13", "error",
     "[DestinationDirs] gives [Files.App] no folder"},
    {"a folder with '/'", {Replace(33, "Files.List = 0,%CE1%/Zentrova")}, nullptr, "app.inf:33:16", "error",
     "holds '/': a cabinet's folders are separated by '\\'"},
    {"no [SourceDisksFiles]", {Remove(23, 29)}, nullptr, "app.inf:1:1", "error",
     "no [SourceDisksFiles] section, which the CAB Wizard requires"},
    {"a directory id", {Replace(33, "Files.List = 11,%CE2%")}, nullptr, "app.inf:33:14", "error",
     "Windows CE takes no directory ids"},
    // sources
    {"a file not in [SourceDisksFiles]", {Replace(40, "README.TMP,GONE.TMP,,0x40000000")}, nullptr, "app.inf:40:1",
     "error", "\"GONE.TMP\" is not in [SourceDisksFiles]"},
    {"a source file missing", {}, [](const fs::path& s) { fs::remove(s / "pkg/README.TMP"); }, "app.inf:40:1", "error",
     "pkg/README.TMP: it does not exist"},
    {"a source that is a link", {},
     [](const fs::path& s) {
         fs::remove(s / "pkg/README.TMP");
         fs::create_symlink(s / "SETUP.dll", s / "pkg/README.TMP");
     },
     "app.inf:40:1", "error", "it is a symbolic link"},
    {"a source that is a FIFO", {},
     [](const fs::path& s) {
         fs::remove(s / "pkg/README.TMP");
         ::mkfifo((s / "pkg/README.TMP").c_str(), 0644);
     },
     "app.inf:40:1", "error", "it is a FIFO"},
    {"a source folder that is a link", {},
     [](const fs::path& s) {
         fs::rename(s / "pkg", s / "real");
         fs::create_symlink(s / "real", s / "pkg");
     },
     "app.inf:37:1", "error", "a link, or something else that is no folder, is on its way"},
    {"a disk above the source root", {Replace(20, "1 = ,\"package\",,..\\pkg")}, nullptr, "app.inf:20:17", "error",
     "climbs with '..'"},
    {"a disk at an absolute path", {Replace(20, "1 = ,\"package\",,C:\\app")}, nullptr, "app.inf:20:17", "error",
     "is absolute"},
    // what lands where
    {"two entries on one device path, without regard to case", {InsertAfter(40, {"app.dll,HELPER.DLL"})}, nullptr,
     "app.inf:41:1", "error", "lands on the device path line 37's file lands on"},
    {"a name the code page cannot hold", {InsertAfter(40, {"\xD0\x96.DLL,APP.DLL"})}, nullptr, "app.inf:41:1", "error",
     "code page 1252 cannot hold"},
    {"a NUL byte in quotes", {Replace(3, std::string("Provider = \"QU\0ORM\"", 19))}, nullptr, "app.inf:3:15", "error",
     "a NUL byte: the rest of the line is not read"},
    {"a name with a control character", {InsertAfter(40, {"A\x01" "B.DLL,APP.DLL"})}, nullptr, "app.inf:41:1", "error",
     "holds the control character \\x01"},
    {"999 files", {ManyFiles()}, nullptr, "app.inf:1035:1", "error", "more than 998 files"},
    // flags and types
    {"a CopyFiles flag Windows CE does not have", {Replace(37, "APP.DLL,,,0x40000004")}, nullptr, "app.inf:37:11",
     "error", "hold 0x4, which no CopyFiles flag"},
    {"an AddReg type the format does not have", {Replace(46, "HKLM,Software\\QUORM\\Zentrova,Version,0x00020001,3")},
     nullptr, "app.inf:46:38", "error", "no AddReg type and flag of Windows CE"},
    {"a binary byte with 0x", {Replace(46, "HKLM,Software\\QUORM\\Zentrova,Bytes,1,0x0a")}, nullptr, "app.inf:46:38",
     "error", "has the 0x prefix"},
    {"a root Windows CE does not have", {Replace(46, "HKEY_LOCAL_MACHINE,Software\\Zentrova,Version,0x00010001,3")},
     nullptr, "app.inf:46:1", "error", "is none of HKCR, HKCU, HKLM and HKU"},
    // what the platform's tools are reported or documented to break at
    {"a DWORD above 0x7FFFFFFF", {Replace(46, "HKLM,Software\\QUORM\\Zentrova,Version,0x00010001,-1")}, nullptr,
     "app.inf:46:49", "warning", "reported to fail to install"},
    {"a line past 4,096 characters", {Replace(3, "Provider = \"" + std::string(5000, 'Q') + "\"")}, nullptr,
     "app.inf:3:1", "error", "past the Win32 Setup format's bound of 4096"},
    {"263 entries in [DestinationDirs]",
     {[](Lines& lines) {
         for (int i = 0; i < 262; i++)
             lines.insert(lines.begin() + 34, "Unused" + std::to_string(i) + " = 0,%CE2%");
     }},
     nullptr, "app.inf:294:1", "warning", "more than 262 entries in [DestinationDirs]"},
    {"a version with one digit of minor", {InsertAfter(11, {"VersionMin = 4.2"})}, nullptr, "app.inf:12:14", "warning",
     "write 4.20 for it"},
    // what the cabinet it makes would do on the device, at the entry's line
    {"a shortcut to a file not copied", {Replace(49, "Zentrova,0,NOTES.EXE")}, nullptr, "app.inf:49:12", "error",
     "is no file a CopyFiles section copies"},
    {"an application's name of 41 characters", {Replace(7, "AppName = \"" + std::string(41, 'Z') + "\"")}, nullptr,
     "app.inf:7:11", "error", "41 characters; the installer takes at most 40"},
    {"a setup DLL for another processor", {Replace(11, "ProcessorType = 2577")}, nullptr, "app.inf:17:14", "error",
     "the setup DLL is for i386 but the cabinet for strongarm"},
    {"a setup DLL that is no PE file", {}, [](const fs::path& s) { testsupport::WriteAll(s / "SETUP.dll", "text"); },
     "app.inf:17:14", "error", "the setup DLL is not a PE file"},
    {"the move list not in %CE2%", {Replace(33, "Files.List = 0,%CE1%\\Zentrova\\List")}, nullptr, "app.inf:43:1",
     "error", "the setup DLL reads it from %CE2%"},
    {"a move list line with a mistake", {},
     [](const fs::path& s) { testsupport::WriteAll(s / "pkg/InWcopy.ini", "W,APP.DLL\r\nw,HELPER.DLL\r\n"); },
     "pkg/InWcopy.ini:2:1", "warning", "lower-case 'w' is not a code"},
    {"a move list naming a file the .inf does not copy", {Remove(40, 40)}, nullptr, "pkg/InWcopy.ini:5:3", "warning",
     "README.TMP"},
    {"an installation folder the reader does not choose",
     {Replace(8, "InstallDir = %CE1%\\Other"), Replace(32, "Files.App = 0,%CE1%\\Zentrova")}, nullptr, "app.inf:8:14",
     "warning", "setupsim installs in \\Program Files\\Zentrova"},
};

class CheckInf : public InfTest, public ::testing::WithParamInterface<Mistake> {};

// The line of text holding "/place: severity: ".
std::string LineAt(const std::string& out, const std::string& place, const std::string& severity)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (Contains(line, "/" + place + ": " + severity + ": "))
            return line;
    return "";
}

TEST_P(CheckInf, FindsTheMistakeAtItsLine)
{
    const Mistake& m = GetParam();
    std::string inf = Inf(m.edits);
    if (m.prepare)
        m.prepare(scratch_.path());
    Result r = Run({"check", inf});
    EXPECT_EQ(r.exit, m.severity == "error" ? 1 : 0) << r.out << r.err;
    std::string line = LineAt(r.out, m.place, m.severity);
    EXPECT_TRUE(Contains(line, m.says)) << "expected \"" << m.place << ": " << m.severity << ": ..." << m.says
                                        << "\", got:\n" << r.out.substr(0, 3000) << r.err;
}

std::string CaseName(const ::testing::TestParamInfo<Mistake>& param)
{
    std::string name;
    for (char c : std::string(param.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return std::to_string(param.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Setupsim, CheckInf, ::testing::ValuesIn(kMistakes), CaseName);

class CheckInfWhole : public InfTest {};

TEST_F(CheckInfWhole, TheBaseIsCleanAndSaysWhatItMakes)
{
    Result r = Run({"check", Inf()});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "app.inf: \"Zentrova\" by \"QUORM\" for i386 (386), 7 members (MSZIP)")) << r.out;
    EXPECT_TRUE(Contains(r.out, "app.inf: 5 files, 1 registry value, 1 shortcut; 0 errors, 0 warnings")) << r.out;
}

// The findings as SARIF: the .inf's own under its rules, the cabinet's at the
// entry's line, the move list's at its own file.
TEST_F(CheckInfWhole, SarifPutsEachFindingWhereItIs)
{
    testsupport::WriteAll(Path("pkg/InWcopy.ini"), "W,APP.DLL\r\nw,HELPER.DLL\r\n");
    std::string inf = Inf({Replace(3, "Provider = %Vendor%"), Replace(11, "ProcessorType = 2577")});
    Result r = Run({"check", inf, "--sarif", Scratch("out.sarif")});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    nlohmann::json log = nlohmann::json::parse(ReadAll(Path("out.sarif")));
    std::map<std::string, std::pair<std::string, int>> byRule;  // rule -> file, line
    for (const auto& result : log["runs"][0]["results"]) {
        const auto& physical = result["locations"][0]["physicalLocation"];
        byRule[result["ruleId"]] = {physical["artifactLocation"]["uri"], physical["region"].value("startLine", 0)};
    }
    EXPECT_EQ(byRule["ZS0050"].second, 3) << log.dump(2);  // %Vendor%
    EXPECT_TRUE(Contains(byRule["ZS0050"].first, "app.inf"));
    EXPECT_EQ(byRule.count("ZS0030"), 0u) << "the cabinet is not made while the .inf has errors of its own";

    inf = Inf({Replace(11, "ProcessorType = 2577")});
    r = Run({"check", inf, "--sarif", Scratch("out.sarif")});
    log = nlohmann::json::parse(ReadAll(Path("out.sarif")));
    byRule.clear();
    for (const auto& result : log["runs"][0]["results"]) {
        const auto& physical = result["locations"][0]["physicalLocation"];
        byRule[result["ruleId"]] = {physical["artifactLocation"]["uri"], physical["region"].value("startLine", 0)};
    }
    EXPECT_EQ(byRule["ZS0030"].second, 17) << log.dump(2);  // the setup DLL's machine, at CESetupDLL
    EXPECT_TRUE(Contains(byRule["ZS0021"].first, "pkg/InWcopy.ini")) << log.dump(2);
    EXPECT_EQ(byRule["ZS0021"].second, 2);
    std::set<std::string> rules;
    for (const auto& rule : log["runs"][0]["tool"]["driver"]["rules"])
        rules.insert(rule["id"]);
    EXPECT_EQ(rules, (std::set<std::string>{"ZS0021", "ZS0030"}));
}

TEST_F(CheckInfWhole, JsonHoldsEachFindingWithItsOrigin)
{
    std::string inf = Inf({Replace(11, "ProcessorType = 2577")});
    Result r = Run({"check", inf, "--json"});
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["exitCode"], 1);
    ASSERT_EQ(doc["findings"].size(), 1u) << doc.dump(2);
    EXPECT_EQ(doc["findings"][0]["line"], 17);
    EXPECT_EQ(doc["findings"][0]["origin"], "cabinet");
    EXPECT_EQ(doc["cabinet"]["architecture"], 2577);
}

}  // namespace
