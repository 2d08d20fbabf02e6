// setupsim check APP.cab: each way a readable cabinet can fail on a device
// is reported as an error or a warning naming the member or entry, and a
// sound cabinet passes.
#include "cab_fixture.h"

#include "sim/cab/cabcheck.h"

using namespace cabtest;

namespace {

// Starts from one sound cabinet, spoils it in a chosen respect and expects the checker to name the
// right place. BaseControl() and DemoPayload() go through BuildCabinet() to bytes, which Check()
// opens and checks in process; a Finding is then looked for among the diagnostics, and Shown()
// prints them when it is not there. The CheckCommand tests put such cabinets on disk and run
// setupsim itself, to hold its exit status and the form of its output.
struct Finding {
    std::string where;
    listcheck::Severity severity;
    std::string says;
};

// BuildCabinet() numbers payloads by position, so the move list, third here, becomes FILES id 3
// and member ZENTROVA.003, and a payload that a test appends becomes id 6. The places expected
// below rest on this order.
std::vector<Payload> DemoPayload()
{
    return {{1, "APP.DLL", "app"}, {1, "HELPER.DLL", "helper"}, DemoList(), {1, "README.TMP", "readme"},
            {1, "ZDRIVER.DLL", "driver"}};
}

cab::CabCheck Check(const std::string& bytes)
{
    cab::Cabinet cabinet = cab::OpenCabinet(bytes, {});
    return cab::CheckCabinet(cabinet, 1252);
}

// One diagnostic per line, under the made-up path APP.cab. It is the failure text of the tests
// and, in ControlFileNotFirstIsAnError, also the text that is searched.
std::string Shown(const cab::CabCheck& check)
{
    std::string out;
    for (const cab::CabDiagnostic& d : check.diagnostics)
        out += cab::FormatCabDiagnostic("APP.cab", d) + "\n";
    return out;
}

TEST(CabinetCheck, ASoundCabinetPasses)
{
    cab::CabCheck check = Check(BuildCabinet(BaseControl(), DemoPayload()));
    // Adding the two counts makes a mere warning fail the test as well.
    EXPECT_EQ(check.errors + check.warnings, 0u) << Shown(check);
    // The list is the third payload, hence .003. Without this line a checker that overlooked the
    // list, and so never read it, could still pass.
    EXPECT_EQ(check.listMember, "ZENTROVA.003");
}

TEST(CabinetCheck, EachFaultIsReportedAtItsMemberOrEntry)
{
    using listcheck::Severity;
    struct Case {
        const char* name;
        std::string cabinet;
        Finding finding;
    };
    std::vector<Payload> listInCe1 = DemoPayload();
    listInCe1[2].dir = 1;
    std::vector<Payload> neverOverwrite = DemoPayload();
    neverOverwrite[2].flags = cab::kFileNeverOverwrite;
    std::vector<Payload> onlyIfExists = DemoPayload();
    onlyIfExists[2].flags = cab::kFileOnlyIfExists | cab::kFileIgnoreDate;
    std::vector<Payload> twoLists = DemoPayload();
    twoLists.push_back({1, "inwcopy.INI", "W,APP.DLL\r\n"});
    std::vector<Payload> missingFile = DemoPayload();
    missingFile.erase(missingFile.begin() + 3);  // README.TMP, which line 5 deletes
    std::vector<Payload> longPath = DemoPayload();
    longPath.push_back({1, std::string(240, 'A') + ".DLL", "x"});
    cab::Control longName = BaseControl();
    longName.appName = std::string(41, 'Z');
    cab::Control x64 = BaseControl();
    x64.architecture = 2577;
    std::string xml = "<wap-provisioningdoc><characteristic type=\"Install\"><parm name=\"AppName\" value=\"Other\"/>"
                      "</characteristic></wap-provisioningdoc>";
    const Case cases[] = {
        {"no setup DLL", BuildCabinet(BaseControl(), DemoPayload(), ""),
         {"ZENTROVA.000", Severity::Error, "no .999 setup DLL"}},
        {"setup DLL not a PE file", BuildCabinet(BaseControl(), DemoPayload(), "MZ but nothing else"),
         {"ZENTROVA.999", Severity::Error, "not a PE file"}},
        {"export directory misnamed",
         BuildCabinet(BaseControl(), DemoPayload(),
                      MakePe(0x14C, 9, "setup.so", {"Install_Exit", "Install_Init", "Uninstall_Init"})),
         {"ZENTROVA.999", Severity::Error, "named \"setup.so\""}},
        {"a hook missing", BuildCabinet(BaseControl(), DemoPayload(), MakePe(0x14C, 9, "SETUP.dll", {"Install_Init"})),
         {"ZENTROVA.999", Severity::Error, "does not export Install_Exit"}},
        {"an export too many",
         BuildCabinet(BaseControl(), DemoPayload(),
                      MakePe(0x14C, 9, "SETUP.dll", {"DllMain", "Install_Exit", "Install_Init", "Uninstall_Init"})),
         {"ZENTROVA.999", Severity::Error, "exports DllMain beside"}},
        {"machine against architecture", BuildCabinet(x64, DemoPayload()),
         {"ZENTROVA.999", Severity::Error, "for i386 but the cabinet for strongarm"}},
        {"desktop DLL",
         BuildCabinet(BaseControl(), DemoPayload(),
                      MakePe(0x14C, 2, "SETUP.dll", {"Install_Exit", "Install_Init", "Uninstall_Init"})),
         {"ZENTROVA.999", Severity::Warning, "a desktop DLL (machine i386, subsystem 2)"}},
        {"list outside %CE2%", BuildCabinet(BaseControl(), listInCe1),
         {"ZENTROVA.000: FILES id 3", Severity::Error, "reads it from %CE2%"}},
        {"list never overwritten", BuildCabinet(BaseControl(), neverOverwrite),
         {"ZENTROVA.000: FILES id 3", Severity::Error, "stale list"}},
        {"list only if it exists", BuildCabinet(BaseControl(), onlyIfExists),
         {"ZENTROVA.000: FILES id 3", Severity::Error, "finds no list"}},
        {"two lists", BuildCabinet(BaseControl(), twoLists),
         {"ZENTROVA.000: FILES id 6", Severity::Error, "exactly one"}},
        {"list names a file the cabinet lacks", BuildCabinet(BaseControl(), missingFile),
         {"ZENTROVA.003:5:3", Severity::Warning, "README.TMP"}},
        {"path past 259 characters", BuildCabinet(BaseControl(), longPath),
         {"ZENTROVA.000: FILES id 6", Severity::Error, "268 characters"}},
        {"application name of 41 characters", BuildCabinet(longName, DemoPayload()),
         {"ZENTROVA.000: APPNAME", Severity::Error, "at most 40"}},
        {"member without entry", BuildCabinet(BaseControl(), DemoPayload(), DevicePe(), {{"ZENTROVA.042", "x"}}),
         {"ZENTROVA.042", Severity::Error, "no FILES entry has the id 42"}},
        {"_setup.xml disagrees", BuildCabinet(BaseControl(), DemoPayload(), DevicePe(), {{"_setup.xml", xml}}),
         {"_setup.xml", Severity::Warning, "AppName is \"Other\""}},
    };
    for (const Case& c : cases) {
        cab::CabCheck check = Check(c.cabinet);
        bool found = false;
        for (const cab::CabDiagnostic& d : check.diagnostics)
            found |= d.where == c.finding.where && d.severity == c.finding.severity &&
                     Contains(d.message, c.finding.says);
        EXPECT_TRUE(found) << c.name << ": expected " << c.finding.where << ": " << c.finding.says << "\ngot:\n"
                           << Shown(check);
    }
}

TEST(CabinetCheck, ControlFileNotFirstIsAnError)
{
    cab::Control control = BaseControl();
    control.files.push_back({1, 2, 1, cab::kFileIgnoreDate, "InWcopy.ini"});
    std::string list = ReadAll(Source("demo/package/InWcopy.ini"));
    // BuildCabinet() puts the .000 in front, so this cabinet is assembled by hand with the .999
    // first. That is also why the FILES entry for member .001 had to be added to the control file
    // above.
    std::string bytes = cab::WriteContainer(
        {{"ZENTROVA.999", DevicePe()}, {"ZENTROVA.000", cab::WriteControl(control)}, {"ZENTROVA.001", list}},
        cab::Compression::None);
    cab::CabCheck check = Check(bytes);
    EXPECT_TRUE(Contains(Shown(check), "APP.cab:ZENTROVA.000: error: the .000 is not the cabinet's first member"))
        << Shown(check);
}

class CheckCommand : public CabTest {};

TEST_F(CheckCommand, ReportsInTheLinterFormAndExitsByErrors)
{
    std::string sound = Put("sound.cab", BuildCabinet(BaseControl(), DemoPayload()));
    Result r = Run({"check", sound});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, sound + ": installation folder \\Program Files\\Zentrova: the folder under %CE1%")) << r.out;
    // An empty setup DLL makes BuildCabinet() leave out the .999, which is an error and so turns
    // the exit status from 0 to 1.
    std::string broken = Put("broken.cab", BuildCabinet(BaseControl(), DemoPayload(), ""));
    r = Run({"check", broken});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Contains(r.out, broken + ":ZENTROVA.000: error: the cabinet holds no .999")) << r.out;
    // The JSON form keeps the exit status, but gives the place as a field of its own, without the
    // cabinet's path in front.
    r = Run({"check", broken, "--json"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Contains(r.out, "\"where\": \"ZENTROVA.000\"")) << r.out;
}

}  // namespace

namespace {

TEST_F(CheckCommand, ACabinetStandsWhereAMoveListOrAPackageFolderDoes)
{
    std::string cabinet = Put("sound.cab", BuildCabinet(BaseControl(), DemoPayload()));
    Result r = Run({"explain", cabinet});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, cabinet + ":ZENTROVA.003: what each line does")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\\Program Files\\Zentrova\\ZDRIVER.DLL  \\KD Folder\\System Files\\ZDRIVER.DLL"))
        << r.out;
    // Here the list being checked is a loose file, and the cabinet takes the place of the package
    // folder whose files the list is held against.
    std::string list = Put("InWcopy.ini", "X,GONE.TXT\r\n");
    r = Run({"check", list, "--package", cabinet});
    EXPECT_TRUE(Contains(r.out, "GONE.TXT")) << r.out;  // not among the cabinet's files
}

}  // namespace
