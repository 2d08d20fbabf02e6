// inf_input_test.cpp - information files from other people: long lines,
// many sections, strings that expand without end or nest deep, sources that
// are links, FIFOs or above their root, names with control characters. Each
// is a finding at its line (check exit 1) or bad input (exit 2, one line
// naming the .inf), and nothing outside the workspace is read or touched: a
// canary folder beside it stays as it was, and a refused run leaves the
// workspace byte for byte. How long each takes and how much memory is
// measured apart (bench/hostile.sh), never here.
//
//   kInfs   the table: what makes the .inf (and plants beside it), then each
//           run with its exit code and a fragment of what it says
#include "hostile_infs.h"
#include "workspace.h"

#include "tests/cab/pe_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>


namespace {

using namespace badinput;
namespace hf = hostileinfs;

struct HostileInf {
    const char* what;
    std::function<void(const Workspace&)> make;
    std::vector<Step> runs;
};

void PrintTo(const HostileInf& c, std::ostream* os) { *os << c.what; }

fs::path InfFile(const Workspace& w) { return w.root / "app.inf"; }
void Put(const Workspace& w, const std::string& text)
{
    WriteAll(InfFile(w), text);
    WriteAll(w.root / "SETUP.dll", cabtest::DevicePe());
}
std::string At(int line) { return "app.inf:" + std::to_string(line) + ":"; }

const std::vector<std::string> kCheck = {"check", "{root}/app.inf"};
const std::vector<std::string> kPack = {"pack", "{root}/app.inf", "--output", "{root}/out.cab"};
// SETUP.dll exports the hooks and holds no code: the host module answers them.
const std::vector<std::string> kInstall = {"install", "--device", "{device}", "--package", "{root}/app.inf",
                                           "--hooks", "host"};
const int kAdded = hf::kFirstAddedLine;

const std::vector<HostileInf> kInfs = {
    {"the .inf that packs the demo package", [](const Workspace& w) { Put(w, hf::AppInf()); },
     {{kCheck, 0, "0 errors, 0 warnings"}, {kInstall, 0, "Setup finished."}}},
    // only large
    {"a line of 1 MiB", [](const Workspace& w) { Put(w, hf::LongLine(1 << 20)); },
     {{kCheck, 1, At(3) + "1: error: the line has 1048589 characters"},
      {kPack, 2, "app.inf\":3: the line has 1048589 characters"},
      {kInstall, 2, "the line has 1048589 characters"}}},
    {"100,000 sections (1.5 MB)", [](const Workspace& w) { Put(w, hf::ManySections(100000)); },
     {{kCheck, 0, "0 errors, 100000 warnings"}, {kInstall, 0, "Setup finished."}}},
    {"an .inf of 3 MiB", [](const Workspace& w) { Put(w, hf::LongLine(3 << 20)); },
     {{kCheck, 2, "the .inf is larger than the bound of 2 MiB"}}},
    // strings
    {"a string that doubles 40 times", [](const Workspace& w) { Put(w, hf::Doubling(40)); },
     {{kCheck, 1, "error: the string %s12% comes to more than 4096 characters"},
      {kPack, 2, "comes to more than 4096 characters"}}},
    {"20,000 copies of a string of 4,000 characters", [](const Workspace& w) { Put(w, hf::Copies(20000, 4000)); },
     {{kCheck, 2, "substituting the .inf's strings would insert more than 16 Mi characters"},
      {kInstall, 2, "would insert more than 16 Mi characters"}}},
    {"a string nested 100,000 deep", [](const Workspace& w) { Put(w, hf::Nested(100000, false)); },
     {{kCheck, 0, "\"Zentrova\" by \"QUORM\""}}},
    {"a string going round through 10,000 others", [](const Workspace& w) { Put(w, hf::Nested(10000, true)); },
     {{kCheck, 1, At(kAdded + 1) + "6: error: %s0% is defined in terms of itself"}}},
    // sources
    {"a source that is a link out of the workspace",
     [](const Workspace& w) {
         Put(w, hf::AppInf());
         fs::remove(w.package() / "README.TMP");
         fs::create_symlink(w.canary() / "victim.dll", w.package() / "README.TMP");
     },
     {{kCheck, 1, "package/README.TMP: it is a symbolic link"},
      {kPack, 2, "it is a symbolic link"},
      {kInstall, 2, "it is a symbolic link"}}},
    {"a source folder that is a link out of the workspace",
     [](const Workspace& w) {
         Put(w, hf::AppInf("[Files.More]\r\nshell.exe\r\n"));
         std::string text = ReadAll(InfFile(w));
         text.replace(text.find("CopyFiles = Files.App"), 21, "CopyFiles = Files.App,Files.More");
         text.replace(text.find("SETUP.dll = 2"), 13, "SETUP.dll = 2\r\nshell.exe = 3");
         text.replace(text.find("2 = ,\"setup\",,"), 14, "2 = ,\"setup\",,\r\n3 = ,,,escape\\Windows");
         text.replace(text.find("Files.List = 0"), 14, "Files.More = 0,%CE2%\r\nFiles.List = 0");
         WriteAll(InfFile(w), text);
         fs::create_symlink(w.canary(), w.root / "escape");
     },
     {{kCheck, 1, "is on its way: sources are read through no link"}, {kPack, 2, "is on its way"}}},
    {"a source above its root",
     [](const Workspace& w) {
         std::string text = hf::AppInf();
         text.replace(text.find("1 = ,\"package\",,package"), 23, "1 = ,\"package\",,package\\..\\..\\canary");
         Put(w, text);
     },
     {{kCheck, 1, At(14) + "17: error: the disk's path \"package\\..\\..\\canary\" climbs with '..'"},
      {kInstall, 2, "climbs with '..'"}}},
    {"a source at an absolute path",
     [](const Workspace& w) {
         std::string text = hf::AppInf();
         text.replace(text.find("1 = ,\"package\",,package"), 23, "1 = ,\"package\",," + w.canary().string());
         Put(w, text);
     },
     {{kCheck, 1, At(14) + "17: error: the disk's path"}, {kPack, 2, "is absolute"}}},
    {"a source that is a FIFO",
     [](const Workspace& w) {
         Put(w, hf::AppInf());
         fs::remove(w.package() / "README.TMP");
         ::mkfifo((w.package() / "README.TMP").c_str(), 0644);
     },
     {{kCheck, 1, "package/README.TMP: it is a FIFO"}, {kInstall, 2, "it is a FIFO"}}},
    {"a name with control characters",
     [](const Workspace& w) {
         std::string text = hf::AppInf();
         text.replace(text.find("README.TMP\r\n[Files.List]"), 10, "READ\x1b[2JME.TMP,README.TMP");
         Put(w, text);
     },
     {{kCheck, 1, At(30) + "1: error: the file name \"READ\\x1B[2JME.TMP\" holds the control character \\x1B"},
      {kPack, 2, "holds the control character \\x1B"}}},
    // the .inf itself
    {"an .inf that is a link",
     [](const Workspace& w) {
         Put(w, hf::AppInf());
         fs::rename(InfFile(w), w.canary() / "app.inf");
         fs::create_symlink(w.canary() / "app.inf", InfFile(w));
     },
     {{kCheck, 2, "the .inf is no regular file (setupsim reads it through no link)"}}},
    {"an .inf that is a FIFO", [](const Workspace& w) { ::mkfifo(InfFile(w).c_str(), 0644); },
     {{kCheck, 2, "the .inf is no regular file"}, {kInstall, 2, "the .inf is no regular file"}}},
};

class HostileInfs : public ::testing::TestWithParam<HostileInf> {};

TEST_P(HostileInfs, AFindingOrBadInputAndNothingOutsideIsTouched)
{
    const HostileInf& c = GetParam();
    Workspace w = Workspace::Make("hostile-inf");
    c.make(w);
    HoldSteps(w, c.what, c.runs, InfFile(w));
}

INSTANTIATE_TEST_SUITE_P(Setupsim, HostileInfs, ::testing::ValuesIn(kInfs), CaseName<HostileInf>);

}  // namespace
