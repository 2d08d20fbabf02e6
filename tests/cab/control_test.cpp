// The control file: one written by hand from the byte layout reads as the
// layout says; what the writer makes reads back the same; damaged ones are
// refused naming the entry.
#include "sim/cab/control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spells out a control file byte by byte and uses it as the reference for the parser and the
// writer. Bytes appends little-endian numbers and NUL-terminated texts, each call returning the
// object so that an entry reads as one chain. HandWritten() builds the file with it, and the
// damage test patches single fields of that file with Put16() and Put32(). The offsets in those
// patches are positions in HandWritten(), so a change to its layout means counting them again.
struct Bytes {
    std::string out;
    Bytes& u16(unsigned v)
    {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
        return *this;
    }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& text(std::string_view t)
    {
        out += t;
        out += '\0';
        return *this;
    }
};

// Every offset below was counted by hand from the layout: a 100-byte
// header, the three header texts, then the six sections.
std::string HandWritten()
{
    Bytes b;
    b.out = "MSCE";
    // The second number, at offset 8, is the length of the whole file, 245. The parser compares it
    // with the real size, which two of the damage cases use.
    b.u32(0).u32(245).u32(0).u32(1);
    b.u32(2577);                          // StrongARM
    b.u32(3).u32(0).u32(0).u32(0);        // CE 3.0 or later, no upper limit
    b.u32(0).u32(0);                      // builds
    // One count for each section in the order STRINGS, DIRS, FILES, REGHIVES, REGKEYS, LINKS, and
    // the offsets on the next line follow the same order. STRINGS starts at 119 and takes 10 + 13
    // + 13 = 36 bytes, so DIRS starts at 155.
    b.u16(3).u16(1).u16(1).u16(1).u16(1).u16(1);  // counts
    b.u32(119).u32(155).u32(165).u32(185).u32(199).u32(229);  // offsets
    b.u16(100).u16(9);                    // APPNAME
    b.u16(109).u16(6);                    // PROVIDER
    b.u16(115).u16(4);                    // UNSUPPORTED
    b.u16(0).u16(0);
    // The size checks catch a miscount at the spot, before it turns up as a puzzling parser
    // failure.
    EXPECT_EQ(b.out.size(), 100u);
    b.text("Zentrova").text("QUORM").text("HPC");
    EXPECT_EQ(b.out.size(), 119u);
    b.u16(1).u16(6).text("%CE1%");        // STRINGS
    b.u16(2).u16(9).text("Zentrova");
    b.u16(3).u16(9).text("Software");
    // An id list carries its length in bytes, its closing 0 included: the ids 1, 2 and 0 make 6.
    b.u16(1).u16(6).u16(1).u16(2).u16(0);  // DIRS: %CE1%\Zentrova
    b.u16(1).u16(1).u16(1).u32(0x40000000).u16(8).text("APP.DLL");  // FILES
    b.u16(1).u16(3).u16(0).u16(6).u16(3).u16(2).u16(0);  // REGHIVES: HKLM\Software\Zentrova
    // The 18 bytes are "Path" with its NUL, 5, and "%InstallDir%" with its NUL, 13.
    b.u16(1).u16(1).u16(1).u32(0).u16(18).text("Path").text("%InstallDir%");  // REGKEYS
    b.u16(1).u16(0).u16(3).u16(1).u16(1).u16(4).u16(2).u16(0);  // LINKS: %CE3%\Zentrova -> file 1
    EXPECT_EQ(b.out.size(), 245u);
    return b.out;
}

TEST(Control, HandWrittenFileReadsAsTheLayoutSays)
{
    cab::Control c = cab::ParseControl(HandWritten(), "ZENTROVA.000");
    EXPECT_EQ(c.architecture, 2577u);
    EXPECT_EQ(c.minMajor, 3u);
    EXPECT_EQ(c.appName, "Zentrova");
    EXPECT_EQ(c.provider, "QUORM");
    ASSERT_EQ(c.unsupported, std::vector<std::string>{"HPC"});
    ASSERT_EQ(c.strings.size(), 3u);
    EXPECT_EQ(c.String(1)->text, "%CE1%");
    ASSERT_EQ(c.dirs.size(), 1u);
    EXPECT_EQ(c.dirs[0].parts, (std::vector<uint16_t>{1, 2}));
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files[0].name, "APP.DLL");
    EXPECT_EQ(c.files[0].dir, 1);
    EXPECT_EQ(c.files[0].flags, cab::kFileIgnoreDate);
    ASSERT_EQ(c.hives.size(), 1u);
    EXPECT_EQ(c.hives[0].root, cab::kRootLocalMachine);
    EXPECT_EQ(c.hives[0].parts, (std::vector<uint16_t>{3, 2}));
    ASSERT_EQ(c.keys.size(), 1u);
    EXPECT_EQ(c.keys[0].name, "Path");
    // The value is kept as raw data with its NUL, 12 + 1 characters. The explicit length is needed
    // because the constructor would otherwise stop at the NUL.
    EXPECT_EQ(c.keys[0].value, std::string("%InstallDir%\0", 13));
    EXPECT_EQ(c.keys[0].substitute, 1);
    ASSERT_EQ(c.links.size(), 1u);
    EXPECT_EQ(c.links[0].base, 3);
    EXPECT_EQ(c.links[0].target, 1);
    EXPECT_EQ(c.links[0].kind, 1);
}

TEST(Control, WrittenFileReadsBackTheSame)
{
    cab::Control c = cab::ParseControl(HandWritten());
    std::string written = cab::WriteControl(c);
    // The comparison is between parsed contents, not with the bytes of HandWritten(), so the
    // writer may lay the file out in its own way. The next line then asks that its own output
    // comes out unchanged from a second round.
    EXPECT_EQ(cab::ParseControl(written), c);
    EXPECT_EQ(cab::WriteControl(cab::ParseControl(written)), written);
}

// Overwrites in place and never resizes, so the offsets of the other fields stay valid. The caller
// keeps v within 16 bits.
void Put16(std::string& bytes, size_t at, unsigned v)
{
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& bytes, size_t at, uint32_t v)
{
    Put16(bytes, at, v & 0xFFFF);
    Put16(bytes, at + 2, v >> 16);
}

TEST(Control, DamagedFilesAreRefusedNamingTheEntry)
{
    struct Case {
        const char* name;
        void (*damage)(std::string&);
        const char* where;
    };
    // The offsets follow from HandWritten(). STRINGS starts at 119 with id, length at 121 and text
    // from 123, so the NUL of "%CE1%" is at 128 and the second id at 129. DIRS starts at 155, with
    // its two string ids at 159 and 161 and the closing 0 at 163.
    const Case cases[] = {
        {"truncated", [](std::string& b) { b.resize(60); }, "header"},
        {"bad signature", [](std::string& b) { b[0] = 'X'; }, "header"},
        {"length disagrees", [](std::string& b) { Put32(b, 8, 244); }, "header"},
        {"4 GiB length", [](std::string& b) { Put32(b, 8, 0xFFFFFFFF); }, "header"},
        {"section past the end", [](std::string& b) { Put32(b, 64, 0x7FFFFFF0); }, "DIRS"},
        {"entries past the end", [](std::string& b) { Put16(b, 48, 60000); }, "STRINGS"},
        {"string without NUL", [](std::string& b) { b[128] = 'x'; }, "STRINGS id 1"},
        {"string length overflows", [](std::string& b) { Put16(b, 121, 0xFFFF); }, "STRINGS id 1"},
        {"missing string id", [](std::string& b) { Put16(b, 161, 9); }, "DIRS id 1"},
        {"missing dir id", [](std::string& b) { Put16(b, 167, 7); }, "FILES id 1"},
        {"missing hive id", [](std::string& b) { Put16(b, 201, 4); }, "REGKEYS id 1"},
        {"missing link target", [](std::string& b) { Put16(b, 235, 42); }, "LINKS id 1"},
        {"duplicate string id", [](std::string& b) { Put16(b, 129, 1); }, "STRINGS id 1"},
        {"id list without end", [](std::string& b) { Put16(b, 163, 1); }, "DIRS id 1"},
        {"app name past the end", [](std::string& b) { Put16(b, 84, 0xFFF0); }, "APPNAME"},
    };
    for (const Case& c : cases) {
        std::string bytes = HandWritten();
        c.damage(bytes);
        try {
            cab::ParseControl(bytes, "Z.000");
            ADD_FAILURE() << c.name << ": read without complaint";
        } catch (const cab::BadCabinet& e) {
            // rfind with position 0 tests for a prefix, so where() may go on after the entry's
            // name.
            EXPECT_EQ(e.where().rfind(std::string("Z.000: ") + c.where, 0), 0u) << c.name << ": " << e.what();
        }
    }
}

}  // namespace
