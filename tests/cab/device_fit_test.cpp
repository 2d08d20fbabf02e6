// device_fit_test.cpp - a cabinet's device section held against the device's
// device.json: the processor, the oldest version and build refuse the
// cabinet before anything is placed; the newest version and build are
// warnings the installer goes on past; what the device does not say, and
// a bound of 0, is never held against it.
#include "tests/cab/cab_fixture.h"

namespace cabtest {
namespace {

// Installs one small cabinet per row on a device whose device.json the row supplies, and compares
// exit status and message. A FitCase holds the cabinet's bounds, the device's statement and the
// expected outcome; the DeviceFit test copies the bounds into a control file, builds the cabinet
// and runs setupsim install with it. A last test looks at the same bounds from the other side, as
// setupsim check prints them.
struct FitCase {
    const char* name;
    uint32_t architecture;
    uint32_t minMajor, minMinor, maxMajor, maxMinor, minBuild, maxBuild;
    const char* deviceJson;  // nullptr: the device has none
    int exit;
    const char* says;  // on stderr for a refusal, in the report otherwise ("" for nothing to find)
};

// The numbers after the architecture are oldest version, newest version, oldest build and newest
// build, each version as major and minor. Exit 2 is a refusal and 0 an install that went through,
// with or without a warning. The rows sit close to the bounds: 4.20 satisfies an oldest version of
// 4.20 while 4.10 does not, and builds 999 and 1001 lie one to either side of 1000.
const FitCase kFitCases[] = {
    {"no device.json", 2577, 5, 0, 0, 0, 9000, 0, nullptr, 0, ""},
    {"the same processor by name", 386, 0, 0, 0, 0, 0, 0, R"({"processor": "i386"})", 0, ""},
    {"another processor", 386, 0, 0, 0, 0, 0, 0, R"({"processor": 2577})", 2,
     "the cabinet was made for i386 (386); the device's processor is strongarm (2577): the device's installer refuses "
     "it before anything is placed"},
    {"a processor of no name", 386, 0, 0, 0, 0, 0, 0, R"({"processor": "pdp11"})", 2,
     "the device's processor \"pdp11\" is no processor"},
    {"a cabinet for any processor", 0, 0, 0, 0, 0, 0, 0, R"({"processor": "mips"})", 0, ""},
    {"older than the oldest version", 386, 4, 20, 0, 0, 0, 0, R"({"osVersion": "4.10"})", 2,
     "the cabinet needs Windows CE 4.20 or later; the device runs 4.10"},
    {"the oldest version itself", 386, 4, 20, 0, 0, 0, 0, R"({"osVersion": "4.20"})", 0, ""},
    {"newer than the newest version", 386, 0, 0, 4, 20, 0, 0, R"({"osVersion": "5.00"})", 0,
     "warning: the cabinet was made for Windows CE up to 4.20; the device runs 5.00"},
    {"an older build", 386, 0, 0, 0, 0, 1000, 0, R"({"build": 999})", 2,
     "the cabinet needs build 1000 or later; the device's build is 999"},
    {"a newer build", 386, 0, 0, 0, 0, 0, 1000, R"({"build": 1001})", 0,
     "warning: the cabinet was made for builds up to 1000; the device's build is 1001"},
    {"a device silent on its version", 386, 6, 0, 0, 0, 5000, 0, R"({"processor": "386"})", 0, ""},
    {"a device.json that is no object", 386, 0, 0, 0, 0, 0, 0, "[1, 2]", 2, "device.json\": not a JSON object"},
    {"a member of the wrong kind", 386, 0, 0, 0, 0, 0, 0, R"({"osVersion": 5})", 2,
     "\"osVersion\" must be a version such as \"4.20\""},
    {"an unknown member", 386, 0, 0, 0, 0, 0, 0, R"({"cpu": 386})", 2, "unknown member \"cpu\""},
};

class DeviceFit : public CabTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(DeviceFit, RefusedBeforeAnythingIsPlacedOrWarnedAndCarriedOn)
{
    const FitCase& c = GetParam();
    cab::Control control = BaseControl();
    control.architecture = c.architecture;
    control.minMajor = c.minMajor, control.minMinor = c.minMinor;
    control.maxMajor = c.maxMajor, control.maxMinor = c.maxMinor;
    control.minBuild = c.minBuild, control.maxBuild = c.maxBuild;
    // The list names just the one file this cabinet carries, so the demo's files play no part in
    // the outcome.
    std::string cabinet = Put("app.cab", BuildCabinet(control, {{1, "APP.DLL", "app"}, {2, "InWcopy.ini", "W,APP.DLL\r\n"}}));
    if (c.deviceJson)
        WriteAll(fs::path(Device()) / "device.json", c.deviceJson);
    // Taken after device.json is written, since that file belongs to the state a refusal must
    // leave alone.
    auto before = Contents(Device());

    Result run = Run({"install", "--device", Device(), "--package", cabinet, "--module", ZS_MODULE_PATH});

    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    // A refusal speaks on stderr and a warning in the report on stdout. An empty text is found in
    // any output, so for those rows the exit status alone decides.
    EXPECT_TRUE(Contains(c.exit == 2 ? run.err : run.out, c.says)) << "expected \"" << c.says << "\" in\n"
                                                                    << run.out << run.err;
    if (c.exit == 2) {
        EXPECT_EQ(Contents(Device()), before) << "a refused cabinet changed the device";
        // A refusal is exactly one line, so a second message or a usage text after it fails the
        // row.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceFit, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& param) {
                             std::string name;
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so "no device.json" becomes no_device_json. Two
                             // rows must not end up with the same name. The cast is there because
                             // isalnum is undefined for negative values.
                             for (const char* p = param.param.name; *p; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(CabTest, CheckShowsTheDeviceSectionOnlyWhereTheCabinetSetsOne)
{
    // The control file names i386 from the start, yet the plain cabinet must not print the line: a
    // processor alone does not bring it up.
    cab::Control control = BaseControl();
    std::string plain = Put("plain.cab", BuildCabinet(control, {{1, "APP.DLL", "app"}, DemoList()}));
    // Changed only after the plain cabinet has been built. BuildCabinet() takes the control file
    // by value, so the FILES entries it added there are not carried into the second cabinet. The
    // newest build stays 0, no bound, which the report words as "1000 and later".
    control.minMajor = 4, control.minMinor = 20, control.maxMajor = 5, control.maxMinor = 0, control.minBuild = 1000;
    std::string bounded = Put("bounded.cab", BuildCabinet(control, {{1, "APP.DLL", "app"}, DemoList()}));

    EXPECT_FALSE(Contains(Run({"check", plain}).out, "made for"));
    EXPECT_TRUE(Contains(Run({"check", bounded}).out,
                         "bounded.cab: made for i386 (386), Windows CE 4.20 to 5.00, builds 1000 and later\n"));
    EXPECT_TRUE(Contains(Run({"check", bounded, "--json"}).out,
                         "\"deviceRange\": \"Windows CE 4.20 to 5.00, builds 1000 and later\""));
}

}  // namespace
}  // namespace cabtest
