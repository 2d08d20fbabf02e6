// An .inf is a package: install, fleet, check --package and explain take
// it as the cabinet pack makes from it, each device getting the sections of
// its own processor.
#include "inf_fixture.h"

#include <nlohmann/json.hpp>

using namespace inftest;

namespace {

// Gives setupsim an .inf where it would take a cabinet, and checks the outcome on copies of the
// demo device: its files, its registry and the JSON report. Install serves the runs that must
// succeed and returns the report's text; the fleet and failure tests call Run directly, because
// there a nonzero exit is the expected result. Nothing is shared between tests, as each gets its
// own scratch folder contents.
class InfPackage : public InfTest {
protected:
    // The base SetUp has to be called by hand, since this override replaces it; without it there
    // would be no pkg folder or SETUP.dll to pack. Two equal devices let the .inf and the cabinet
    // each be installed on an untouched one.
    void SetUp() override
    {
        InfTest::SetUp();
        fs::copy(Source("demo/device"), Path("device-inf"), fs::copy_options::recursive);
        fs::copy(Source("demo/device"), Path("device-cab"), fs::copy_options::recursive);
    }

    std::string Install(const std::string& device, const std::string& package, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"install", "--device", Scratch(device), "--package", package, "--module",
                                      ZS_MODULE_PATH, "--json"};
        args.insert(args.end(), more.begin(), more.end());
        Result r = Run(args);
        EXPECT_EQ(r.exit, 0) << r.out.substr(0, 2000) << r.err;
        // All of standard output, which with --json the callers parse as one document.
        return r.out;
    }
};

TEST_F(InfPackage, InstallPlacesWhatThePackedCabinetPlaces)
{
    std::string inf = Inf();
    ASSERT_EQ(Run({"pack", inf, "--output", Scratch("app.cab")}).exit, 0);
    nlohmann::json fromInf = nlohmann::json::parse(Install("device-inf", inf));
    nlohmann::json fromCab = nlohmann::json::parse(Install("device-cab", Scratch("app.cab")));
    EXPECT_EQ(fromInf["changes"], fromCab["changes"]);
    // The file entry names the package that was given, app.inf or app.cab, so it has to go before
    // the rest can be compared.
    fromInf["cabinet"].erase("file");
    fromCab["cabinet"].erase("file");
    EXPECT_EQ(fromInf["cabinet"], fromCab["cabinet"]);
    // The reports could agree while the devices differ, so the registry and the files left on each
    // are compared too.
    EXPECT_EQ(ReadAll(Path("device-inf/registry.reg")), ReadAll(Path("device-cab/registry.reg")));
    EXPECT_EQ(testsupport::Contents(Path("device-inf/files")), testsupport::Contents(Path("device-cab/files")));
}

TEST_F(InfPackage, AnInfWithErrorsIsBadInputAndTheDeviceStaysAsItWas)
{
    std::string inf = Inf({Replace(40, "README.TMP,GONE.TMP")});
    // Taken of the whole device folder, so a change to the registry or a new file beside it would
    // show as well.
    auto before = testsupport::Contents(Path("device-inf"));
    Result r = Run({"install", "--device", Scratch("device-inf"), "--package", inf});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Contains(r.err, "app.inf\":40: \"GONE.TMP\" is not in [SourceDisksFiles]")) << r.err;
    EXPECT_EQ(testsupport::Contents(Path("device-inf")), before);
}

// The fleet's devices get the cabinet of their own processor's sections:
// a device that names none gets the plain sections', which name i386.
TEST_F(InfPackage, EachDeviceOfAFleetGetsItsProcessorsCabinet)
{
    testsupport::WriteAll(Path("arm/SETUP.dll"), cabtest::MakePe(0x1C0, 9, "SETUP.dll",
                                                                 {"Install_Init", "Install_Exit", "Uninstall_Init"}));
    // Only the processor type and disk 2 differ for ARM; the rest, pkg included, comes from the
    // plain sections.
    std::string inf = Inf({Append({"[CEDevice.ARM]", "ProcessorType = 2577", "[SourceDisksNames.ARM]", "2 = ,,,arm"})});
    // A null processor means that the test writes no device.json for that device.
    const std::pair<const char*, const char*> devices[] = {{"a-strongarm", "strongarm"}, {"b-i386", "i386"},
                                                           {"c-mips", "mips"}, {"d-unsaid", nullptr}};
    fs::create_directories(Path("fleet"));
    for (auto [folder, processor] : devices) {
        fs::copy(Source("demo/device"), Path(std::string("fleet/") + folder), fs::copy_options::recursive);
        if (processor)
            testsupport::WriteAll(Path(std::string("fleet/") + folder + "/device.json"),
                                  std::string("{\"processor\": \"") + processor + "\"}");
    }
    Result r = Run({"fleet", "--package", inf, "--devices", Scratch("fleet"), "--module", ZS_MODULE_PATH, "--json",
                    "--jobs", "2"});
    // One refused device is enough for exit 1, although the other three finish.
    EXPECT_EQ(r.exit, 1) << r.out.substr(0, 3000) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    std::map<std::string, std::string> status;
    // Gathered by folder name, so the order in which two jobs report does not matter.
    for (const auto& device : doc["results"])
        status[device["folder"]] = device["status"];
    // No section is for MIPS, so c-mips gets the plain i386 cabinet and refuses it.
    EXPECT_EQ(status, (std::map<std::string, std::string>{
                          {"a-strongarm", "finished"}, {"b-i386", "finished"}, {"c-mips", "refused"}, {"d-unsaid", "finished"}}))
        << doc.dump(2).substr(0, 3000);
}

// Where only a processor's sections complete the .inf, the devices of that
// processor get its cabinet, and each other device's row is the bad input
// its plain sections make: the fleet still runs.
TEST_F(InfPackage, AFleetRunsWhereOnlyAProcessorsSectionsMakeACabinet)
{
    testsupport::WriteAll(Path("arm/SETUP.dll"), cabtest::MakePe(0x1C0, 9, "SETUP.dll",
                                                                 {"Install_Init", "Install_Exit", "Uninstall_Init"}));
    std::string inf = Inf({Append({"[CEDevice.ARM]", "ProcessorType = 2577", "[SourceDisksNames.ARM]", "2 = ,,,arm"}),
                           Remove(21, 21)});  // disk 2, SETUP.dll's, only in [SourceDisksNames.ARM]
    fs::create_directories(Path("fleet"));
    for (auto [folder, processor] : {std::pair("a-strongarm", "strongarm"), std::pair("b-i386", "i386")}) {
        fs::copy(Source("demo/device"), Path(std::string("fleet/") + folder), fs::copy_options::recursive);
        testsupport::WriteAll(Path(std::string("fleet/") + folder + "/device.json"),
                              std::string("{\"processor\": \"") + processor + "\"}");
    }
    Result r = Run({"fleet", "--package", inf, "--devices", Scratch("fleet"), "--module", ZS_MODULE_PATH, "--json"});
    EXPECT_EQ(r.exit, 1) << r.out.substr(0, 2000) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    // An ASSERT, because the checks below read rows 0 and 1 by position.
    ASSERT_EQ(doc["results"].size(), 2u);
    EXPECT_EQ(doc["results"][0]["status"], "finished") << doc["results"][0].dump(2).substr(0, 2000);
    EXPECT_EQ(doc["results"][1]["status"], "bad-input");
    // value() gives an empty string where the row has no "why", so the check fails with the row
    // printed instead of throwing.
    EXPECT_TRUE(Contains(doc["results"][1].value("why", ""), "\"SETUP.dll\" is on the disk \"2\""))
        << doc["results"][1].dump(2).substr(0, 2000);
}

TEST_F(InfPackage, CheckAndExplainReadTheListAgainstTheInfsFiles)
{
    std::string inf = Inf({Remove(40, 40)});  // README.TMP, which the list deletes, is not copied
    Result r = Run({"check", Source("demo/package/InWcopy.ini"), "--package", inf});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    // A file the list names but the .inf does not copy is mentioned in the output, yet the exit
    // code stays 0.
    EXPECT_TRUE(Contains(r.out, "README.TMP")) << r.out;
    // Here the .inf is the only argument, with no list file beside it.
    Result table = Run({"explain", inf});
    EXPECT_EQ(table.exit, 0) << table.out << table.err;
    EXPECT_TRUE(Contains(table.out, "ZENTROVA.004: what each line does on the device")) << table.out;
    // The full path shows that the .inf's directories were worked out: %InstallDir% is
    // %CE1%\%AppName%, which gives \Program Files\Zentrova.
    EXPECT_TRUE(Contains(table.out, "\\Program Files\\Zentrova\\ZDRIVER.DLL")) << table.out;
}

}  // namespace
