// registry_test.cpp - the stand-in registry: key deletion with everything
// below, case-insensitive keys, and the .reg files users edit.
#include "coredll/host/device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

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
    device::Reset();
    device::Registry& r = device::TheRegistry();
    r.Create(u"HKLM\\Software\\Apps\\Old\\Deep\\Deeper")->SetValue({u"v", device::kRegDword, {1, 0, 0, 0}});
    r.Create(u"HKLM\\Software\\Apps\\Other");

    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\APPS\\old"), ERROR_SUCCESS);
    EXPECT_EQ(r.Find(u"HKLM\\Software\\Apps\\Old"), nullptr);
    EXPECT_NE(r.Find(u"HKEY_LOCAL_MACHINE\\Software\\Apps\\Other"), nullptr);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Old"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Apps\\\\"), ERROR_BAD_PATHNAME)
        << "an empty name never reaches Software\\Apps itself";
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    EXPECT_NE(r.Find(u"HKLM\\Software\\Apps"), nullptr);
    device::Reset();
}

TEST(RegFile, ReadsBothFormatsAndRoundTrips)
{
    device::Reset();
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
    EXPECT_EQ(key->values.size(), 5u);
    EXPECT_EQ(const_cast<device::RegKey*>(key)->Value(u"blob")->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(a.Find(u"HKCU\\Software\\QUORM\\PALVEX"), nullptr);
    EXPECT_NE(b.Find(u"HKCU\\Software\\QUORM\\PALVEX"), nullptr);
    EXPECT_EQ(const_cast<device::RegKey*>(b.Find(u"HKLM\\Software\\Apps\\Zentrova"))->Value(u"Path")->data,
              const_cast<device::RegKey*>(key)->Value(u"Path")->data);

    device::Registry again = device::ParseRegText(device::FormatRegText(a), "again.reg");
    EXPECT_TRUE(again == a) << device::FormatRegText(again).size();

    auto file = std::filesystem::temp_directory_path() / ("round-" + std::to_string(::getpid()) + ".reg");
    device::SaveRegFile(a, file);
    EXPECT_TRUE(device::LoadRegFile(file) == a);
    std::filesystem::remove(file);
}

// A file keeps the form it was read in, and its permissions.
TEST(RegFile, SavedInTheFormAndModeItWasRead)
{
    const std::string v4 =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Apps\\Caf\xe9]\r\n"
        "\"Name\"=\"\xc9t\xe9\"\r\n\"Path\"=hex(2):25,57,69,6e,64,69,72,25,00\r\n"
        "\"List\"=hex(7):61,00,e9,00,00\r\n";
    auto file = std::filesystem::temp_directory_path() / ("form-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(file, std::ios::binary) << v4;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    device::RegFormat format = device::RegFormat::Version5;
    device::Registry read = device::LoadRegFile(file, &format);
    ASSERT_EQ(format, device::RegFormat::Regedit4);

    device::SaveRegFile(read, file, format);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("REGEDIT4\r\n", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("Caf\xe9"), std::string::npos) << "not in code page 1252: " << bytes;
    EXPECT_TRUE(device::LoadRegFile(file) == read);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(file);
}

// Deeper than Windows allows is refused with the line, never a crash.
TEST(RegFile, DeepKeysAreRefused)
{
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
            EXPECT_EQ(std::string(e.what()).rfind("bad.reg:" + std::to_string(c.line) + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(RegFile, MissingFileIsAClearError)
{
    EXPECT_THROW(device::LoadRegFile("/nonexistent/registry.reg"), device::RegFileError);
}

}  // namespace
