// codepage_test.cpp - MultiByteToWideChar with the device's ANSI code page.
#include "coredll/host/device.h"

#include <gtest/gtest.h>

namespace {

// The length of -1 makes the call convert the terminating null too, so n counts it and n - 1 drops
// it: "\x81" gives n = 2 and one character. wideCount may be at most 64, the size of wide.
std::u16string Convert(const char* bytes, int wideCount = 64)
{
    char16_t wide[64] = {};
    int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes, -1, wide, wideCount);
    return n > 0 ? std::u16string(wide, static_cast<size_t>(n - 1)) : u"<failed>";
}

TEST(CodePage, DefaultIs1252AndMultiByteCodePagesWork)
{
    device::Reset();
    EXPECT_EQ(device::CodePage(), 1252u);
    EXPECT_EQ(Convert("caf\xe9 \x80"), u"caf\u00e9 \u20ac");
    EXPECT_EQ(Convert("\x81"), u"\u0081") << "an undefined 1252 byte passes through";

    ASSERT_TRUE(device::SetCodePage(932));
    // The pairs 93 fa and 96 7b each become one character, so 10 bytes turn into 8 characters.
    EXPECT_EQ(Convert("W,\x93\xfa\x96\x7b.DLL"), u"W,\u65e5\u672c.DLL") << "positions count characters after conversion";
    EXPECT_EQ(Convert("\xb1"), u"\uff71") << "a single-byte katakana";
    EXPECT_FALSE(device::SetCodePage(99999)) << "an unknown code page is refused";
    EXPECT_EQ(device::CodePage(), 932u);
    // The code page is shared by the whole process, so 932 must not reach the next test.
    device::Reset();
}

TEST(CodePage, AnswersLikeThePlatformOnSizesAndBadInput)
{
    device::Reset();
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, nullptr, 0), 4) << "size asked";
    char16_t small[2];
    device::SetLastError(0);
    // Four characters are needed, the null included, and small holds two.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A length of 0 is an invalid parameter, unlike -1, which means up to the null.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", 0, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(device::Decode("\x81", 1252), std::u16string(u"\u0081"));
    EXPECT_EQ(device::Encode(u"\u65e5", 1252), std::nullopt) << "1252 cannot hold a kanji";
    EXPECT_EQ(device::Encode(u"\u65e5", 932), std::string("\x93\xfa"));
}

}  // namespace
