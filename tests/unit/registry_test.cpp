// registry_test.cpp - the stand-in registry: key deletion with everything
// below, case-insensitive keys, and the .reg files users edit.
#include "coredll/host/device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

// Puts the byte order mark in front and writes each unit low byte first, so U+65E5 becomes E5 65.
// Surrogates pass through as the two units they are.
std::string Utf16File(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST(Registry, DeleteKeyRemovesSubkeysAndValuesAndAnswersLikeTheDevice)
{
    // RegDeleteKeyW works on the one registry the whole process shares, so the test resets it at
    // both ends to neither see nor leave keys of other tests.
    device::Reset();
    device::Registry& r = device::TheRegistry();
    // Create makes the missing levels on the way, so deleting Old has two levels below it and a
    // value to take along. The four bytes are the number 1, low byte first.
    r.Create(u"HKLM\\Software\\Apps\\Old\\Deep\\Deeper")->SetValue({u"v", device::kRegDword, {1, 0, 0, 0}});
    r.Create(u"HKLM\\Software\\Apps\\Other");

    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\APPS\\old"), ERROR_SUCCESS);
    EXPECT_EQ(r.Find(u"HKLM\\Software\\Apps\\Old"), nullptr);
    // The sibling must survive, and it is looked up by the root's long name, which has to lead to
    // the same key as HKLM.
    EXPECT_NE(r.Find(u"HKEY_LOCAL_MACHINE\\Software\\Apps\\Other"), nullptr);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Old"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Apps\\\\Other\\"), ERROR_SUCCESS)
        << "a run of separators counts as one, a trailing one is allowed";
    EXPECT_EQ(r.Find(u"HKLM\\Software\\Apps\\Other"), nullptr);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"\\Software\\Apps"), ERROR_BAD_PATHNAME)
        << "a key path never starts with a separator";
    // An empty path would mean the root itself, so it is refused. The check below shows that
    // neither this call nor the one with the leading separator removed anything.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    EXPECT_NE(r.Find(u"HKLM\\Software\\Apps"), nullptr);
    device::Reset();
}

TEST(RegFile, ReadsBothFormatsAndRoundTrips)
{
    device::Reset();
    // Backslashes are escaped twice, once for C++ and once for the .reg format: four in this
    // source are two in the file and one in the value. Blob runs over a line end by its trailing
    // backslash and must still come out as one value of three bytes.
    std::u16string v5 =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Apps\\Zentrova]\r\n"
        u"\"Path\"=\"\\\\Program Files\\\\Zentrova\"\r\n"
        u"@=\"default\"\r\n"
        u"\"Count\"=dword:0000002a\r\n"
        u"\"Blob\"=hex:01,02,\\\r\n  03\r\n"
        u"\"Name\"=\"Caf\u00e9 \u65e5\u672c\"\r\n"
        u"; a comment\r\n"
        u"[HKEY_CURRENT_USER\\Software\\QUORM\\PALVEX]\r\n";
    // The same keys in single bytes, where 0xE9 is the accented letter in code page 1252. That
    // page has no place for the two Japanese characters, so question marks stand there and Name is
    // not compared between the two registries.
    std::string v4 =
        "REGEDIT4\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Apps\\Zentrova]\r\n"
        "\"Path\"=\"\\\\Program Files\\\\Zentrova\"\r\n"
        "@=\"default\"\r\n"
        "\"Count\"=dword:0000002a\r\n"
        "\"Blob\"=hex:01,02,03\r\n"
        "\"Name\"=\"Caf\xe9 ??\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\QUORM\\PALVEX]\r\n";

    device::Registry a = device::ParseRegText(Utf16File(v5), "v5.reg");
    device::Registry b = device::ParseRegText(v4, "v4.reg");
    const device::RegKey* key = a.Find(u"HKLM\\Software\\Apps\\Zentrova");
    ASSERT_NE(key, nullptr);
    // Path, the default value, Count, Blob and Name; the comment line must not add one.
    EXPECT_EQ(key->values.size(), 5u);
    EXPECT_EQ(const_cast<device::RegKey*>(key)->Value(u"blob")->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(a.Find(u"HKCU\\Software\\QUORM\\PALVEX"), nullptr);
    EXPECT_NE(b.Find(u"HKCU\\Software\\QUORM\\PALVEX"), nullptr);
    // Text read from single bytes and text read from UTF-16 must be stored as the same bytes, or
    // the two formats would give different registries.
    EXPECT_EQ(const_cast<device::RegKey*>(b.Find(u"HKLM\\Software\\Apps\\Zentrova"))->Value(u"Path")->data,
              const_cast<device::RegKey*>(key)->Value(u"Path")->data);

    device::Registry again = device::ParseRegText(device::FormatRegText(a), "again.reg");
    EXPECT_TRUE(again == a) << device::FormatRegText(again).size();

    // The same round trip once more, now through the disk, so that SaveRegFile and LoadRegFile are
    // covered as well as the text functions they stand beside.
    auto file = std::filesystem::temp_directory_path() / ("round-" + std::to_string(::getpid()) + ".reg");
    device::SaveRegFile(a, file);
    EXPECT_TRUE(device::LoadRegFile(file) == a);
    std::filesystem::remove(file);
}

// A file keeps the form it was read in, and its permissions.
TEST(RegFile, SavedInTheFormAndModeItWasRead)
{
    // In this format the bytes of hex(2) and hex(7), expandable and multi-string text, are one per
    // character here, not UTF-16 as in a version 5 file.
    const std::string v4 =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Apps\\Caf\xe9]\r\n"
        "\"Name\"=\"\xc9t\xe9\"\r\n\"Path\"=hex(2):25,57,69,6e,64,69,72,25,00\r\n"
        "\"List\"=hex(7):61,00,e9,00,00\r\n";
    auto file = std::filesystem::temp_directory_path() / ("form-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(file, std::ios::binary) << v4;
    // Narrower than what a new file usually gets, so a save that made the file afresh with default
    // permissions would fail the last check.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Starts as the other format, so the assertion below proves that LoadRegFile set it.
    device::RegFormat format = device::RegFormat::Version5;
    device::Registry read = device::LoadRegFile(file, &format);
    ASSERT_EQ(format, device::RegFormat::Regedit4);

    device::SaveRegFile(read, file, format);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the file begins with the header.
    EXPECT_EQ(bytes.rfind("REGEDIT4\r\n", 0), 0u) << bytes;
    // The letter must be the single byte E9 right after the f; UTF-8 would have C3 A9 there and
    // UTF-16 a zero byte between.
    EXPECT_NE(bytes.find("Caf\xe9"), std::string::npos) << "not in code page 1252: " << bytes;
    EXPECT_TRUE(device::LoadRegFile(file) == read);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(file);
}

// Deeper than Windows allows is refused with the line, never a crash.
TEST(RegFile, DeepKeysAreRefused)
{
    // The root does not count as a level: kMaxKeyDepth keys below it are still read, and one more
    // is refused.
    std::string key = "[HKEY_CURRENT_USER";
    for (size_t i = 0; i < device::kMaxKeyDepth; i++)
        key += "\\K";
    EXPECT_NE(device::ParseRegText("REGEDIT4\r\n" + key + "]\r\n", "deep.reg").Find(u"HKCU\\K"), nullptr);
    try {
        device::ParseRegText("REGEDIT4\r\n\r\n" + key + "\\K]\r\n", "deeper.reg");
        ADD_FAILURE() << "a key deeper than " << device::kMaxKeyDepth << " levels was read";
    } catch (const device::RegFileError& e) {
        EXPECT_EQ(e.line(), 3) << e.what();
    }
}

TEST(RegFile, SyntaxErrorsNameFileAndLine)
{
    struct {
        std::string text;
        int line;
    } cases[] = {
        {"hello\r\n", 1},
        {"REGEDIT4\r\n\"v\"=\"x\"\r\n", 2},
        {"REGEDIT4\r\n[HKEY_NOWHERE\\X]\r\n", 2},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\X\r\n", 2},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=dword:xyz\r\n", 3},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=\"open\r\n", 3},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\X]\r\n\r\n\"v\"=hex:1,zz\r\n", 4},
    };
    for (const auto& c : cases) {
        try {
            device::ParseRegText(c.text, "bad.reg");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const device::RegFileError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            // The message must open with file and line, as in "bad.reg:4: ", and not merely
            // contain them somewhere.
            EXPECT_EQ(std::string(e.what()).rfind("bad.reg:" + std::to_string(c.line) + ": ", 0), 0u) << e.what();
        }
    }
}

// Values keep the order they were first set in, whatever their number; a
// name is found without regard to case, and setting it again keeps its place.
TEST(Registry, ValuesKeepTheirOrderAndAreFoundWithoutRegardToCase)
{
    // The names go in against the alphabet, so a store that sorted them would be caught by the
    // order check.
    device::RegKey key;
    for (char16_t c : std::u16string(u"dcba"))
        key.SetValue({std::u16string(1, c), device::kRegDword, {static_cast<uint8_t>(c), 0, 0, 0}});
    // Setting B finds b, keeps its place and takes over the new spelling: d c b a becomes d c B a,
    // then d B a once C is removed, then d B a e.
    key.SetValue({u"B", device::kRegSz, {0, 0}});
    ASSERT_TRUE(key.RemoveValue(u"C"));
    EXPECT_FALSE(key.RemoveValue(u"c"));
    key.SetValue({u"e", device::kRegSz, {0, 0}});
    std::u16string order;
    for (const device::RegValue& value : key.values)
        order += value.name;
    EXPECT_EQ(order, u"dBae") << "set again in place, removed, added last";
    ASSERT_NE(key.Value(u"b"), nullptr);
    EXPECT_EQ(key.Value(u"b")->type, device::kRegSz);

    // Changes to key after this must not reach the copy, neither in its list of values nor in its
    // lookup by name: D becomes text in key while the copy still finds a number.
    device::RegKey copy = key;
    key.SetValue({u"D", device::kRegSz, {0, 0}});
    key.RemoveValue(u"a");
    order.clear();
    for (const device::RegValue& value : copy.values)
        order += value.name;
    EXPECT_EQ(order, u"dBae") << "a copy is a registry of its own";
    EXPECT_EQ(copy.Value(u"D")->type, device::kRegDword);
    // By now key has lost a and holds three values, while the moved one must arrive with all four,
    // so they differ until the assignment below makes them equal.
    device::RegKey moved = std::move(copy);
    EXPECT_EQ(moved.values.size(), 4u);
    EXPECT_FALSE(moved == key);
    key = moved;
    EXPECT_TRUE(key == moved);
}

TEST(Registry, KeysDeeperThanTheFileHoldsAreNeverMade)
{
    // A registry of the test's own, so the shared one needs no reset. Create answers null at the
    // depth where the parser throws, and both must keep the same limit, or a key could be made
    // that its own file cannot hold.
    device::Registry r;
    std::u16string path = u"HKLM";
    for (size_t i = 0; i < device::kMaxKeyDepth; i++)
        path += u"\\K";
    EXPECT_NE(r.Create(path), nullptr);
    EXPECT_EQ(r.Create(path + u"\\K"), nullptr);
}

// What the file's encoding does not define is refused where it stands,
// never replaced: a REGEDIT4 file is read in the device's code page and
// must write back as it was read.
TEST(RegFile, BytesTheEncodingDoesNotDefineAreRefusedWithTheirLine)
{
    // REGEDIT4 text is read by the device's code page, which is shared and is changed further
    // down, hence the reset here and at the end.
    device::Reset();
    const std::string head = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n";
    struct {
        const char* what;
        std::string text;
        int line;
        const char* says;
    } cases[] = {
        {"1252's undefined 0x81 in a name", head + "\"A\x81\"=\"x\"\r\n", 4, "0x81"},
        {"1252's undefined 0x8D in text", head + "\"A\"=\"x\"\r\n\"B\"=\"\x8D\"\r\n", 5, "0x8D"},
        {"in expandable text given as bytes", head + "\"P\"=hex(2):41,81,00\r\n", 4, "1252"},
        {"not UTF-8 in a file that is not REGEDIT4",
         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Caf\xE9]\r\n", 3, "0xE9"},
        {"a UTF-16 file cut in half a character", std::string("\xFF\xFEW\0i\0n", 7), 0, "odd"},
    };
    for (const auto& c : cases) {
        try {
            device::ParseRegText(c.text, "odd.reg");
            ADD_FAILURE() << c.what << ": read";
        } catch (const device::RegFileError& e) {
            EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Which bytes are valid depends on the page: in 932, 0x93 opens a character of two bytes with
    // 0xFA, while 0xB1 stands alone.
    device::SetCodePage(932);
    EXPECT_NE(device::ParseRegText(head + "\"\x93\xFA\x96\x7B\"=\"\xB1\"\r\n", "932.reg").Find(u"HKCU\\X"), nullptr)
        << "two-byte characters and single-byte katakana of 932 read and write back";
    device::Reset();
}

// Expandable and multi-string text goes to a REGEDIT4 file as ANSI bytes:
// every NUL stays where it stood, so that an empty list, or text without
// its NUL, reads back as it was (fuzz_cabinet_step found the empty list).
TEST(RegFile, TextValuesReadBackWithTheirNulsInBothForms)
{
    device::Reset();
    device::Registry r;
    device::RegKey* key = r.Create(u"HKCU\\Software\\Texts");
    // The data is UTF-16, so each pair of zeros is one NUL. The first two lists differ only in
    // their number of NULs, and the last value has none at all; trimming or adding one on the way
    // would make them unequal.
    key->SetValue({u"empty list", device::kRegMultiSz, {0, 0}});
    key->SetValue({u"empty list of two", device::kRegMultiSz, {0, 0, 0, 0}});
    key->SetValue({u"list", device::kRegMultiSz, {'a', 0, 0, 0, 0xE9, 0, 0, 0, 0, 0}});
    key->SetValue({u"no NUL", device::kRegExpandSz, {'%', 0, 'X', 0}});
    for (auto format : {device::RegFormat::Regedit4, device::RegFormat::Version5}) {
        // The parser is not told the format and must find it from the text, so this also checks
        // that each form writes a header it can recognize.
        std::string text = device::FormatRegText(r, format);
        EXPECT_TRUE(device::ParseRegText(text, "texts.reg") == r) << text;
    }
}

TEST(RegFile, MissingFileIsAClearError)
{
    // The same exception type as for a syntax error, so one handler covers both, and a missing
    // file is not taken for an empty registry.
    EXPECT_THROW(device::LoadRegFile("/nonexistent/registry.reg"), device::RegFileError);
}

}  // namespace
