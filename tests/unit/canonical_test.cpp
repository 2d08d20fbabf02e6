// canonical_test.cpp - the place a path reaches (device::names::Canonical)
// against what Split reads of the same path: "\" and the components it
// reaches, folded, or where Split refuses the path, the path folded whole.
// Canonical reads most paths in one pass of its own; this holds that pass
// to Split on the corners where the two could part and on random paths
// made of the characters that decide them.
#include "coredll/host/device.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

namespace names = device::names;

std::u16string FromSplit(std::u16string_view path)
{
    names::SplitPath split = names::Split(path);
    if (split.error != ERROR_SUCCESS)
        return names::Fold(path);
    std::u16string place;
    for (std::u16string_view component : split.components)
        place += u"\\" + names::Fold(component);
    return place.empty() ? u"\\" : place;
}

TEST(Canonical, ReachesWhatSplitReads)
{
    const std::u16string longName(255, u'n');
    const std::u16string cases[] = {
        u"\\Windows\\App.dll",       u"/Windows/app.DLL",           u"\\Windows\\\\App.dll",
        u"\\\\Server\\Share",        u"\\Windows\\",                u"\\Windows\\App.dll.",
        u"\\Windows\\App.dll ",      u"\\Windows.\\App.dll",        u"\\Windows. \\App.dll",
        u"\\Windows\\.\\App.dll",    u"\\Windows\\..\\App.dll",     u"\\Windows\\...\\App.dll",
        u"\\Windows\\A:pp.dll",      u"\\Windows\\A\tpp.dll",       u"\\Windows\\ App.dll",
        u"Windows\\App.dll",         u"\\",                         u"",
        u"\\Windows\\\u00dfa\u0131\u00b5", u"\\a\\" + longName,     u"\\a\\" + longName + u"n",
        u"\\a\\" + longName + u"\\b", u"\\" + std::u16string(258, u'p'), u"\\" + std::u16string(259, u'p'),
    };
    for (const std::u16string& path : cases)
        EXPECT_EQ(names::Canonical(path), FromSplit(path)) << device::ToUtf8(path);

    // Random paths over the characters that decide how a path is read.
    const std::u16string alphabet = u"aZ.. \\\\//:\u00df\u0131\u0101";
    std::mt19937 random(22);
    std::u16string out;
    for (int i = 0; i < 20000; i++) {
        std::u16string path(random() % 24, u'a');
        for (char16_t& c : path)
            c = alphabet[random() % alphabet.size()];
        names::Canonical(path, out);  // into storage that held the last path's place
        ASSERT_EQ(out, FromSplit(path)) << device::ToUtf8(path);
    }
}

// A name on the way reads one way where a path ends at it and another
// where the path goes on ("\A.." makes "A", "\A..\F" looks in "A."):
// NameReadTwoWays names the first such name, and a path without one reaches
// each folder on its way as the folder's own path does.
TEST(Canonical, ANameOnTheWayReadsOneWayOrIsNamed)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"\\A..\\F", u"A.."},  {u"\\A.\\F", u""},  {u"\\A \\F", u"A "},       {u"\\A. \\F", u"A. "},
        {u"\\Ok\\B..\\C..\\F", u"B.."}, {u"\\A\\F..", u""}, {u"\\A..\\", u""}, {u"\\A..//F", u"A.."},
        {u"\\..\\.\\F", u""},   {u"\\...\\F", u"..."},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(names::NameReadTwoWays(path), name) << device::ToUtf8(path);

    const std::u16string alphabet = u"aZ.. \\/\u00df";
    std::mt19937 random(23);
    for (int i = 0; i < 20000; i++) {
        std::u16string path = u"\\a";
        for (size_t n = random() % 16; n > 0; n--)
            path += alphabet[random() % alphabet.size()];
        bool oneWay = true;
        for (size_t end = 1; end < path.size(); end++)
            if (names::IsSeparator(path[end]) && !names::IsSeparator(path[end - 1]) &&
                path.find_first_not_of(u"\\/", end) != std::u16string::npos) {
                std::u16string folder = path.substr(0, end);
                oneWay = oneWay && names::Canonical(folder) == names::Canonical(folder + u"\\.");
            }
        ASSERT_EQ(names::NameReadTwoWays(path).empty(), oneWay) << device::ToUtf8(path);
    }
}

}  // namespace
