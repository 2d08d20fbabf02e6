// setupsim pack APP.inf: what the .inf says lands in the control file as
// the reader reads it back, the same .inf gives the same bytes, each
// processor's sections give that processor's cabinet, and an .inf with
// errors of its own writes nothing.
#include "inf_fixture.h"

#include "sim/cab/cabinet.h"
#include "sim/cab/container.h"

using namespace inftest;

namespace {

// Turns an edited copy of the base .inf into a cabinet by running setupsim in the scratch folder,
// then opens that cabinet with cab::OpenCabinet, so that most checks are made on parsed fields.
// Packed joins these steps; tests that need the messages, a refusal or several outputs call Run
// themselves. Three exit codes are told apart: 0 for a pack without errors, 1 for a cabinet that
// is written although its check finds an error, 2 for input that is refused. gtest builds the
// fixture anew for each test, so no test sees another's files.
class PackInf : public InfTest {
protected:
    // exit: 1 where the cabinet's check finds an error, as a test means it to.
    cab::Cabinet Packed(const std::string& inf, std::vector<std::string> more = {}, int exit = 0)
    {
        // The output name is fixed, so a second call in one test replaces the first call's
        // out.cab.
        std::vector<std::string> args{"pack", inf, "--output", Scratch("out.cab")};
        args.insert(args.end(), more.begin(), more.end());
        Result r = Run(args);
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // returning a Cabinet cannot do.
        EXPECT_EQ(r.exit, exit) << r.out << r.err;
        return cab::OpenCabinet(ReadAll(Path("out.cab")), {});
    }
};

// Every kind of entry the format maps, read back through the cabinet reader.
TEST_F(PackInf, EachEntryLandsInTheControlFileAsTheReaderReadsIt)
{
    std::string inf = Inf({
        Append({"[Strings]", "Company = \"QUORM\"", "Key = Software\\QUORM\\Zentrova"}),
        // a shortcut to a folder, one in a folder of its own
        InsertAfter(49, {"Zentrova Files,1,Files.App", "\"Docs.lnk\",0,\"Z Driver.dll\",%InstallDir%\\Help"}),
        // each registry type, and the no-clobber flag
        InsertAfter(46, {"HKCU,%Key%,Path,0x00000000,%InstallDir%\\APP.DLL",
                         "HKCU,%Key%,Percent,0,\"100%%\"",
                         "HKCR,.zen,,0x00000002,Zentrova.Document",
                         "HKU,.DEFAULT\\Zentrova,Lines,0x00010000,\"one\",\"two\"",
                         "HKLM,Software\\QUORM\\Zentrova,Blob,1,de,ad,BE,ef",
                         "HKLM,Software\\QUORM\\Zentrova,Expand,0x00020000,\"%CE2%\\x\""}),
        // flags of each kind, a file under another name
        Replace(40, "README.TMP,,,0x20000000"),
        Replace(39, "\"Z Driver.dll\",ZDRIVER.DLL,,0x00000411"),
        Replace(38, "HELPER.DLL,,,0x80000000"),
        InsertAfter(17, {"CESelfRegister = HELPER.DLL"}),
        InsertAfter(11, {"UnsupportedPlatforms = \"HPC\",Jupiter", "VersionMin = 4.20", "VersionMax = 5.00",
                         "BuildMin = 1000", "BuildMax = 0xE0000000"}),
        Replace(3, "Provider = %Company%"),
    });
    cab::Cabinet c = Packed(inf, {}, 1);  // the move list names ZDRIVER.DLL, which is copied as Z Driver.dll
    const cab::Control& control = c.control;
    EXPECT_EQ(control.architecture, 386u);
    EXPECT_EQ(c.provider, u"QUORM");
    EXPECT_EQ(control.unsupported, (std::vector<std::string>{"HPC", "Jupiter"}));
    // The part after the dot is a whole number, not a fraction: 4.20 gives minor 20, and 5.00
    // gives minor 0.
    EXPECT_EQ(std::tie(control.minMajor, control.minMinor, control.maxMajor, control.maxMinor),
              std::make_tuple(4u, 20u, 5u, 0u));
    EXPECT_EQ(std::tie(control.minBuild, control.maxBuild), std::make_tuple(1000u, 0xE0000000u));

    // Keyed by installed path, so the comparison does not depend on file order, and a file too
    // many or too few fails it as well.
    std::map<std::u16string, uint32_t> flags;
    for (const cab::PlacedFile& f : c.files)
        flags[f.path] = f.flags;
    // HELPER.DLL has 0x80000000 on its own line, and CESelfRegister adds 0x10000000, which makes
    // 0x90000000. The paths show %InstallDir% worked out through %CE1% and %AppName%, and %CE2% as
    // \Windows.
    EXPECT_EQ(flags, (std::map<std::u16string, uint32_t>{
                         {u"\\Program Files\\Zentrova\\APP.DLL", 0x40000000},
                         {u"\\Program Files\\Zentrova\\HELPER.DLL", 0x90000000},  // shared, self-registering
                         {u"\\Program Files\\Zentrova\\Z Driver.dll", 0x411},
                         {u"\\Program Files\\Zentrova\\README.TMP", 0x20000000},
                         {u"\\Windows\\InWcopy.ini", 0x40000000}}));
    // Index 2 is the third line of [Files.App]. Its first field is the name on the device and its
    // second the source, so the bytes must be those of ZDRIVER.DLL from disk 1, the pkg folder.
    EXPECT_EQ(c.MemberOf(c.files[2]).bytes, ReadAll(Path("pkg/ZDRIVER.DLL")));

    std::map<std::u16string, std::pair<DWORD, std::u16string>> values;
    // Keyed by the value's name alone, which works because the seven names here all differ; the
    // empty one is the default value of .zen.
    std::map<std::u16string, bool> keep;
    for (const cab::PlacedValue& v : c.values) {
        values[v.key + u"|" + v.name] = {v.type, v.shown};
        keep[v.name] = v.keepExisting;
    }
    using V = std::pair<DWORD, std::u16string>;
    // operator[] makes an empty entry for a key that is missing, so a value that was not packed
    // shows up here as a mismatch in type and text.
    EXPECT_EQ(values[u"HKEY_LOCAL_MACHINE\\Software\\QUORM\\Zentrova|Version"], V(device::kRegDword, u"dword 3"));
    EXPECT_EQ(values[u"HKEY_CURRENT_USER\\Software\\QUORM\\Zentrova|Path"],
              V(device::kRegSz, u"\"\\Program Files\\Zentrova\\APP.DLL\""));  // substituted on the device
    EXPECT_EQ(values[u"HKEY_CURRENT_USER\\Software\\QUORM\\Zentrova|Percent"], V(device::kRegSz, u"\"100%\""));
    EXPECT_EQ(values[u"HKEY_CLASSES_ROOT\\.zen|"], V(device::kRegSz, u"\"Zentrova.Document\""));
    EXPECT_EQ(values[u"HKEY_USERS\\.DEFAULT\\Zentrova|Lines"], V(device::kRegMultiSz, u"\"one\", \"two\""));
    // The four fields de, ad, BE, ef are a byte each, in either case of hex digit.
    EXPECT_EQ(values[u"HKEY_LOCAL_MACHINE\\Software\\QUORM\\Zentrova|Blob"], V(device::kRegBinary, u"binary, 4 bytes"));
    EXPECT_EQ(values[u"HKEY_LOCAL_MACHINE\\Software\\QUORM\\Zentrova|Expand"],
              V(device::kRegExpandSz, u"\"\\Windows\\x\""));
    // The .zen line has flag 0x00000002, which asks that a value already on the device be kept;
    // Version's 0x00010001 does not have that bit.
    EXPECT_TRUE(keep[u""]);
    EXPECT_FALSE(keep[u"Version"]);
    // The keys keep the order of the [Registry] lines: Version is 0, Path 1, Percent 2. Path still
    // holds a %CE1% for the device to fill in, while the doubled percent sign has become a plain
    // one, which the device must not take for a macro.
    const cab::KeyEntry& percent = control.keys[2];
    EXPECT_EQ(percent.substitute, 0) << "a %% is no macro for the device";
    EXPECT_EQ(control.keys[1].substitute, 1);

    ASSERT_EQ(c.links.size(), 3u);
    // The line names no folder, so the shortcut goes where [DestinationDirs] sends Shortcuts,
    // %CE11%.
    EXPECT_EQ(c.links[0].path, u"\\Windows\\Programs\\Zentrova.lnk");
    EXPECT_EQ(c.links[0].target, u"\\Program Files\\Zentrova\\APP.DLL");
    EXPECT_EQ(c.links[1].path, u"\\Windows\\Programs\\Zentrova Files.lnk");
    // Type 1 points at a folder: the target is the destination of the Files.App section, not a
    // file in it.
    EXPECT_EQ(c.links[1].target, u"\\Program Files\\Zentrova");
    // The fourth field overrides the folder, and a name that already ends in .lnk does not get the
    // ending twice.
    EXPECT_EQ(c.links[2].path, u"\\Program Files\\Zentrova\\Help\\Docs.lnk");
    EXPECT_EQ(c.links[2].target, u"\\Program Files\\Zentrova\\Z Driver.dll");
}

TEST_F(PackInf, TheSameInfAndFilesGiveTheSameBytes)
{
    std::string inf = Inf();
    ASSERT_EQ(Run({"pack", inf, "--output", Scratch("a.cab")}).exit, 0);
    ASSERT_EQ(Run({"pack", inf, "--output", Scratch("b.cab")}).exit, 0);
    // The outputs have different names, so equal bytes also show that the output's name does not
    // get into the cabinet.
    EXPECT_EQ(ReadAll(Path("a.cab")), ReadAll(Path("b.cab")));
}

// [CEDevice.TAG], [DefaultInstall.TAG], [SourceDisksNames.TAG] and
// [SourceDisksFiles.TAG] stand in for the plain sections' entries.
TEST_F(PackInf, EachProcessorsSectionsGiveItsCabinet)
{
    fs::create_directories(Path("arm"));
    testsupport::WriteAll(Path("arm/SETUP.dll"), cabtest::MakePe(0x1C0, 9, "SETUP.dll",
                                                                 {"Install_Init", "Install_Exit", "Uninstall_Init"}));
    testsupport::WriteAll(Path("arm/ARMONLY.DLL"), "arm");
    std::string inf = Inf({
        Append({"[CEDevice.ARM]", "ProcessorType = 2577", "UnsupportedPlatforms = Jupiter",
                "[CEDevice.SH3]", "ProcessorType = 10003",
                "[SourceDisksNames.ARM]", "2 = ,\"arm\",,arm",
                "[SourceDisksFiles.ARM]", "ARMONLY.DLL = 2",
                "[DefaultInstall.ARM]", "CopyFiles = Files.App,Files.List,Files.Arm",
                "[Files.Arm]", "ARMONLY.DLL"}),
        InsertAfter(35, {"Files.Arm = 0,%InstallDir%"}),
    });
    cab::Cabinet arm = Packed(inf, {"--cpu", "arm"});
    EXPECT_EQ(arm.control.architecture, 2577u);
    EXPECT_EQ(arm.control.unsupported, (std::vector<std::string>{"Jupiter"}));
    // Four files from Files.App, one from Files.List and one from Files.Arm. The setup DLL is not
    // among them; it is found in the container as member 999.
    EXPECT_EQ(arm.files.size(), 6u);
    EXPECT_EQ(arm.container.Find(999)->bytes, ReadAll(Path("arm/SETUP.dll")));
    // Must come before the SH3 pack below, which writes over out.cab.
    Result check = Run({"check", Scratch("out.cab")});
    EXPECT_EQ(check.exit, 0) << check.out;

    cab::Cabinet sh3 = Packed(inf, {"--cpu", "SH3"}, 1);  // the plain SETUP.dll is for i386
    EXPECT_EQ(sh3.control.architecture, 10003u);
    // SH3 has only a [CEDevice.SH3] section, so files, disks and setup DLL all come from the plain
    // sections: 4 + 1 files.
    EXPECT_EQ(sh3.files.size(), 5u);
    EXPECT_EQ(sh3.container.Find(999)->bytes, cabtest::DevicePe());

    // Leaving out --cpu is allowed and only draws a remark; a --cpu that matches no section is
    // refused with exit 2.
    Result plain = Run({"pack", inf, "--output", Scratch("plain.cab")});
    EXPECT_EQ(plain.exit, 0) << plain.err;
    EXPECT_TRUE(Contains(plain.out, "the .inf has sections for the processors ARM, SH3, and no --cpu names one"))
        << plain.out;
    Result unknown = Run({"pack", inf, "--cpu", "MIPS", "--output", Scratch("none.cab")});
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_TRUE(Contains(unknown.err, "--cpu MIPS: no section of the .inf is for that processor (its processors: ARM, "
                                      "SH3)"))
        << unknown.err;
}

TEST_F(PackInf, AnInfWithErrorsOfItsOwnWritesNothing)
{
    std::string inf = Inf({Replace(3, "Provider = %Vendor%"), Replace(40, "README.TMP,GONE.TMP")});
    Result r = Run({"pack", inf, "--output", Scratch("refused.cab")});
    EXPECT_EQ(r.exit, 2) << r.out;
    // One line in all: the first error in full, then a count of the rest, here the GONE.TMP one.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "app.inf\":3: %Vendor% is never defined")) << r.err;
    EXPECT_TRUE(Contains(r.err, "(and 1 more error: setupsim check")) << r.err;
    EXPECT_FALSE(fs::exists(Path("refused.cab")));
    for (const char* option : {"--app", "--arch"}) {
        // Inf() writes the unedited base over app.inf, so the option alone is the cause of the
        // refusal.
        r = Run({"pack", Inf(), "--output", Scratch("refused.cab"), option, "x"});
        EXPECT_EQ(r.exit, 2) << option;
        EXPECT_TRUE(Contains(r.err, std::string(option) + ": an .inf gives it in")) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("refused.cab")));
}

// What the text is read as: encodings, continuations, quotes, comments,
// section names without regard to case and sections of one name merged.
TEST_F(PackInf, TheTextIsReadAsTheFormatWritesIt)
{
    // InstallDir is spelled out because AppName now contains a quote character, which would
    // otherwise end up in the paths.
    std::string inf = Inf({
        Append({"[VERSION]", "Provider = \"second section of one name\""}),
        Replace(46, "HKLM,\"Software\\QUORM;not a comment\",\"a, b\",0,  \"  padded \"  "),
        InsertAfter(14, {"            Files.List"}),
        Replace(14, "CopyFiles = Files.App, \\"),
        Replace(13, "[defaultinstall]"),
        Replace(8, "InstallDir = %CE1%\\Zentrova"),
        Replace(7, "appname = \"Zen\"\"trova\"  ; a quote in quotes"),
    });
    // In ANSI code page 1252 (not UTF-8): a name with an accent.
    std::string text = ReadAll(inf);
    // The byte F6 followed by an ASCII letter is not valid UTF-8, and that is what makes the
    // reader fall back to the code page.
    text.replace(text.find("Zen\"\"trova"), 10, "Zen\"\"tr\xF6va");
    testsupport::WriteAll(inf, text);
    Result r = Run({"pack", inf, "--output", Scratch("out.cab")});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "the file is not UTF-8, so setupsim reads it as ANSI text in code page 1252")) << r.out;
    cab::Cabinet c = cab::OpenCabinet(ReadAll(Path("out.cab")), {});
    EXPECT_EQ(c.appName, u"Zen\"tr\u00F6va");
    EXPECT_EQ(c.provider, u"QUORM") << "the first Provider is the one read";
    // Five files are only reached if the continued CopyFiles line gives both sections, 4 + 1.
    EXPECT_EQ(c.files.size(), 5u);
    ASSERT_EQ(c.values.size(), 1u);
    EXPECT_EQ(c.values[0].key, u"HKEY_LOCAL_MACHINE\\Software\\QUORM;not a comment");
    EXPECT_EQ(c.values[0].name, u"a, b");
    // Spaces inside the quotes are kept, two before and one after; those outside are dropped.
    EXPECT_EQ(c.values[0].shown, u"\"  padded \"");

    // The same .inf in UTF-16LE and in UTF-8 with its mark gives the same cabinet.
    std::u16string wide = device::FromUtf8(ReadAll(Inf()));
    std::string utf16 = "\xFF\xFE";
    // Low byte first, as the mark FF FE says: '[' becomes 5B 00. The braces append exactly two
    // chars, so the zero byte is kept.
    for (char16_t ch : wide)
        utf16 += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    testsupport::WriteAll(Path("wide.inf"), utf16);
    testsupport::WriteAll(Path("bom.inf"), "\xEF\xBB\xBF" + ReadAll(Inf()));
    for (const char* name : {"wide.inf", "bom.inf", "app.inf"})
        ASSERT_EQ(Run({"pack", Scratch(name), "--output", Scratch(std::string(name) + ".cab")}).exit, 0) << name;
    EXPECT_EQ(ReadAll(Path("wide.inf.cab")), ReadAll(Path("app.inf.cab")));
    EXPECT_EQ(ReadAll(Path("bom.inf.cab")), ReadAll(Path("app.inf.cab")));
}

TEST_F(PackInf, SourcesResolveBeneathTheSourceRootGiven)
{
    fs::create_directories(Path("inf"));
    // pkg and SETUP.dll stay in the scratch folder, one level above this .inf, so the default
    // root, the .inf's own folder, does not reach them.
    std::string inf = Inf({}, "inf/app.inf");
    Result beside = Run({"pack", inf, "--output", Scratch("a.cab")});
    EXPECT_EQ(beside.exit, 2) << "the sources are not beneath the .inf's folder";
    EXPECT_TRUE(Contains(beside.err, "does not exist")) << beside.err;
    Result rooted = Run({"pack", inf, "--source-root", scratch_.path().string(), "--output", Scratch("a.cab")});
    EXPECT_EQ(rooted.exit, 0) << rooted.err;
}

}  // namespace
