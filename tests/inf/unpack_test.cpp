// setupsim unpack APP.cab --output DIR, then pack DIR/APP.inf: the same
// cabinet again, byte for byte where pack made it; for a cabinet written by
// hand from the format, the same control file's content and the same
// members. Held over the demo's cabinets, the base .inf's, the cabinets the
// cabinet tests make (the fuzz target's seeds) and cabinets written here.
#include "inf_fixture.h"

#include "coredll/host/device.h"
#include "sim/cab/cabinet.h"
#include "sim/inf/inf_plan.h"
#include "sim/inf/unpack.h"
#include "tests/cab/cab_fixture.h"

#include <functional>
#include <sstream>

using namespace inftest;

namespace {

// What a cabinet does on a device, in words: everything the round trip keeps.
std::string Content(const cab::Cabinet& c)
{
    // Two cabinets are compared through this text. It gives resolved paths and targets, not the
    // ids of the tables, so a renumbered cabinet still matches. Entries are written in the order
    // the cabinet holds them, so a changed order counts as a difference.
    std::ostringstream out;
    const cab::Control& h = c.control;
    out << "processor " << h.architecture << ", CE " << h.minMajor << "." << h.minMinor << " to " << h.maxMajor << "."
        << h.maxMinor << ", builds " << h.minBuild << " to " << h.maxBuild << "\n";
    out << "app " << device::ToUtf8(c.appName) << " by " << device::ToUtf8(c.provider) << ", in "
        << device::ToUtf8(c.installDir) << "\n";
    for (const std::string& p : h.unsupported)
        out << "unsupported " << p << "\n";
    // File bytes go in as a length and a hash, which keeps a failure message readable. The hash
    // needs to be stable only within this process, where both texts are made.
    for (const cab::PlacedFile& f : c.files)
        out << "file " << device::ToUtf8(f.path) << " flags " << f.flags << ", " << c.MemberOf(f).bytes.size()
            << " bytes " << std::hash<std::string>()(c.MemberOf(f).bytes) << "\n";
    for (const cab::PlacedValue& v : c.values)
        out << "value " << device::ToUtf8(v.key) << " | " << device::ToUtf8(v.name) << " type " << v.type
            << (v.keepExisting ? " kept" : "") << " = " << device::ToUtf8(v.shown) << "\n";
    for (const cab::PlacedLink& l : c.links)
        out << "link " << device::ToUtf8(l.path) << " -> " << device::ToUtf8(l.target) << "\n";
    // setupDll is an index into the container's members, and a negative one means there is no
    // setup DLL. The test must come before the cast to size_t, which would turn -1 into a huge
    // index.
    if (c.setupDll >= 0)
        out << "setup DLL " << std::hash<std::string>()(c.container.members[static_cast<size_t>(c.setupDll)].bytes)
            << "\n";
    return out.str();
}

// Unpacked and planned again in memory: the cabinet pack would make, or
// none where the unpacked .inf has errors.
std::optional<cab::Cabinet> AgainInMemory(const cab::Cabinet& original, inf::Unpacked& unpacked)
{
    // The result goes into the caller's object, so its notes and .inf text can still be read when
    // this function returns nothing.
    unpacked = inf::Unpack(original, "APP.cab", 1252);
    hostdoor::Beneath root;
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
    // returning an optional cannot do.
    EXPECT_EQ(hostdoor::Beneath::OpenMemory(root), 0);
    // The members are laid down under the names Unpack gave them, before planning, because PlanInf
    // looks for the .inf's source files beneath this root.
    for (const auto& [name, bytes] : unpacked.files) {
        std::string_view data = bytes;
        EXPECT_EQ(hostdoor::WriteWhole(root.fd(), name, 0644, false,
                                       [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, data); }),
                  0)
            << name;
    }
    // Sources keeps a pointer to root, so root has to outlive the planning.
    inf::Sources sources{&root, "", nullptr};
    inf::InfPlan plan = inf::PlanInf(unpacked.inf, sources, {});
    std::string findings;
    for (const inf::Finding& f : plan.findings.All())
        findings += std::to_string(f.at.line) + ": " + f.message + "\n";
    // What the notes say an .inf cannot carry may stop it being packed.
    EXPECT_TRUE(plan.Buildable() || !unpacked.notes.empty()) << findings << unpacked.inf;
    if (!plan.Buildable())
        return std::nullopt;
    return cab::OpenCabinet(inf::InMemory(plan.pack), {});
}

// Fixture for the round trip through the command line; AgainInMemory is the counterpart that calls
// the library directly.
class Unpack : public InfTest {
protected:
    // Unpacked by setupsim, packed again by setupsim: both cabinets' bytes.
    std::pair<std::string, std::string> Again(const std::string& cabinet, const std::string& compress = "mszip")
    {
        // The counter gives each call a folder of its own, since unpack refuses to write over a
        // file that is there. The first call uses unpacked-0 and packs to unpacked-0.cab beside
        // it.
        std::string folder = Scratch("unpacked-" + std::to_string(runs_++));
        Result unpacked = Run({"unpack", cabinet, "--output", folder});
        EXPECT_EQ(unpacked.exit, 0) << unpacked.out << unpacked.err;
        // The unpacked .inf takes the cabinet's stem: made-3.cab gives made-3.inf inside the
        // output folder.
        std::string inf = folder + "/" + fs::path(cabinet).stem().string() + ".inf";
        Result packed = Run({"pack", inf, "--output", folder + ".cab", "--compress", compress});
        // Exit code 1 is let through for pack, while the unpack above must end with 0.
        EXPECT_LE(packed.exit, 1) << packed.out << packed.err;
        return {ReadAll(cabinet), ReadAll(folder + ".cab")};
    }
    int runs_ = 0;
};

TEST_F(Unpack, WhatPackMadeComesBackByteForByte)
{
    std::string dll = Scratch("SETUP.dll");
    struct Made {
        const char* what;
        std::vector<std::string> pack;
        std::string compress;
    };
    // The parent has to exist first: fs::copy makes the target folder itself but not the folders
    // above it.
    fs::create_directories(Path("root/demo"));
    fs::copy(Source("demo/package"), Path("root/demo/package"), fs::copy_options::recursive);
    fs::copy_file(Source("demo/zentrova.inf"), Path("root/demo/zentrova.inf"));
    testsupport::WriteAll(Path("root/build/ce-armv4/SETUP.dll"),
                          cabtest::MakePe(0x1C0, 9, "SETUP.dll", {"Install_Init", "Install_Exit", "Uninstall_Init"}));
    // The edits are listed from the bottom of the .inf up: the appended section, then positions
    // 49, 46, 38, 17 and 11. Applied in that order, none of them moves the place a later one
    // names.
    std::string rich = Inf({Append({"[Strings]", "Key = Software\\QUORM\\Zentrova"}),
                            InsertAfter(49, {"Files,1,Files.App", "Notes,0,README.TMP,%InstallDir%\\Docs"}),
                            InsertAfter(46, {"HKCU,%Key%,Path,0,%InstallDir%\\APP.DLL", "HKCU,%Key%,Pct,0,\"50%%\"",
                                             "HKLM,%Key%,Lines,0x10000,a,\"b;c\"", "HKLM,%Key%,Blob,1,00,7f,ff",
                                             "HKCR,.zen,,2,Zentrova", "HKLM,%Key%,X,0x20000,%CE2%"}),
                            Replace(38, "HELPER.DLL,,,0x80000411"), InsertAfter(17, {"CESelfRegister = ZDRIVER.DLL"}),
                            InsertAfter(11, {"UnsupportedPlatforms = HPC,\"Jupiter 2\"", "VersionMin = 4.20",
                                             "VersionMax = 6.00", "BuildMin = 3", "BuildMax = 0xC0000000"})});
    // The last field of each row must be the compression its pack run uses, because Again packs
    // with it and the comparison is of whole cabinets, compressed data included.
    const Made made[] = {
        {"the demo package folder, MSZIP",
         {Source("demo/package"), "--app", "Zentrova", "--provider", "QUORM", "--setup-dll", dll, "--arch", "x86"},
         "mszip"},
        {"the demo package folder, stored",
         {Source("demo/package"), "--app", "Zentrova", "--provider", "QUORM", "--setup-dll", dll, "--compress", "none"},
         "none"},
        {"the fleet's package folder, écran.dll",
         {Source("demo/fleet-package"), "--app", "Zentrova", "--provider", "QUORM", "--setup-dll", dll, "--arch", "i386"},
         "mszip"},
        {"the demo's .inf for ARMv4", {Scratch("root/demo/zentrova.inf"), "--cpu", "ARMV4", "--source-root", Scratch("root")},
         "mszip"},
        {"an .inf of every kind of entry", {rich}, "mszip"},
    };
    for (const Made& m : made) {
        std::string cabinet = Scratch("made-" + std::to_string(&m - made) + ".cab");
        std::vector<std::string> args{"pack"};
        args.insert(args.end(), m.pack.begin(), m.pack.end());
        args.insert(args.end(), {"--output", cabinet});
        Result r = Run(args);
        // Without a cabinet there is nothing to unpack, so a failed pack ends the test here.
        ASSERT_LE(r.exit, 1) << m.what << "\n" << r.out << r.err;
        auto [before, after] = Again(cabinet, m.compress);
        // Compared inside EXPECT_TRUE so that a failure prints the row's name and not two binary
        // cabinets.
        EXPECT_TRUE(before == after) << m.what << ": the cabinet packed from the unpacked .inf differs";
    }
}

// Cabinets written from the format, not by pack: ids out of order, a string
// holding a separator, a folder used only by a shortcut.
TEST_F(Unpack, AHandWrittenCabinetComesBackWithTheSameContent)
{
    cab::Control c = cabtest::BaseControl();
    c.architecture = 2577;
    c.minMajor = 3;
    c.unsupported = {"Jupiter"};
    uint16_t sub = cabtest::AddString(c, "Data\\Deep");
    c.dirs.push_back({7, {1, 2, sub}});
    c.dirs.push_back({9, {1, cabtest::AddString(c, "Only a shortcut's")}});
    uint16_t soft = cabtest::AddString(c, "Software\\QUORM");
    // Hive 4 stands before hive 2, and the keys below name hives by id: key 1 belongs to hive 4,
    // Software\QUORM under the current user. Taking the id for a position would go wrong here.
    c.hives = {{4, cab::kRootCurrentUser, 0, {soft}}, {2, cab::kRootLocalMachine, 0, {soft, cabtest::AddString(c, "Z")}}};
    // The lengths are explicit because a plain literal would end at its first zero byte. The first
    // counts 14 characters and the closing zero, 15; the multi-string holds "a", an empty string
    // and "b".
    c.keys = {{1, 4, 1, cab::kValueString, "Dir", std::string("%InstallDir%\\x\0", 15)},
              {3, 2, 0, cab::kValueMultiString | cab::kValueNoOverwrite, "M", std::string("a\0\0b\0\0", 6)},
              {2, 4, 0, cab::kValueDword, "N", std::string("\x2A\0\0\0", 4)}};
    c.links = {{1, 0, 11, 1, 1, {cabtest::AddString(c, "Zentrova.lnk")}},
               {2, 0, 0, 9, 0, {cabtest::AddString(c, "Sub"), cabtest::AddString(c, "Folder.lnk")}}};
    std::string bytes = cabtest::BuildCabinet(
        c, {{1, "APP.DLL", "app"}, {7, "DEEP.DAT", "deep", cab::kFileNeverOverwrite | cab::kFileSelfRegister},
            cabtest::DemoList()});
    cab::Cabinet original = cab::OpenCabinet(bytes, {});
    inf::Unpacked unpacked;
    std::optional<cab::Cabinet> again = AgainInMemory(original, unpacked);
    // Fatal, because the optional is dereferenced below.
    ASSERT_TRUE(again);
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(unpacked.notes.empty()) << unpacked.notes.front();
    EXPECT_EQ(Content(*again), Content(original)) << unpacked.inf;
    // Members are matched by number, not by position, and number 0 is passed over. The inner
    // ASSERT keeps a failed Find from being dereferenced.
    for (const cab::Member& m : original.container.members) {
        if (m.number > 0) {
            ASSERT_TRUE(again->container.Find(m.number)) << m.name;
            EXPECT_EQ(again->container.Find(m.number)->bytes, m.bytes) << m.name;
        }
    }
}

// What an .inf cannot carry is said, entry by entry, and the rest comes back.
TEST_F(Unpack, WhatAnInfCannotCarryIsSaid)
{
    cab::Control c = cabtest::BaseControl();
    c.hives = {{1, cab::kRootLocalMachine, 0, {cabtest::AddString(c, "Lonely")}}};  // a key without a value
    // This one link is wrong in two ways, its second field and its name, and each must get a note
    // of its own.
    c.links = {{1, 5, 11, 1, 1, {cabtest::AddString(c, "NoExtension")}}};
    std::string bytes = cabtest::BuildCabinet(c, {{1, "APP.DLL", "app", 0x40000004}, cabtest::DemoList()}, cabtest::DevicePe(),
                                              {{"we\"ird", "quoted"}});
    testsupport::WriteAll(Path("odd.cab"), bytes);
    Result r = Run({"unpack", Scratch("odd.cab"), "--output", Scratch("odd")});
    // Exit 1 goes with notes on stdout and the files still written, as the checks below show; the
    // refused second run gives 2 and writes to stderr.
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    for (const char* says : {"FILES id 1: the flags 0x40000004 hold bits no CopyFiles flag is",
                             "REGHIVES id 1: a key without a value", "LINKS id 1: the shortcut's name has no .lnk",
                             "LINKS id 1: its second field (5) is not carried"})
        EXPECT_TRUE(Contains(r.out, says)) << says << "\n" << r.out;
    EXPECT_TRUE(fs::exists(Path("odd/odd.inf")));
    EXPECT_EQ(ReadAll(Path("odd/member5.bin")), "quoted") << "a member whose name is no plain file name gets one";
    // Nothing is written over a file that is there.
    Result again = Run({"unpack", Scratch("odd.cab"), "--output", Scratch("odd")});
    EXPECT_EQ(again.exit, 2);
    EXPECT_TRUE(Contains(again.err, "there is a file of that name already")) << again.err;
}

// The cabinets the cabinet tests make (the fuzz target's seeds): each that
// reads and that an .inf carries whole comes back with the same content.
TEST_F(Unpack, TheCabinetTestsCabinetsComeBack)
{
    size_t tried = 0, carried = 0;
    for (const auto& entry : fs::directory_iterator(Source("fuzz/corpus/cabinet"))) {
        std::string bytes = ReadAll(entry.path());
        if (!cab::LooksLikeCabinet(bytes))
            continue;
        cab::Cabinet original;
        try {
            // Only this first read may throw BadCabinet and be passed over. A throw while the
            // repacked cabinet is opened, further down, is not caught and fails the test.
            original = cab::OpenCabinet(bytes, {});
        } catch (const cab::BadCabinet&) {
            continue;
        }
        tried++;
        inf::Unpacked unpacked;
        std::optional<cab::Cabinet> again = AgainInMemory(original, unpacked);
        // Skipping hides no silent loss: AgainInMemory has already recorded a failure if the .inf
        // could not be built and no note said why.
        if (!again || !unpacked.notes.empty())
            continue;
        carried++;
        EXPECT_EQ(Content(*again), Content(original)) << entry.path() << "\n" << unpacked.inf;
    }
    // These floors keep the test from passing with little or nothing compared. With 20 cabinets
    // tried, at least 11 must be carried, since 10 * 2 is not above 20.
    EXPECT_GE(tried, 20u);
    EXPECT_GT(carried * 2, tried) << "most cabinets that read are carried whole";
}

}  // namespace
