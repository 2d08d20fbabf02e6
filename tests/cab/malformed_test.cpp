// Truncated, corrupt and hostile cabinets: each gets one line naming the
// cabinet and the member or entry, exit code 2, and an unchanged device,
// whether it is checked or installed.
#include "cab_fixture.h"

using namespace cabtest;

namespace {

// The default contents of the cabinets below: APP.DLL in folder id 1, then the list from DemoList.
// A case that needs another folder id or file name passes its own payload to WithControl.
std::vector<Payload> Payloads() { return {{1, "APP.DLL", "app"}, DemoList()}; }

uint32_t U32At(const std::string& b, size_t at)
{
    // Builds the value from the last byte down, as cabinets store integers little-endian: 2C 00 00
    // 00 gives 44. The cast to unsigned char keeps a byte such as 0xF0 from being sign-extended
    // over the bits already gathered. The string must hold four bytes from at.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// The offset of the n-th CFFILE record (from 0) of a cabinet.
size_t FileRecord(const std::string& cabinet, int n)
{
    // A cabinet's header keeps the offset of its first CFFILE record at byte 16.
    size_t at = U32At(cabinet, 16);
    // A record is 16 fixed bytes and a NUL-terminated name, so records differ in length and have
    // to be walked in turn. The search starts past the fixed part, because that part may hold zero
    // bytes of its own.
    for (int i = 0; i < n; i++)
        at = cabinet.find('\0', at + 16) + 1;
    return at;
}

// A sound cabinet whose control file is changed by `damage` before packing.
std::string WithControl(void (*damage)(cab::Control&), std::vector<Payload> payload = Payloads())
{
    cab::Control control = BaseControl();
    damage(control);
    return BuildCabinet(control, payload);
}

// A sound cabinet whose written control file is patched at byte `at`.
std::string WithControlBytes(size_t at, std::string_view bytes)
{
    cab::Control control = BaseControl();
    control.files = {{1, 1, 1, cab::kFileIgnoreDate, "APP.DLL"}, {2, 2, 2, cab::kFileIgnoreDate, "InWcopy.ini"}};
    std::string written = cab::WriteControl(control);
    // Overwrites as many bytes as it writes, so the control file keeps its length and everything
    // after the patch keeps its offset; the damage stays in the one field.
    written.replace(at, bytes.size(), bytes);
    return cab::WriteContainer({{"ZENTROVA.000", written}, {"ZENTROVA.999", DevicePe()}, {"ZENTROVA.002", "W,APP.DLL\r\n"},
                                {"ZENTROVA.001", "app"}},
                               cab::Compression::None);
}

struct Case {
    const char* name;
    std::string bytes;
    const char* where;  // what the one line must name beside the cabinet
};

std::vector<Case> Cases()
{
    std::string good = BuildCabinet(BaseControl(), Payloads());
    std::vector<Case> cases;
    cases.push_back({"truncated", good.substr(0, good.size() - 40), "ZENTROVA.000"});
    cases.push_back({"header only", good.substr(0, 36), ""});
    std::string twice = good;
    size_t second = FileRecord(good, 1);
    // The name starts 16 bytes into the record. The new one has the 12 characters of a
    // ZENTROVA.nnn name, so the NUL and the records behind it stay in place.
    twice.replace(second + 16, 12, "ZENTROVA.000");
    cases.push_back({"a member named twice", twice, "ZENTROVA.000: the member is named twice"});
    std::string huge = good;
    huge.replace(FileRecord(good, 2), 4, "\xFF\xFF\xFF\xFF");
    cases.push_back({"a 4 GiB member", huge, "past the bound"});
    cases.push_back({"control file length of 4 GiB", WithControlBytes(8, "\xFF\xFF\xFF\xFF"), "ZENTROVA.000: header"});
    // The bytes read as 0x7FFFFFF0, little-endian: still positive as a signed 32-bit number, but
    // far beyond the control file.
    cases.push_back({"section offset past the end", WithControlBytes(64, "\xF0\xFF\xFF\x7F"), "ZENTROVA.000: DIRS"});
    cases.push_back({"string length past the end", WithControlBytes(117, "\xFF\xFF"), "ZENTROVA.000: STRINGS"});
    cases.push_back({"a string id that does not exist",
                     WithControl([](cab::Control& c) { c.dirs[0].parts = {1, 77}; }), "ZENTROVA.000: DIRS id 1"});
    cases.push_back({"a dir id that does not exist",
                     WithControl([](cab::Control&) {}, {{9, "APP.DLL", "app"}, DemoList()}), "ZENTROVA.000: FILES id 1"});
    cases.push_back({"a folder climbing out with ..",
                     WithControl([](cab::Control& c) { c.strings[1].text = ".."; }), "ZENTROVA.000: DIRS id 1"});
    cases.push_back({"a file name climbing out",
                     WithControl([](cab::Control&) {}, {{1, "..\\..\\Windows\\X.DLL", "x"}, DemoList()}),
                     "ZENTROVA.000: FILES id 1"});
    cases.push_back({"%CE99%", WithControl([](cab::Control& c) { c.strings[0].text = "%CE99%"; }),
                     "ZENTROVA.000: DIRS id 1"});
    // The entry is added to the control file only; Payloads has nothing for it, so no member
    // carries its bytes.
    cases.push_back({"a FILES entry without its member",
                     WithControl([](cab::Control& c) { c.files.push_back({7, 1, 7, 0, "GHOST.DLL"}); }),
                     "ZENTROVA.000: FILES id 7"});
    cases.push_back({"no control file",
                     cab::WriteContainer({{"ZENTROVA.001", "app"}}, cab::Compression::None), "no .000"});
    cases.push_back({"a value name with a line break", WithControl([](cab::Control& c) {
                         c.hives = {{1, cab::kRootLocalMachine, 0, {2}}};
                         // The explicit length keeps the zero bytes of the DWORD 1. The name must
                         // not be echoed as it stands, or its line break would split the message
                         // that the test wants on one line.
                         c.keys = {{1, 1, 0, cab::kValueDword, "A\r\nB", std::string("\x01\x00\x00\x00", 4)}};
                     }),
                     "ZENTROVA.000: REGKEYS id 1: the value's name holds a line break"});
    cases.push_back({"a link to a file that does not exist", WithControl([](cab::Control& c) {
                         c.links.push_back({1, 0, 0, 42, 1, {2}});
                     }),
                     "ZENTROVA.000: LINKS id 1"});
    return cases;
}

class MalformedCabinet : public CabTest {};

TEST_F(MalformedCabinet, EachGetsOneLineExitTwoAndAnUnchangedDevice)
{
    // Taken once and compared after each case, so what one case leaves behind would show in the
    // later ones too.
    auto before = Contents(device_);
    int number = 0;
    for (const Case& c : Cases()) {
        std::string file = Put("bad-" + std::to_string(++number) + ".cab", c.bytes);
        for (const auto& args : {std::vector<std::string>{"check", file},
                                 std::vector<std::string>{"install", "--device", Device(), "--package", file}}) {
            Result r = Run(args);
            EXPECT_EQ(r.exit, 2) << c.name << " (" << args[0] << ")\n" << r.out << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
            EXPECT_TRUE(Contains(r.err, "\"" + file + "\"")) << c.name << ": " << r.err;
            EXPECT_TRUE(Contains(r.err, c.where)) << c.name << ": expected \"" << c.where << "\" in " << r.err;
        }
        EXPECT_EQ(Contents(device_), before) << c.name;
    }
}

}  // namespace
