// setupsim install --package APP.cab: the installer's order and effects. A
// cabinet made by pack leaves the device as the folder install of the same
// package does; registry values, shortcuts, %CEn% from the device's
// registry, overwrite flags, cancel and take-back.
#include "cab_fixture.h"

#include "coredll/host/device.h"

#include <nlohmann/json.hpp>

using namespace cabtest;
using nlohmann::json;

namespace {

class CabinetInstall : public CabTest {
protected:
    std::string Packed()
    {
        std::string output = Scratch("demo.cab");
        Result r = Run({"pack", Source("demo/package"), "--output", output, "--app", "Zentrova", "--provider", "QUORM",
                        "--setup-dll", Put("SETUP.dll", DevicePe()), "--arch", "x86"});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        return output;
    }
    // The cabinets here carry a .999 that exports the hooks and holds no code:
    // the host module answers them.
    Result Install(const std::string& cabinet, const std::string& env = "", std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"install", "--device", Device(), "--package", cabinet, "--hooks", "host"};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args, env);
    }
    std::string Counts() { return ReadAll(scratch_ / "counts"); }
    std::string Answering(int init, int exit)
    {
        return "ZS_INIT_ANSWER=" + std::to_string(init) + " ZS_EXIT_ANSWER=" + std::to_string(exit) +
               " ZS_COUNTS_FILE=" + ShellQuote(Scratch("counts"));
    }
    std::vector<std::string> AnsweringModule() { return {"--module", ZS_ANSWERING_MODULE_PATH}; }
};

TEST_F(CabinetInstall, LeavesTheDeviceAsTheFolderInstallDoes)
{
    std::string cabinet = Packed();
    // The folder install gets a device copy of its own, from the same source as device_, so that
    // neither run sees what the other placed.
    fs::path other = scratch_ / "folder-device";
    fs::copy(Source("demo/device"), other, fs::copy_options::recursive);
    Result folder = Run({"install", "--device", other.string(), "--package", Source("demo/package")});
    Result fromCabinet = Install(cabinet);
    EXPECT_EQ(folder.exit, 0) << folder.out << folder.err;
    EXPECT_EQ(fromCabinet.exit, 0) << fromCabinet.out << fromCabinet.err;
    EXPECT_EQ(Contents(device_), Contents(other));
    EXPECT_TRUE(Contains(fromCabinet.out, "ZENTROVA.003  \\Windows\\InWcopy.ini")) << fromCabinet.out;
    // The fifth file is the move list, which goes to \Windows and so does not count for the folder
    // under %CE1%.
    EXPECT_TRUE(Contains(fromCabinet.out, "the folder under %CE1% that holds the most payload files (4 of 5"))
        << fromCabinet.out;
}

TEST_F(CabinetInstall, WritesValuesAndShortcutsWhereTheDeviceSays)
{
    cab::Control c = BaseControl();
    // BaseControl() has strings 1 to 3, so this one gets id 4. String 2 is "Zentrova", which makes
    // the first hive Software\Zentrova and the second Software\Apps\Notes.
    uint16_t software = AddString(c, "Software");
    c.hives = {{1, cab::kRootLocalMachine, 0, {software, 2}}, {2, cab::kRootLocalMachine, 0, {software, AddString(c, "Apps"), AddString(c, "Notes")}}};
    // The third number of a key is its substitute flag. It is set for Path alone, so %InstallDir%
    // is expanded there while the %CE2% in Parts must stay as written. The lengths are given
    // because the values contain NULs: "%InstallDir%\APP.DLL" is 20 characters and one NUL.
    c.keys = {{1, 1, 1, cab::kValueString, "Path", std::string("%InstallDir%\\APP.DLL\0", 21)},
              {2, 1, 0, cab::kValueDword, "Version", std::string("\x05\x00\x00\x00", 4)},
              {3, 1, 0, cab::kValueMultiString, "Parts", std::string("a\0%CE2%\0\0", 10)},
              {4, 2, 0, cab::kValueString | cab::kValueNoOverwrite, "InstallDir", std::string("elsewhere\0", 10)}};
    // Base folder 3 is %CE3%, the target is file 1, APP.DLL, and the last list holds the
    // shortcut's own name.
    c.links = {{1, 0, 3, 1, 1, {AddString(c, "Zentrova.lnk")}}};
    std::string cabinet = Put("values.cab", BuildCabinet(c, {{1, "APP.DLL", "app"}, {2, "InWcopy.ini", "W,APP.DLL\r\n"}}));
    // Gives the desktop a folder name that no default would produce, so the shortcut shows that
    // the device's registry was asked. The stream is a temporary, closed at the end of the
    // statement, so the text is on disk before setupsim starts.
    std::ofstream(device_ / "registry.reg", std::ios::app)
        << "[HKEY_LOCAL_MACHINE\\SYSTEM\\Explorer\\Shell Folders]\r\n\"Desktop\"=\"\\\\Bureau\"\r\n\r\n";
    Result r = Install(cabinet, "", {"--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["cabinet"]["shortcuts"][0]["path"], "\\Bureau\\Zentrova.lnk") << doc["cabinet"].dump(2);
    // The number in front of # is the length of the quoted target: 14 + 9 + 8 = 31 characters of
    // path and 2 quotes make 33.
    EXPECT_EQ(ReadAll(device_ / "files" / "Bureau" / "Zentrova.lnk"), "33#\"\\Program Files\\Zentrova\\APP.DLL\"");
    device::Registry registry = device::LoadRegFile(device_ / "registry.reg");
    const device::RegKey* key = registry.Find(u"HKEY_LOCAL_MACHINE\\Software\\Zentrova");
    ASSERT_NE(key, nullptr);
    const device::RegValue* path = const_cast<device::RegKey*>(key)->Value(u"Path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->type, device::kRegSz);
    // Registry text is stored as UTF-16, two bytes to a unit. The 31 characters of the path and
    // the closing NUL make the 32 units compared below.
    std::u16string text(reinterpret_cast<const char16_t*>(path->data.data()), path->data.size() / 2);
    EXPECT_EQ(text, std::u16string(u"\\Program Files\\Zentrova\\APP.DLL\0", 32));
    EXPECT_EQ(const_cast<device::RegKey*>(key)->Value(u"Version")->data, (std::vector<uint8_t>{5, 0, 0, 0}));
    EXPECT_EQ(const_cast<device::RegKey*>(key)->Value(u"Parts")->type, device::kRegMultiSz);
    EXPECT_EQ(doc["cabinet"]["registryValues"][2]["value"], "\"a\", \"%CE2%\"") << "substituted without the flag";
    EXPECT_EQ(doc["cabinet"]["registryValues"][3]["written"], false);
    const device::RegKey* notes = registry.Find(u"HKEY_LOCAL_MACHINE\\Software\\Apps\\Notes");
    std::vector<uint8_t> kept = const_cast<device::RegKey*>(notes)->Value(u"InstallDir")->data;
    // The value was on the device already and has the no-overwrite flag, so the old path must
    // survive: 20 characters and a NUL at two bytes each are 42 bytes, where "elsewhere" would
    // have left 20.
    EXPECT_EQ(kept.size(), 2 * sizeof("\\Program Files\\Notes"));
}

// What would stop the step halfway (a folder in the way, a path too long)
// is refused before anything changes (the bad-input table); what is left
// are the flags' decisions, and nothing fails.
TEST_F(CabinetInstall, HonoursOverwriteFlags)
{
    // Dir 2 is \Windows. HELPER.DLL is on the demo device there and ABSENT.DLL is not, so each
    // flag meets the situation in which it keeps the file from being copied.
    std::string cabinet = Put("flags.cab", BuildCabinet(BaseControl(), {{2, "HELPER.DLL", "new", cab::kFileNeverOverwrite},
                                                                       {2, "ABSENT.DLL", "x", cab::kFileOnlyIfExists},
                                                                       DemoList()}));
    auto helper = ReadAll(device_ / "files" / "Windows" / "HELPER.DLL");
    Result r = Install(cabinet, Answering(0, 0), AnsweringModule());
    ASSERT_EQ(r.exit, 1) << r.out << r.err;  // this module shows no box
    EXPECT_EQ(ReadAll(device_ / "files" / "Windows" / "HELPER.DLL"), helper);
    EXPECT_FALSE(fs::exists(device_ / "files" / "Windows" / "ABSENT.DLL"));
    // A file held back by its flag is a decision and not a failure, so Install_Exit is told of
    // none.
    EXPECT_EQ(Counts(), "0 0 0 0 0");
    EXPECT_TRUE(Contains(r.out, "kept the existing file (never overwrite)")) << r.out;
    EXPECT_TRUE(Contains(r.out, "not placed: copied only over an existing file")) << r.out;
}

TEST_F(CabinetInstall, CancelChangesNothingAndExitOneTakesEverythingBack)
{
    cab::Control c = BaseControl();
    c.hives = {{1, cab::kRootLocalMachine, 0, {AddString(c, "Software"), 2}}};
    c.keys = {{1, 1, 0, cab::kValueDword, "Version", std::string("\x05\x00\x00\x00", 4)}};
    // HELPER.DLL replaces a file the device already has, so taking back means restoring the old
    // bytes and not just deleting what was placed.
    std::string cabinet =
        Put("back.cab", BuildCabinet(c, {{1, "APP.DLL", "app"}, {2, "HELPER.DLL", "replacement"}, DemoList()}));
    auto before = Contents(device_);
    Result cancel = Install(cabinet, Answering(1, 0), AnsweringModule());
    EXPECT_EQ(cancel.exit, 1) << cancel.out << cancel.err;
    EXPECT_EQ(Contents(device_), before);
    // The answering module writes this file whenever Install_Exit runs, so its absence shows that
    // the hook was not called.
    EXPECT_FALSE(fs::exists(scratch_ / "counts")) << "Install_Exit ran after a cancel";

    // The second install can use the same device because the cancelled one left it untouched.
    Result back = Install(cabinet, Answering(0, 1), AnsweringModule());
    EXPECT_EQ(back.exit, 1) << back.out << back.err;
    EXPECT_TRUE(Contains(back.out, "took back everything the cabinet placed")) << back.out;
    auto after = Contents(device_);
    after.erase("registry.reg");  // saved back in the stand-in's own format
    before.erase("registry.reg");
    EXPECT_EQ(after, before);
    // With registry.reg taken out of the byte comparison, this line covers the registry: the key
    // made for Version must be gone and not merely emptied.
    EXPECT_EQ(device::LoadRegFile(device_ / "registry.reg").Find(u"HKEY_LOCAL_MACHINE\\Software\\Zentrova"), nullptr);
}

// A folder the device makes under one name and looks in under another
// ("Zentrova.." is made as "Zentrova", its files sought in "Zentrova.")
// would fail the copy half-way: refused before anything is placed, and
// shown by check at the file or shortcut.
TEST_F(CabinetInstall, RefusesAFolderTheDeviceReadsTwoWays)
{
    struct Case {
        const char* name;
        void (*make)(cab::Control&);
        const char* where;  // the entry named, then what the device does
        const char* does;
    };
    // strings[1] is the string with id 2, the folder name in dir 1, so changing it moves APP.DLL,
    // which is FILES id 1. The last case leaves that name alone and puts the doubtful folder in a
    // shortcut's path under %CE2%, so the complaint must move to LINKS id 1.
    const Case cases[] = {
        {"two dots", [](cab::Control& c) { c.strings[1].text = "Zentrova.."; }, "FILES id 1",
         "the device makes the folder \"Zentrova..\" as \"Zentrova\" but looks in \"Zentrova.\""},
        {"a space", [](cab::Control& c) { c.strings[1].text = "Zentrova "; }, "FILES id 1",
         "the device makes the folder \"Zentrova \" as \"Zentrova\" but looks in \"Zentrova \""},
        {"a dot and a space", [](cab::Control& c) { c.strings[1].text = "Zentrova. "; }, "FILES id 1",
         "the device makes the folder \"Zentrova. \""},
        {"a shortcut's folder",
         [](cab::Control& c) { c.links = {{1, 0, 2, 1, 1, {AddString(c, "Tools.."), AddString(c, "App.lnk")}}}; },
         "LINKS id 1", "the device makes the folder \"Tools..\" as \"Tools\" but looks in \"Tools.\""},
    };
    for (const Case& c : cases) {
        cab::Control control = BaseControl();
        c.make(control);
        // The file is overwritten in each round, and the device can be reused because a refused
        // install leaves it as it was.
        std::string cabinet = Put("two-ways.cab", BuildCabinet(control, {{1, "APP.DLL", "app"}, DemoList()}));
        auto before = Contents(device_);
        Result r = Install(cabinet);
        EXPECT_EQ(r.exit, 2) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(Contains(r.err, std::string(c.where) + ": " + c.does)) << c.name << "\n" << r.err;
        EXPECT_EQ(Contents(device_), before) << c.name;

        // The same cabinet goes through check, which must name the same entry with the same words.
        // Only the form differs: exit 1 instead of 2, stdout instead of stderr, and the word
        // "error" between entry and message.
        Result check = Run({"check", cabinet});
        EXPECT_EQ(check.exit, 1) << c.name << "\n" << check.out << check.err;
        EXPECT_TRUE(Contains(check.out, std::string(c.where) + ": error: " + c.does)) << c.name << "\n" << check.out;
    }
}

}  // namespace
