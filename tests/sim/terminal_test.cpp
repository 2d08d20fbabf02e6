// terminal_test.cpp - tables and boxes line up on a terminal: a text's
// width counts the columns a terminal draws, not its bytes or characters.
#include "sim/report/shared.h"
#include "sim/report/terminal.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalWidth, CountsTheColumnsATerminalDraws)
{
    const struct {
        const char* text;
        size_t columns;
    } cases[] = {
        {"", 0},
        {"APP.DLL", 7},
        {"caf\xC3\xA9", 4},                             // é, one code point
        {"cafe\xCC\x81", 4},                            // e and a combining acute
        {"\xE9\xA6\x97ran.dll", 9},                     // 馗: a CJK ideograph is two
        {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", 6},    // テスト, katakana
        {"\xEF\xBC\xA1", 2},                            // Ａ, full-width A
        {"\xEF\xBD\xB1", 1},                            // ｱ, half-width katakana
        {"\xD0\x9F\xD1\x80\xD0\xB8", 3},                // При, Cyrillic
        {"a\xE2\x80\x8B" "b", 2},                       // a zero-width space between
        {"\xFF\xFE" "ab", 4},                           // bytes that are not UTF-8: one each
        {"\xE9\xA6", 2},                                // a character cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::Width(c.text), c.columns) << c.text;
}

TEST(TerminalWidth, PadsAWideNameToTheSameColumnAsANarrowOne)
{
    std::string wide = sim::Pad("\xE9\xA6\x97ran.dll", 12);  // 9 columns, 3 spaces
    std::string narrow = sim::Pad("main.dll", 12);            // 8 columns, 4 spaces
    EXPECT_EQ(wide, "\xE9\xA6\x97ran.dll   ");
    EXPECT_EQ(narrow, "main.dll    ");
    EXPECT_EQ(sim::Width(wide), sim::Width(narrow));
}

}  // namespace
