// The container: what libgcab writes libmspack reads back member for member,
// the same input gives the same bytes, and damaged containers are refused
// naming the member.
#include "sim/cab/container.h"

#include <gtest/gtest.h>

namespace {

// Writes a small two-member container and reads it back, whole or damaged at known offsets.
// TwoMembers() supplies the bytes to both tests, and the damage test finds the places to patch by
// reading the container's own header with U32At(). A damaged container must end in BadCabinet,
// whose where() is the member's name, or empty when the container as a whole is at fault.
std::string TwoMembers(cab::Compression compression)
{
    std::string big(70000, 'z');  // more than one data block
    return cab::WriteContainer({{"ZENTROVA.000", "control"}, {"ZENTROVA.001", big}}, compression);
}

TEST(Container, WrittenMembersReadBack)
{
    for (cab::Compression compression : {cab::Compression::None, cab::Compression::MsZip}) {
        cab::Container c = cab::ReadContainer(TwoMembers(compression));
        ASSERT_EQ(c.members.size(), 2u);
        EXPECT_EQ(c.members[0].name, "ZENTROVA.000");
        EXPECT_EQ(c.members[0].number, 0);
        EXPECT_EQ(c.members[0].bytes, "control");
        EXPECT_EQ(c.members[1].number, 1);
        EXPECT_EQ(c.members[1].bytes, std::string(70000, 'z'));
        EXPECT_EQ(c.members[1].compression, compression);
        EXPECT_EQ(c.members[1].date, 946684800);  // 2000-01-01, the fixed date
        EXPECT_EQ(TwoMembers(compression), TwoMembers(compression)) << "not reproducible";
    }
}

// The extension "010" counts as decimal 10, not octal 8. An extension that is not three digits
// gives -1, be it letters or the single digit of "A.1".
TEST(Container, MemberNumbersComeFromThreeDigits)
{
    EXPECT_EQ(cab::MemberNumber("ZENTROVA.999"), 999);
    EXPECT_EQ(cab::MemberNumber("00000APP.010"), 10);
    EXPECT_EQ(cab::MemberNumber("_setup.xml"), -1);
    EXPECT_EQ(cab::MemberNumber("A.1"), -1);
}

uint32_t U32At(const std::string& b, size_t at)
{
    // The value is little-endian, so the loop starts at the highest byte. The cast to unsigned
    // char keeps a byte of 0x80 or more from being sign-extended over the bits already gathered.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

TEST(Container, DamagedContainersAreRefused)
{
    std::string good = TwoMembers(cab::Compression::MsZip);
    size_t firstFile = U32At(good, 16);  // coffFiles
    // A file entry is 16 fixed bytes and then the name with its NUL, which sizeof counts: 16 + 13
    // = 29 bytes further on. The entry begins with the member's size and its name starts at 16,
    // the two places patched below.
    size_t secondFile = firstFile + 16 + sizeof("ZENTROVA.000");
    struct Case {
        const char* name;
        std::string bytes;
        std::string where;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", "", ""});
    // MSCE is how the control file begins; a cabinet container begins with MSCF.
    cases.push_back({"not a cabinet", "MSCE0000000000000000000000000000000000", ""});
    cases.push_back({"truncated", good.substr(0, good.size() / 2), "ZENTROVA.000"});  // one folder holds both
    std::string huge = good;
    huge.replace(secondFile, 4, "\xFF\xFF\xFF\xFF");  // a 4 GiB member
    cases.push_back({"4 GiB member", huge, "ZENTROVA.001"});
    std::string twice = good;
    twice.replace(secondFile + 16, 12, "ZENTROVA.000");
    cases.push_back({"named twice", twice, "ZENTROVA.000"});
    std::string corrupt = good;
    // Needs a container of at least 200 bytes, as the index is unsigned. Which structure the
    // flipped tail hits depends on how well the data compressed, so "*" accepts any place.
    for (size_t i = good.size() - 200; i < good.size(); i++)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    cases.push_back({"corrupt data", corrupt, "*"});
    for (const Case& c : cases) {
        try {
            cab::ReadContainer(c.bytes);
            ADD_FAILURE() << c.name << ": read without complaint";
        } catch (const cab::BadCabinet& e) {
            if (c.where != "*") {
                EXPECT_EQ(e.where(), c.where) << c.name << ": " << e.what();
            }
        }
    }
}

}  // namespace
