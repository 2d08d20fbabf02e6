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

}  // namespace
