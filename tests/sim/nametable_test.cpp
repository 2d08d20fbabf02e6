// nametable_test.cpp - the checker's memory of names against a plain map:
// every lookup, insertion and removal answers as the map does, through
// growth, runs of neighbouring slots and removals inside those runs.
#include "sim/check/nametable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

TEST(NameTable, AnswersAsAMapDoesThroughGrowthAndRemoval)
{
    std::mt19937 random(22);
    // Few names, so that most operations meet a name already there.
    auto name = [&] { return u"\\WINDOWS\\F" + std::u16string(1, static_cast<char16_t>(u'A' + random() % 26)) +
                             std::u16string(1, static_cast<char16_t>(u'A' + random() % 26)); };
    listcheck::NameTable<int> table;
    std::map<std::u16string, int> expected;
    for (int step = 0; step < 200000; step++) {
        std::u16string key = name();
        switch (random() % 3) {
        case 0:
            table.Obtain(key) = step;
            expected[key] = step;
            break;
        case 1:
            table.Erase(key);
            expected.erase(key);
            break;
        default: {
            const int* found = table.Find(key);
            auto known = expected.find(key);
            ASSERT_EQ(found != nullptr, known != expected.end()) << "step " << step;
            if (found) {
                ASSERT_EQ(*found, known->second) << "step " << step;
            }
        }
        }
        ASSERT_EQ(table.size(), expected.size()) << "step " << step;
    }
    for (const auto& [key, value] : expected) {
        const int* found = table.Find(key);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, value);
    }
}

TEST(NameTable, ObtainMakesAValueOnceAndKeepsIt)
{
    listcheck::NameTable<std::string> table;
    EXPECT_EQ(table.Find(u"A"), nullptr);
    EXPECT_EQ(table.Obtain(u"A"), "");
    table.Obtain(u"A") = "kept";
    EXPECT_EQ(table.Obtain(u"A"), "kept");
    EXPECT_EQ(table.size(), 1u);
    table.Erase(u"B");
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
