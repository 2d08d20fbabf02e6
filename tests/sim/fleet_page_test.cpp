// fleet_page_test.cpp - setupsim fleet --html as a file, without a browser:
// texts that are markup reach the page only escaped, and its data gives
// them back whole; a page that cannot be written is exit 3 and leaves no
// half-written page; the page grows with the devices by little more than
// their names. What the page shows in a browser is tests/page/.
#include "tests/cab/cab_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace cabtest {
namespace {

using Json = nlohmann::json;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

size_t Occurrences(const std::string& text, const std::string& fragment)
{
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        n++;
    return n;
}

// The JSON inside the page's data element.
Json PageData(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"fleet-data\">";
    size_t from = page.find(open);
    size_t to = page.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos)
        return nullptr;
    from += open.size();
    return Json::parse(page.substr(from, to - from), nullptr, false);
}

class FleetPageTest : public CabTest {
protected:
    // count copies of demo/device, each named by device.json as name(i).
    fs::path Fleet(const std::string& folder, int count, const std::function<std::string(int)>& name)
    {
        fs::path fleet = Scratch(folder);
        fs::create_directories(fleet);
        for (int i = 0; i < count; i++) {
            fs::path image = fleet / ("image-" + std::to_string(1000 + i));
            fs::copy(Source("demo/device"), image, fs::copy_options::recursive);
            WriteAll(image / "device.json", Json({{"name", name(i)}, {"osVersion", "5.00"}}).dump());
        }
        return fleet;
    }
    Result Page(const fs::path& fleet, const std::string& package, const std::string& page)
    {
        return Run({"fleet", "--package", package, "--devices", fleet.string(), "--jobs", "2", "--html", page});
    }
};

TEST_F(FleetPageTest, TextsThatAreMarkupReachThePageOnlyEscapedAndComeBackWhole)
{
    const std::vector<std::string> names = {
        "<script>alert(1)</script>",
        "\"><img src=x onerror=alert(2)>",
        "</SCRIPT><script>alert(3)</script><!--",
        "' onmouseover='alert(4)",
        "\xE2\x80\xA8<svg onload=alert(5)>\xE2\x80\xA9",
    };
    fs::path fleet = Fleet("hostile", static_cast<int>(names.size()), [&](int i) { return names[static_cast<size_t>(i)]; });
    fs::copy(Source("demo/device"), fleet / "\"><img src=y onerror=alert(6)>", fs::copy_options::recursive);
    fs::path package = Scratch("package");
    fs::copy(Source("demo/package"), package, fs::copy_options::recursive);
    WriteAll(package / "InWcopy.ini", "W,<img src=z onerror=alert(7)>.DLL\r\n" + ReadAll(package / "InWcopy.ini"));
    std::string file = Scratch("fleet.html");

    Result run = Page(fleet, package.string(), file);

    ASSERT_EQ(run.exit, 1) << run.err;
    std::string page = ReadAll(file);
    std::string lower = Lower(page);
    EXPECT_EQ(Occurrences(lower, "<script"), 2u) << "the data and the page's own script, and no other";
    EXPECT_EQ(Occurrences(lower, "</script"), 2u);
    EXPECT_EQ(Occurrences(lower, "<!--"), 0u);
    for (const char* tag : {"<img", "<svg"})
        EXPECT_EQ(Occurrences(lower, tag), 0u) << tag;
    EXPECT_TRUE(Contains(page, "default-src 'none'")) << "the page fetches nothing";
    EXPECT_FALSE(Contains(page, "://")) << "nor names anything to fetch";
    for (size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at + 1))
        EXPECT_EQ(page[at + 6], '#') << page.substr(at, 40);

    size_t dataAt = page.find("id=\"fleet-data\"");
    EXPECT_EQ(Occurrences(page.substr(dataAt, page.find("</script>", dataAt) - dataAt), "\xE2\x80\xA8"), 0u)
        << "U+2028 is escaped in the data";
    Json data = PageData(page);
    ASSERT_TRUE(data.is_object()) << "the data is one JSON document";
    const Json& texts = data["texts"];
    for (const std::string& name : names)
        EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name << " comes back whole";
    EXPECT_TRUE(Contains(page, "&lt;script&gt;alert(1)&lt;/script&gt;")) << "and shows as text in the summary";
    EXPECT_TRUE(Contains(page, "&apos; onmouseover=&apos;alert(4)"));
}

// Written unnamed and linked in whole: a page that cannot be written is
// exit 3 with one line, and an old page stays as it was.
TEST_F(FleetPageTest, APageThatCannotBeWrittenIsExit3AndLeavesNoHalfPage)
{
    fs::path fleet = Fleet("one", 1, [](int) { return "One"; });
    std::string setupsim = ShellQuote(ZS_SETUPSIM_PATH);
    fs::create_directories(Scratch("pages"));
    fs::create_directories(Scratch("pages/a-folder"));
    std::string old = Put("pages/old.html", "the page of an earlier run");
    struct Case {
        const char* what;
        std::string page;
        std::string limit;  // the shell's ulimit -f, in blocks: the page cannot be written whole
        const char* says;
    } cases[] = {
        {"its folder is missing", Scratch("missing/fleet.html"), "", "its folder cannot be opened"},
        {"its folder is a file", old + "/fleet.html", "", "its folder cannot be opened"},
        {"it names a folder", Scratch("pages/a-folder"), "", "cannot write the page"},
        {"the disk fills while it is written", old, "16", "cannot write the page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string command = (c.limit.empty() ? "" : "trap '' XFSZ; ulimit -f " + c.limit + "; ") + setupsim +
                              " fleet --package " + ShellQuote(Source("demo/package")) + " --devices " +
                              ShellQuote(fleet.string()) + " --html " + ShellQuote(c.page) + " >" +
                              ShellQuote(Scratch("stdout")) + " 2>" + ShellQuote(Scratch("stderr"));
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << ReadAll(Scratch("stderr"));
        std::string err = ReadAll(Scratch("stderr"));
        EXPECT_TRUE(Contains(err, c.says)) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (Contains(c.says, "folder cannot be opened")) {
            EXPECT_EQ(ReadAll(Scratch("stdout")), "") << "known before any device runs";
        }
    }
    EXPECT_EQ(ReadAll(old), "the page of an earlier run");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Scratch("pages")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a-folder", "old.html"})) << "no temporary file is left";

    EXPECT_EQ(Page(fleet, Source("demo/package"), old).exit, 0);
    EXPECT_TRUE(Contains(ReadAll(old), "<!DOCTYPE html>")) << "a page that can be written replaces the old one";
}

// A long list shows as the text report shows one: its first and last lines,
// and the lines around each line where devices stop; a report keeps the
// window of its lines and says how many it left out.
TEST_F(FleetPageTest, ALongListShowsItsEndsAndEveryStop)
{
    fs::path package = Scratch("long");
    fs::copy(Source("demo/package"), package, fs::copy_options::recursive);
    std::string list;
    for (int line = 1; line <= 300; line++)
        list += line == 150 ? "W,MISSING.DLL\r\n" : "X,GONE" + std::to_string(line) + ".TMP\r\n";
    WriteAll(package / "InWcopy.ini", list);
    std::string file = Scratch("long.html");

    ASSERT_EQ(Page(Fleet("two", 2, [](int i) { return "Device " + std::to_string(i); }), package.string(), file).exit, 1);

    std::string page = ReadAll(file);
    std::vector<int> shown;
    for (size_t at = page.find("<tr data-line=\""); at != std::string::npos; at = page.find("<tr data-line=\"", at + 1))
        shown.push_back(std::stoi(page.substr(at + 15)));
    std::vector<int> expected;
    for (int line = 1; line <= 300; line++)
        if (line <= 20 || (line >= 148 && line <= 152) || line > 280)
            expected.push_back(line);
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(Contains(page, "<tr data-line=\"150\" class=\"stop\" data-stops=\"2\">")) << "marked and counted";
    EXPECT_TRUE(Contains(page, "\u2026 lines 21-147 \u2026"));
    Json data = PageData(page);
    ASSERT_EQ(data["reports"].size(), 1u) << "the two devices' runs are alike";
    const Json& pass = data["reports"][0]["passes"][0];
    EXPECT_EQ(pass["lines"].size(), 40u);
    EXPECT_EQ(pass["linesCut"], Json::array({20, 110})) << "lines 21-130 left out of lines 1-150";
    EXPECT_EQ(pass["lines"].back()[0], 150);
}

// Devices alike share one report and their texts, so a device costs the
// page its row and its name. tests/page's large case holds 10,000 devices to
// a bound; this holds the growth to a line.
TEST_F(FleetPageTest, ThePageGrowsWithTheDevicesByLittleMoreThanTheirNames)
{
    auto size = [&](int count) {
        std::string file = Scratch("fleet-" + std::to_string(count) + ".html");
        Result run = Page(Fleet("fleet-" + std::to_string(count), count, [](int i) { return "Device " + std::to_string(i); }),
                          Source("demo/package"), file);
        EXPECT_EQ(run.exit, 0) << run.err;
        return static_cast<double>(fs::file_size(file));
    };
    double ten = size(10), forty = size(40), seventy = size(70);
    double perDevice = (seventy - forty) / 30;
    EXPECT_LE(perDevice, 120) << "bytes a device";
    EXPECT_NEAR(forty - ten, seventy - forty, 30 * 8) << "the same for every device added";
}

}  // namespace
}  // namespace cabtest
