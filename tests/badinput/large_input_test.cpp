// large_input_test.cpp - cabinets and registry files that are well formed
// and only large or deep. Each is answered as a small one is: a correct
// result, a check error, or exit 2 with one line naming the file, the
// member and the entry, and the workspace byte for byte as it was. How
// long each takes and how much memory is measured apart
// (docs/PERFORMANCE.md), never here.
//
//   kLarge   the table: what makes the input, then each run on the same
//            workspace with its exit code and a fragment of what it says
#include "hostile_inputs.h"
#include "workspace.h"

#include "coredll/host/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace badinput;
namespace hi = hostileinputs;

// The runs go in order on one workspace, so each starts from what the one before left: a remove
// after an accepted install reads the registry that install saved, and after a refused install it
// reads the untouched one. The test calls make without checking it, so it must be set.
struct Large {
    const char* what;
    std::function<void(const Workspace&)> make;
    std::vector<Step> runs;
};

// GoogleTest finds this by argument-dependent lookup and prints the description of a case in place
// of its raw bytes.
void PrintTo(const Large& c, std::ostream* os) { *os << c.what; }

// Must stay the same path as "{root}/large.cab" in the argument lists below: the test compares the
// filled arguments with it to tell whether a run was given the cabinet.
fs::path CabinetFile(const Workspace& w) { return w.root / "large.cab"; }
void PutCabinet(const Workspace& w, const std::string& bytes) { WriteAll(CabinetFile(w), bytes); }
// grow is given the whole text of the present registry file, and what it returns replaces the
// file, so any key it leaves out is lost. The file is read completely before it is opened for
// writing.
void PutRegistry(const Workspace& w, const std::function<std::string(std::string)>& grow)
{
    WriteAll(w.device() / "registry.reg", grow(ReadAll(w.device() / "registry.reg")));
}

const std::vector<std::string> kCheck = {"check", "{root}/large.cab"};
// The cabinet's .999 exports the hooks and holds no code: the host module answers them.
const std::vector<std::string> kInstall = {"install", "--device", "{device}", "--package", "{root}/large.cab",
                                           "--hooks", "host"};
// For the cases whose large input is the device's registry: the package is the demo one, so the
// outcome turns on registry.reg.
const std::vector<std::string> kInstallFolder = {"install", "--device", "{device}", "--package", "{package}"};
const std::vector<std::string> kRemove = {"remove", "--device", "{device}"};  // a later run: the registry loads
const std::string kLoads = "Uninstall_Init answered 1";

// The members of a cabinet with `payload` files: .000, .999, the payload.
hi::Members WithFiles(size_t payload) { return hi::MembersOf(hi::ManyFiles(payload)); }

// The lists above must be defined before this table, which copies them while the file's globals
// are initialised in order. Inputs are built inside lambdas, so only a case that runs pays for its
// input. One finding can show up as exit 1 with a report line from check and as exit 2 with an
// error line from install. The numbers pick which limit answers: 200 uses of 65,533 characters
// make 13,106,600, past 8 Mi (8,388,608), while 200 levels stay under the 512 allowed.
// WithFiles(898) gives 900 members, and 960 MSZIP blocks of 32 KiB make 30 MiB, just under the 32
// MiB bound.
const std::vector<Large> kLarge = {
    // registry keys: one limit, the one the registry file enforces
    {"a key path 32,765 levels deep (727 bytes)", [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::DeepHive(32765))); },
     {{kCheck, 1, "REGHIVES id 1: error: the key path is 32765 levels deep"},
      {kInstall, 2, "ZENTROVA.000: REGHIVES id 1: the key path is 32765 levels deep"}}},
    {"a key path 513 levels deep", [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::DeepHive(513))); },
     {{kCheck, 1, "REGHIVES id 1: error: the key path is 513 levels deep"},
      {kInstall, 2, "ZENTROVA.000: REGHIVES id 1: the key path is 513 levels deep"},
      {kRemove, 1, kLoads}}},
    {"a key path 512 levels deep, as deep as a key may be",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::DeepHive(512))); },
     {{kCheck, 0, "1 registry value"}, {kInstall, 0, "Setup finished."}, {kRemove, 1, kLoads}}},
    // a string used 32,765 times: its size is known before anything is made
    {"a string of 65,533 characters used 32,765 times in a folder (789 bytes)",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::RepeatedString(65533, 32765, false))); },
     {{kCheck, 2, "ZENTROVA.000: DIRS id 3: what the cabinet resolves to would pass the bound"},
      {kInstall, 2, "ZENTROVA.000: DIRS id 3: what the cabinet resolves to would pass the bound"}}},
    {"a string of 65,533 characters used 32,765 times in a key path",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::RepeatedString(65533, 32765, true))); },
     {{kCheck, 1, "REGHIVES id 1: error: the key path is 32765 levels deep"},
      {kInstall, 2, "ZENTROVA.000: REGHIVES id 1: the key path is 32765 levels deep"}}},
    {"a string of 65,533 characters used 200 times in a key path",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::RepeatedString(65533, 200, true))); },
     {{kCheck, 2, "ZENTROVA.000: REGHIVES id 1: what the cabinet resolves to would pass the bound"},
      {kInstall, 2, "ZENTROVA.000: REGHIVES id 1: what the cabinet resolves to would pass the bound"}}},
    // ids looked up by index
    {"65,535 strings and 3 folders of 32,000 string ids",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::ManyIds(3, 32000))); },
     {{kCheck, 1, "DIRS id 3: error: the folder's path has 64012 characters"},
      {kInstall, 2, "ZENTROVA.000: DIRS id 3: the device path \\Program Files\\e\\f"}}},
    {"65,535 strings and 60 folders of 32,000 string ids",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::ManyIds(60, 32000))); },
     {{kCheck, 2, "ZENTROVA.000: DIRS id 13: what the cabinet resolves to would pass the bound of 8 Mi characters"},
      {kInstall, 2, "ZENTROVA.000: DIRS id 13: what the cabinet resolves to would pass the bound of 8 Mi characters"}}},
    // a folder unpacked once, and no further than the bound
    {"900 members at descending offsets at the end of a 2 GiB MSZIP folder (3.7 MB)",
     [](const Workspace& w) { PutCabinet(w, hi::ZeroFolderCabinet(65530, WithFiles(898))); },
     {{kCheck, 2, "ZENTROVA.001: its bytes end 2147287050 bytes into its folder's data"},
      {kInstall, 2, "ZENTROVA.001: its bytes end 2147287050 bytes into its folder's data, all of which are "
                    "unpacked to reach it: the cabinet's folders pass the bound of 32 MiB"}}},
    {"900 members at descending offsets at the end of a 30 MiB MSZIP folder",
     [](const Workspace& w) { PutCabinet(w, hi::ZeroFolderCabinet(960, WithFiles(898))); },
     {{kCheck, 0, "898 files, 0 registry values, 0 shortcuts; 0 errors, 0 warnings"},
      {kInstall, 0, "ZENTROVA.898  \\Program Files\\Zentrova\\F898.DLL"}}},
    // the member bound, and one past it
    {"1,000 members, the most a cabinet holds", [](const Workspace& w) { PutCabinet(w, hi::Cabinet(WithFiles(998))); },
     {{kCheck, 0, "1000 members"}}},
    {"1,001 members",
     [](const Workspace& w) {
         // 998 payload files and the two others make exactly 1,000, the count the case above
         // accepts, so EXTRA.TXT is the 1,001st and the one the error must name.
         hi::Members members = WithFiles(998);
         members.push_back({"EXTRA.TXT", "one more"});
         PutCabinet(w, hi::ZeroFolderCabinet(0, members));  // libgcab's writer reads back what it wrote
     },
     {{kCheck, 2, "EXTRA.TXT: the cabinet holds more than 1000 members"},
      {kInstall, 2, "EXTRA.TXT: the cabinet holds more than 1000 members"}}},
    // %CE0% is no folder, least of all the installation folder
    {"%CE0% as a folder",
     [](const Workspace& w) {
         cab::Control c = hi::AppControl();
         // Just this text differs from what AppControl returns, and the expected error quotes it.
         c.strings[0].text = "%CE0%";
         PutCabinet(w, hi::Cabinet(c));
     },
     {{kCheck, 2, "ZENTROVA.000: DIRS id 1: \"%CE0%\" is out of range"},
      {kInstall, 2, "ZENTROVA.000: DIRS id 1: \"%CE0%\" is out of range"}}},
    // values by the thousand
    {"65,535 registry values in one key (294 KB)",
     [](const Workspace& w) { PutCabinet(w, hi::Cabinet(hi::ManyValues(65535))); },
     {{kCheck, 0, "65535 registry values"}, {kInstall, 0, "Setup finished."}, {kRemove, 1, kLoads}}},
    {"a registry file of 200,000 values in one key (4 MB)",
     [](const Workspace& w) { PutRegistry(w, [](std::string r) { return hi::RegistryWithValues(r, 200000); }); },
     {{kInstallFolder, 0, "Setup finished."}, {kRemove, 1, kLoads}}},
    {"a registry file whose hex value goes on over 20,000 lines after a 2 MB name",
     [](const Workspace& w) {
         // 2 << 20 is 2,097,152, the 2 MB of the name; 20,000 is the number of lines the value
         // goes on over.
         PutRegistry(w, [](std::string r) { return hi::RegistryWithContinuedValue(r, 2 << 20, 20000); });
     },
     {{kInstallFolder, 0, "Setup finished."}, {kRemove, 1, kLoads}}},
    {"a REGEDIT4 registry file holding 0x81 and 0x8D, which code page 1252 leaves undefined",
     [](const Workspace& w) { PutRegistry(w, hi::RegistryWithUndefinedBytes); },
     {{kInstallFolder, 2, "registry.reg:19: a REGEDIT4 file is in the device's code page, and code page 1252 defines "
                          "no character for bytes on this line (the first is 0x81)"},
      {kRemove, 2, "(the first is 0x81)"}}},
    {"a registry file of 262,145 values, one past the bound of keys and values",
     [](const Workspace& w) { PutRegistry(w, [](std::string r) { return hi::RegistryWithValues(r, 262145); }); },
     {{kInstallFolder, 2, "the registry holds more than 262144 keys and values, its bound"}}},
    {"a registry file one byte past the bound of a file",
     [](const Workspace& w) {
         // The size follows the constant in device.h, but the expected message spells out 16 MiB,
         // so a change of the bound needs both.
         PutRegistry(w, [](std::string r) { return hi::RegistryOfSize(r, device::kMaxRegFileBytes + 1); });
     },
     {{kInstallFolder, 2, "registry.reg: the registry file is larger than the bound of 16 MiB"}}},
    // never a registry that the next run refuses
    {"65,535 values from a cabinet beside a registry of 200,000",
     [](const Workspace& w) {
         // 200,000 and 65,535 values are each accepted alone in cases above; together they make
         // 265,535, more than the 262,144 keys and values named as the bound. The remove that
         // follows shows that the refused install left a registry that still loads.
         PutRegistry(w, [](std::string r) { return hi::RegistryWithValues(r, 200000); });
         PutCabinet(w, hi::Cabinet(hi::ManyValues(65535)));
     },
     {{kInstall, 2, "ZENTROVA.000: REGKEYS: its values would grow the device's registry"}, {kRemove, 1, kLoads}}},
};

class LargeInput : public ::testing::TestWithParam<Large> {};

TEST_P(LargeInput, AnsweredAsASmallOneIs)
{
    const Large& c = GetParam();
    Workspace w = Workspace::Make("large-input");
    c.make(w);
    HoldSteps(w, c.what, c.runs, CabinetFile(w));
}

// CaseName turns every character but letters and digits into '_', as GoogleTest's names require,
// and puts the index in front, so two alike descriptions still differ. A case inserted in the
// table renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Setupsim, LargeInput, ::testing::ValuesIn(kLarge), CaseName<Large>);

}  // namespace
