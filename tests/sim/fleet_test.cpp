// fleet_test.cpp - setupsim fleet as users run it: a table of device images,
// each with the row it must get, all run in one fleet; every image left as
// it was; shards that split a fleet without loss; the exit codes; and the
// JUnit and SARIF files read by real consumers of the formats.
#include "tests/cab/cab_fixture.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <sys/stat.h>

namespace cabtest {
namespace {

using Json = nlohmann::json;

// One image of the table: how to spoil a copy of the demo device, and the row the fleet must then
// give it. The same entries drive the making of the fleet and the checks on its answer, so a new
// case needs only a new entry, though the totals written out elsewhere ("3 of 14 devices", the
// JUnit sum) change with it.
struct ImageCase {
    const char* folder;
    std::function<void(const fs::path& image)> make;  // on a fresh copy of demo/device
    const char* status;
    // The exitCode in this device's own row, not the fleet's: the images with 2 here stand in a
    // fleet that itself exits 1.
    int exit;
    int stopLine;       // 0: the pass did not stop
    const char* cause;  // a fragment of the row's "why"
};

void Write(const fs::path& file, const std::string& text) { WriteAll(file, text); }

// The byte 0xFF occurs in no valid UTF-8 and the newline would split a table row, so this one name
// tries both the encoding and the line layout of a report.
constexpr const char* kOddName = "odd\xFF\nname";

// The name is also the folder's name and the key the tests look rows up by, so it must differ from
// entry to entry. Twelve entries, with linked-image and the odd name added by MakeFleet, make the
// 14 devices the tests count.
const std::vector<ImageCase>& ImageCases()
{
    // Built at the first call and kept until the program ends, so the reference handed out stays
    // good and the callers share one table.
    static const std::vector<ImageCase> cases = {
        {"clean", [](const fs::path&) {}, "finished", 0, 0, ""},
        {"cp932", [](const fs::path& d) { Write(d / "device.json", R"({"name": "Tokyo", "codepage": 932, "osVersion": "5.00"})"); },
         "failed", 1, 4, "2, ERROR_FILE_NOT_FOUND"},
        {"read-only-helper",
         [](const fs::path& d) { fs::permissions(d / "files/Windows/HELPER.DLL", fs::perms(0444)); }, "failed", 1, 2,
         "5, ERROR_ACCESS_DENIED"},
        {"no-kd-folder-1", [](const fs::path& d) { fs::remove_all(d / "files/KD Folder"); }, "failed", 1, 3,
         "3, ERROR_PATH_NOT_FOUND"},
        {"no-kd-folder-2", [](const fs::path& d) { fs::remove_all(d / "files/KD Folder/System Files"); }, "failed", 1,
         3, "3, ERROR_PATH_NOT_FOUND"},
        {"broken-registry", [](const fs::path& d) { Write(d / "registry.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\r\n"); },
         "bad-input", 2, 0, "registry.reg"},
        {"device-json-not-json", [](const fs::path& d) { Write(d / "device.json", "{"); }, "bad-input", 2, 0,
         "not a JSON object"},
        {"device-json-link", [](const fs::path& d) { fs::create_symlink("/etc/passwd", d / "device.json"); },
         "bad-input", 2, 0, "a symbolic link"},
        {"device-json-fifo", [](const fs::path& d) { ::mkfifo((d / "device.json").c_str(), 0644); }, "bad-input", 2,
         0, "not a file"},
        {"device-json-bad-codepage", [](const fs::path& d) { Write(d / "device.json", R"({"codepage": 1})"); },
         "bad-input", 2, 0, "code page"},
        {"no-files", [](const fs::path& d) { fs::remove_all(d / "files"); }, "bad-input", 2, 0, "files"},
        {"own-install-dir",
         [](const fs::path& d) { Write(d / "device.json", R"({"installDir": "\\Apps\\Zentrova"})"); }, "finished", 0, 0,
         ""},
    };
    // Of these entries two finish, clean and own-install-dir; the odd-named copy of the demo
    // device is the third "finished" in the totals.
    return cases;
}

// Every entry under a folder: its bytes (or what it is) and its mode.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    // Keyed by path and so sorted: two snapshots compare equal whatever order the file system
    // lists the entries in. A file added, removed, rewritten or given another mode makes them
    // differ.
    std::map<std::string, std::string> out;
    // The iterator does not step into a folder that is a symbolic link, so the target of
    // linked-image is outside this walk and needs a snapshot of its own.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status looks at the link and not at what it points to; with status, the
        // device.json that links to /etc/passwd would be recorded as that file's contents. The
        // type is also settled before anything is read, which keeps ReadAll off the FIFO, where
        // opening for reading can wait for a writer that never comes.
        fs::file_status st = it->symlink_status();
        std::string what = fs::is_regular_file(st) ? ReadAll(it->path())
                           : fs::is_symlink(st)    ? "<link " + fs::read_symlink(it->path()).string() + ">"
                           : fs::is_directory(st)  ? "<dir>"
                                                   : "<other>";
        // The mode is printed in decimal: the helper set to octal 0444 is recorded as "mode 292"
        // (4*64 + 4*8 + 4). Times are not recorded, so a file rewritten with the same bytes and
        // mode counts as unchanged.
        out[fs::relative(it->path(), folder).string()] = what + " mode " + std::to_string(static_cast<int>(st.permissions()));
    }
    return out;
}

// Shared by the fleet tests and, through FleetReports, by the tests of the CI files: both run the
// same folder of images, so the rows, the grouped causes and the reports can be held to the same
// numbers.
class FleetTest : public CabTest {
protected:
    // A fleet folder of the table's images, and beside them what no image is.
    fs::path MakeFleet()
    {
        // To be called once in a test: the folder names are fixed, and fs::copy without an
        // overwrite option throws when it meets a file that an earlier call left there.
        fs::path fleet = Scratch("fleet");
        fs::create_directories(fleet);
        for (const ImageCase& c : ImageCases()) {
            // The copy comes first because the entries change or remove files of a whole demo
            // device.
            fs::copy(Source("demo/device"), fleet / c.folder, fs::copy_options::recursive);
            c.make(fleet / c.folder);
        }
        // The link's target lies outside the fleet folder; inside it, the target would be a device
        // image itself and get a row of its own.
        fs::copy(Source("demo/device"), Scratch("elsewhere"), fs::copy_options::recursive);
        // Gets a row, but as bad input: the fleet reports an image that is a link and does not run
        // it.
        fs::create_directory_symlink(Scratch("elsewhere"), fleet / "linked-image");
        // A folder's name is any bytes but '/': none may break a row, the JSON or the XML.
        fs::copy(Source("demo/device"), fleet / kOddName, fs::copy_options::recursive);
        // A hidden folder and a plain file get no row at all, unlike the link above. They would
        // raise the count of 14 if they were taken for images.
        fs::create_directory(fleet / ".hidden");
        Write(fleet / "README", "not an image");
        return fleet;
    }
    std::string Package() const { return Source("demo/fleet-package"); }
};

// Runs the whole table in one fleet with three jobs, so a row that got another device's answer, or
// came in the order the runs ended, shows here.
TEST_F(FleetTest, EachImageGetsItsRowAndNoImageChanges)
{
    // Both snapshots are taken after the images are spoiled and before the run, so that only what
    // the run does can make a difference.
    fs::path fleet = MakeFleet();
    auto before = Snapshot(fleet);
    auto elsewhere = Snapshot(Scratch("elsewhere"));

    Result run = Run({"fleet", "--package", Package(), "--devices", fleet.string(), "--jobs", "3", "--json"});

    // One device that does not finish is enough for exit 1. The images that cannot be read do not
    // raise it to 2, which is kept for a fleet that cannot be run at all.
    ASSERT_EQ(run.exit, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "") << "no progress line when stderr is no terminal";
    Json doc = Json::parse(run.out);
    std::map<std::string, Json> rows;
    // The map loses the order the rows came in, so the folders are also kept in a list as they
    // arrive.
    std::vector<std::string> order;
    for (const Json& row : doc["results"]) {
        rows[row["folder"]] = row;
        order.push_back(row["folder"]);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "rows come in the images' name order";
    // Has to come before the lookups below: operator[] on the map adds an empty entry for a folder
    // that is missing, and the size would then count it.
    EXPECT_EQ(rows.size(), ImageCases().size() + 2) << "one row an image; .hidden and README are none";
    // In the row the byte 0xFF has become U+FFFD (EF BF BD), and the newline the four characters
    // \x0A, a backslash and three more. The folder's raw name would therefore not find this row.
    EXPECT_EQ(rows["odd\xEF\xBF\xBD\\x0Aname"]["status"], "finished") << "the odd name, shown on one line in UTF-8";
    for (const ImageCase& c : ImageCases()) {
        SCOPED_TRACE(c.folder);
        // Stops here if the row is missing, since the lookup on the next line would make an empty
        // one and the checks after it would fail with less to tell.
        ASSERT_TRUE(rows.count(c.folder));
        const Json& row = rows[c.folder];
        EXPECT_EQ(row["status"], c.status) << row.dump(2);
        EXPECT_EQ(row["exitCode"], c.exit);
        // A pass that did not stop has null in the row and 0 in the table; reading null as an int
        // would throw.
        EXPECT_EQ(row["stopLine"].is_null() ? 0 : row["stopLine"].get<int>(), c.stopLine);
        EXPECT_TRUE(Contains(row["why"].is_null() ? "" : row["why"].get<std::string>(), c.cause)) << row["why"];
        // Holds both ways: a run that failed still carries its install document, and an image that
        // could not be read must not carry one.
        EXPECT_EQ(row["install"].is_object(), row["status"] != "bad-input") << "the whole install document with --json";
    }
    EXPECT_EQ(rows["linked-image"]["status"], "bad-input");
    EXPECT_TRUE(Contains(rows["linked-image"]["why"], "symbolic link"));
    EXPECT_EQ(rows["cp932"]["name"], "Tokyo");
    EXPECT_EQ(rows["cp932"]["osVersion"], "5.00") << "the CE version device.json gives";
    // No version is made up for a device whose image gives none: the field is null, where cp932
    // has the text from its device.json.
    EXPECT_TRUE(rows["clean"]["osVersion"].is_null());
    EXPECT_GT(rows["clean"]["changes"].get<int>(), 0);
    EXPECT_EQ(Snapshot(fleet), before) << "an image changed";
    EXPECT_EQ(Snapshot(Scratch("elsewhere")), elsewhere) << "the linked image's target changed";
}

// Two images, one without "KD Folder" and one without only the folder beneath it, stop at the same
// line with the same error. They must come out as one cause with both names, not as two causes of
// one device.
TEST_F(FleetTest, TheTableGroupsFailuresByCause)
{
    Result run = Run({"fleet", "--package", Package(), "--devices", MakeFleet().string(), "--jobs", "2"});

    ASSERT_EQ(run.exit, 1) << run.err;
    EXPECT_TRUE(Contains(run.out, "DEVICE  ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Tokyo  ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "2 devices: line 3 \"M,ZDRIVER.DLL\": 3, ERROR_PATH_NOT_FOUND")) << run.out;
    EXPECT_TRUE(Contains(run.out, "    no-kd-folder-1, no-kd-folder-2\n")) << run.out;
    // The 14 are the table's twelve images, the link and the odd name, so images that could not be
    // read count in the total. The three are clean, own-install-dir and the odd name.
    EXPECT_TRUE(Contains(run.out, "3 of 14 devices showed \"Setup finished.\"")) << run.out;
}

// Runs the fleet once whole and once as shards 1/3, 2/3 and 3/3, and compares the folders. The job
// counts differ on purpose of the comparison: which devices a fleet covers must not depend on
// them.
TEST_F(FleetTest, ShardsSplitTheFleetWithoutLossOrOverlap)
{
    fs::path fleet = MakeFleet();
    // Gives the folders of one run in the order of its rows. The exit code is not looked at, as
    // these images make it 1; output that is not JSON makes the parse throw and fails the test.
    auto folders = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"fleet", "--package", Package(), "--devices", fleet.string(), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> out;
        Json doc = Json::parse(Run(args).out);
        for (const Json& row : doc["results"])
            out.push_back(row["folder"]);
        return out;
    };
    std::vector<std::string> all = folders({"--jobs", "4"});
    std::vector<std::string> joined;
    for (int k = 1; k <= 3; k++)
        for (const std::string& f : folders({"--shard", std::to_string(k) + "/3", "--jobs", "1"}))
            joined.push_back(f);
    // The shards are joined one after another, so only sorting makes them comparable with the
    // whole run, whose rows come in name order. Repeats are kept: a device in two shards makes the
    // list too long, one in none makes it too short.
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined, all);
}

// Three outcomes: 0 when the devices finish, 1 when the fleet ran and a device did not finish, 2
// when the package, the folder or an option keeps it from running.
TEST_F(FleetTest, ExitCodes)
{
    fs::path good = Scratch("good");
    fs::create_directories(good);
    fs::copy(Source("demo/device"), good / "a", fs::copy_options::recursive);
    fs::copy(Source("demo/device"), good / "b", fs::copy_options::recursive);
    fs::create_directory(Scratch("empty"));
    std::string cabinet = Scratch("app.cab");
    ASSERT_EQ(Run({"pack", Package(), "--output", cabinet, "--app", "Zentrova", "--provider", "QUORM", "--arch",
                   "i386"}).exit, 1) << "written; its check misses the .999";
    // The processor matters to the cabinet alone, which was packed for i386: the same two images
    // give 0 with the plain folder as package and 1 with the cabinet.
    Write(good / "b/device.json", R"({"processor": "strongarm"})");
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    } cases[] = {
        {{"--package", Source("demo/package"), "--devices", good.string()}, 0, "2 of 2 devices showed"},
        {{"--package", cabinet, "--devices", good.string()}, 1, "the device's processor is strongarm (2577)"},
        {{"--package", Scratch("missing"), "--devices", good.string()}, 2, "missing"},
        {{"--package", Package(), "--devices", Scratch("missing")}, 2, "cannot read the fleet's folder"},
        {{"--package", Package(), "--devices", Scratch("empty")}, 2, "holds no device image"},
        {{"--package", Package(), "--devices", good.string(), "--shard", "3/2"}, 2, "give K/N"},
        {{"--package", Package(), "--devices", good.string(), "--jobs", "0"}, 2, "--jobs"},
        {{"--package", Package(), "--devices", good.string(), "--codepage", "1"}, 2, "code page"},
    };
    // The wanted text is looked for in both streams together, because a finished run reports on
    // its table and a refused one in its error. args[1] is the package's path and the last
    // argument usually the one under test, so these two name the case that failed.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"fleet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result run = Run(args);
        EXPECT_EQ(run.exit, c.exit) << c.args[1] << " " << c.args.back() << "\n" << run.out << run.err;
        EXPECT_TRUE(Contains(run.out + run.err, c.says)) << c.says << "\n" << run.out << run.err;
    }
}

// The progress line goes to stderr and depends on that being a terminal, which Run does not
// provide, so script(1) supplies one.
TEST_F(FleetTest, AProgressLineOnlyOnATerminalAndClearedAtTheEnd)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    fs::path fleet = Scratch("two");
    fs::create_directories(fleet);
    for (const char* name : {"a", "b"})
        fs::copy(Source("demo/device"), fleet / name, fs::copy_options::recursive);
    // Only stdout is sent to a file; stderr stays on the terminal, and what script shows is then
    // the progress and nothing of the table. With one job the devices end one after the other, so
    // a count of 1/2 comes before 2/2.
    std::string inner = ShellQuote(ZS_SETUPSIM_PATH) + " fleet --package " + ShellQuote(Source("demo/package")) +
                        " --devices " + ShellQuote(fleet.string()) + " --jobs 1 >" + ShellQuote(Scratch("table"));
    // The inner command is quoted a second time because it passes through two shells, the one
    // started here and the one script starts. With -e script exits as its command did, so the 0
    // asserted below is the fleet's own; the first /dev/null takes the typescript.
    std::string command = "script -qec " + ShellQuote(inner) + " /dev/null </dev/null >" + ShellQuote(Scratch("tty"));
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::string terminal = ReadAll(Scratch("tty"));
    EXPECT_TRUE(Contains(terminal, "\rsetupsim fleet: 1/2 devices, 0 not finished")) << terminal;
    // The last count is followed by a return to the line's start and ESC [K, which erases to its
    // end, so the finished fleet leaves the terminal's line empty.
    EXPECT_TRUE(Contains(terminal, "\rsetupsim fleet: 2/2 devices, 0 not finished\r\033[K")) << terminal;
    EXPECT_FALSE(Contains(ReadAll(Scratch("table")), "\r")) << "the table itself holds no progress";
}

// The module aborts in Install_Exit for each of these devices that gets that far. Four die with
// two jobs, so the fleet must carry on after more deaths than it has workers at once.
TEST_F(FleetTest, ARunThatDiesIsItsDevicesRowAndTheFleetGoesOn)
{
    fs::path fleet = Scratch("crashing");
    fs::create_directories(fleet);
    for (const char* name : {"a", "b", "c", "d", "e"})
        fs::copy(Source("demo/device"), fleet / name, fs::copy_options::recursive);
    // This image fails while it is read, before the module is asked anything, so its row is
    // "bad-input" between crashed neighbours.
    Write(fleet / "c/registry.reg", "not a registry");

    Result run = Run({"fleet", "--package", Source("demo/package"), "--devices", fleet.string(), "--module",
                      ZS_CRASHING_MODULE_PATH, "--jobs", "2", "--json"});

    ASSERT_EQ(run.exit, 1) << run.out << run.err;
    std::vector<std::string> statuses;
    Json doc = Json::parse(run.out);
    for (const Json& row : doc["results"])
        statuses.push_back(row["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"crashed", "crashed", "bad-input", "crashed", "crashed"}));
    EXPECT_TRUE(Contains(run.out, "the run ended on signal 6 (Aborted)")) << run.out;
}

// A worker sends its rows in batches, so when it dies it may hold answers it
// has not sent: those devices get their own rows all the same, and only the
// device it was running is "crashed". The module lives through "\Survivor".
TEST_F(FleetTest, AWorkerThatDiesWithAnswersUnsentLosesNone)
{
    // d and g keep the demo's installation folder and so kill their run; the other five name
    // "Survivor". Deaths thus fall once in the middle, after a, b and c have answers, and once at
    // the very last device.
    fs::path fleet = Scratch("mixed");
    fs::create_directories(fleet);
    const std::vector<std::string> folders = {"a", "b", "c", "d", "e", "f", "g"};
    for (const std::string& name : folders) {
        fs::copy(Source("demo/device"), fleet / name, fs::copy_options::recursive);
        // Two backslashes stand in the file, since a raw string keeps them, and JSON reads them as
        // one: the folder is \Survivor. The module looks for the word anywhere in the path, so the
        // leading backslash does no harm.
        if (name != "d" && name != "g")
            Write(fleet / name / "device.json", R"({"installDir": "\\Survivor"})");
    }
    // One job puts a, b, c and d on the same worker, the case where unsent answers are most at
    // risk; two jobs spread them. The rows must be the same either way.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        Result run = Run({"fleet", "--package", Source("demo/package"), "--devices", fleet.string(), "--module",
                          ZS_CRASHING_MODULE_PATH, "--jobs", jobs, "--json"});

        ASSERT_EQ(run.exit, 1) << run.out << run.err;
        std::vector<std::string> statuses;
        Json doc = Json::parse(run.out);
        for (const Json& row : doc["results"])
            statuses.push_back(row["status"]);
        // "no-message" is a run that lived through the module and showed no closing box, so it
        // proves that the device's own answer arrived. A lost answer would turn one of these into
        // "crashed".
        EXPECT_EQ(statuses, (std::vector<std::string>{"no-message", "no-message", "no-message", "crashed",
                                                      "no-message", "no-message", "crashed"}));
    }
}

// The fleet reads its package once, and each device opens it from its own
// image: a cabinet resolved against the device's Shell Folders, code page
// and processor, a folder laid in the device's own installation folder.
// Each device's answer is the one install gives that device alone.
TEST_F(FleetTest, APackageReadOnceGivesEachDeviceWhatInstallGivesIt)
{
    // Each entry differs from the plain device in one thing that the package is opened against, so
    // an answer carried over from one device to the next gives a wrong row.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> devices = {
        {"plain", [](const fs::path&) {}},
        {"programme",
         [](const fs::path& d) {
             // Appended to the demo's registry, which the device still needs. In the file the
             // value reads "\\Programme", the .reg spelling of \Programme.
             WriteAll(d / "registry.reg", ReadAll(d / "registry.reg") +
                                              "\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Explorer\\Shell Folders]\r\n"
                                              "\"Program Files\"=\"\\\\Programme\"\r\n");
             // The device's root is the image's "files" folder, so this is the \Programme that the
             // registry value names.
             fs::create_directory(d / "files/Programme");
         }},
        {"tokyo", [](const fs::path& d) { Write(d / "device.json", R"({"codepage": 932})"); }},
        {"own-folder", [](const fs::path& d) { Write(d / "device.json", R"({"installDir": "\\Apps\\Zentrova"})"); }},
        {"strongarm", [](const fs::path& d) { Write(d / "device.json", R"({"processor": "strongarm"})"); }},
    };
    fs::path fleet = Scratch("differing");
    fs::create_directories(fleet);
    for (const auto& [folder, make] : devices) {
        fs::copy(Source("demo/device"), fleet / folder, fs::copy_options::recursive);
        make(fleet / folder);
    }
    std::string cabinet = Scratch("i386.cab");
    ASSERT_EQ(Run({"pack", Package(), "--output", cabinet, "--app", "Zentrova", "--provider", "QUORM", "--arch",
                   "i386"}).exit, 1) << "written; its check misses the .999";

    for (const std::string& package : {cabinet, Package()}) {
        SCOPED_TRACE(package);
        // The cabinet carries no .999: the host module answers the hooks, as it does for the folder.
        Result run =
            Run({"fleet", "--package", package, "--devices", fleet.string(), "--jobs", "2", "--json", "--hooks", "host"});
        ASSERT_EQ(run.exit, 1) << run.out << run.err;
        Json doc = Json::parse(run.out);
        std::map<std::string, Json> rows;
        for (const Json& row : doc["results"])
            rows[row["folder"]] = row;
        for (const auto& [folder, make] : devices) {
            SCOPED_TRACE(folder);
            Result alone = Run({"install", "--dry-run", "--json", "--hooks", "host", "--package", package, "--device",
                                (fleet / folder).string()});
            // install on the one image is the standard the fleet is held to, so this test need not
            // spell out the whole documents and keeps holding when their fields change.
            Json expected = Json::parse(alone.out);
            // Exit 2 is an image or package that install could not take: there is an error text
            // and no install document, and the fleet carries that text as the row's "why".
            if (alone.exit == 2) {
                EXPECT_EQ(rows[folder]["exitCode"], 2);
                EXPECT_EQ(rows[folder]["why"], expected["error"]);
            } else {
                EXPECT_EQ(rows[folder]["install"], expected);
            }
        }
        // Devices that differ got different answers, not the first one's.
        EXPECT_EQ(rows["plain"]["status"], "finished");
        // Guards against a comparison that agrees on nothing: if both commands ignored the
        // devices' differences, the documents above would still be equal.
        EXPECT_EQ(rows["tokyo"]["status"], "failed");
        EXPECT_EQ(rows["own-folder"]["install"]["installDir"], "\\Apps\\Zentrova");
        // Only the cabinet resolves its folder through the device's Program Files entry and names
        // a processor. The plain folder does neither, so these three answers are asked of the
        // cabinet alone.
        if (package == cabinet) {
            EXPECT_EQ(rows["plain"]["install"]["installDir"], "\\Program Files\\Zentrova");
            EXPECT_EQ(rows["programme"]["install"]["installDir"], "\\Programme\\Zentrova");
            EXPECT_EQ(rows["strongarm"]["status"], "refused");
        }
    }
}

// ---- the CI files, read by real consumers of the formats ----

fs::path Validators() { return fs::path(ZS_SOURCE_DIR) / "build/validators/node_modules"; }

// Gives the command's exit code, or -1 when the shell did not end by exiting, a value that no
// expected code can equal.
int Shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The official 2.1.0 schema (as the SARIF SDK ships it) through a JSON-schema
// validator, then the SARIF authors' own validator, whose log must hold no
// error.
void ExpectValidSarif(const std::string& file)
{
    fs::path sdk = Validators() / "@microsoft/sarif-multitool-linux";
    // NODE_PATH lets the script, which lives in tests/sim, find the modules installed in the
    // validators' folder. Both output streams go to one file so that a failure can show what the
    // validator said.
    std::string schema = "NODE_PATH=" + ShellQuote(Validators().string()) + " node " +
                         ShellQuote(fs::path(ZS_SOURCE_DIR) / "tests/sim/json_schema_check.js") + " " +
                         ShellQuote((sdk / "sarif-2.1.0.json").string()) + " " + ShellQuote(file) + " >" +
                         ShellQuote(file + ".schema.out") + " 2>&1";
    EXPECT_EQ(Shell(schema), 0) << ReadAll(file + ".schema.out");
    fs::path tool = sdk / "Sarif.Multitool";
    std::string log = file + ".validation.sarif";
    std::string command = ShellQuote(tool.string()) + " validate " + ShellQuote(file) + " -o " + ShellQuote(log) + " >" + ShellQuote(log + ".out") + " 2>&1";
    // The log is read next, so there is nothing to go on with if the tool failed. ASSERT leaves
    // only this function, and the caller goes on to its next file.
    ASSERT_EQ(Shell(command), 0) << ReadAll(log + ".out");
    Json report = Json::parse(ReadAll(log));
    // SARIF lets a result leave out its level and then takes it as "warning", so the same default
    // is used here; warnings and notes do not fail the test.
    for (const Json& result : report["runs"][0]["results"])
        EXPECT_NE(result.value("level", "warning"), "error") << result.dump(2);
}

// The same fleet, seen through tools that this repository does not carry: without them the tests
// are skipped and not failed.
class FleetReports : public FleetTest {
protected:
    void SetUp() override
    {
        FleetTest::SetUp();
        // A skip in SetUp keeps the test's body from running. The three tools are checked
        // together, so a partly installed set skips both tests instead of failing halfway.
        if (!fs::exists(Validators() / "@microsoft/sarif-multitool-linux/Sarif.Multitool") ||
            !fs::exists(Validators() / ".bin/junit2json") || !fs::exists(Validators() / ".bin/ajv"))
            GTEST_SKIP() << "the validators are not installed (scripts/validators.sh; the npm registry may be out of "
                            "reach)";
    }
};

TEST_F(FleetReports, SarifOfCheckAndFleetPassTheValidatorOnTheListsLines)
{
    // Five logs from check and fleet over a list, a cabinet, a fleet and an .inf, twice, so that
    // each kind of location the two commands write goes through the validators.
    std::string list = Scratch("list.sarif"), cabinet = Scratch("cab.sarif"), fleet = Scratch("fleet.sarif");
    EXPECT_EQ(Run({"check", Source("demo/broken/InWcopy.ini"), "--sarif", list}).exit, 1);
    std::string cab = Scratch("app.cab");
    Run({"pack", Package(), "--output", cab, "--app", "Zentrova", "--provider", "QUORM"});
    EXPECT_EQ(Run({"check", cab, "--sarif", cabinet}).exit, 1);
    EXPECT_EQ(Run({"fleet", "--package", Package(), "--devices", MakeFleet().string(), "--sarif", fleet}).exit, 1);
    // The demo's .inf: its sources not beneath its folder; then beside a setup DLL that is no PE file.
    std::string inf = Scratch("inf.sarif"), infCabinet = Scratch("inf-cab.sarif");
    EXPECT_EQ(Run({"check", Source("demo/zentrova.inf"), "--sarif", inf}).exit, 1);
    // fs::copy makes the last folder of its target but not the ones above it, so root/demo has to
    // exist first.
    fs::create_directories(Scratch("root/demo"));
    fs::copy(Source("demo/package"), Scratch("root/demo/package"), fs::copy_options::recursive);
    WriteAll(Scratch("root/build/ce-armv4/SETUP.dll"), "no PE file");
    EXPECT_EQ(Run({"check", Source("demo/zentrova.inf"), "--cpu", "ARMV4", "--source-root", Scratch("root"), "--sarif",
                   infCabinet}).exit,
              1);
    // Makes sure the finding about the setup DLL is in the log, so that the validation below
    // covers a result of that rule too.
    EXPECT_TRUE(Contains(ReadAll(infCabinet), "\"ruleId\": \"ZS0030\"")) << ReadAll(infCabinet);
    for (const std::string& file : {list, cabinet, fleet, inf, infCabinet}) {
        SCOPED_TRACE(file);
        ExpectValidSarif(file);
    }

    // Each finding of the list on its line and column, under its rule.
    Json log = Json::parse(ReadAll(list));
    // Rule, line and column in the order the log gives them; the checks below go by position, so
    // the order of the findings is part of what is tested.
    std::vector<std::tuple<std::string, int, int>> got;
    for (const Json& r : log["runs"][0]["results"])
        got.emplace_back(r["ruleId"], r["locations"][0]["physicalLocation"]["region"]["startLine"],
                         r["locations"][0]["physicalLocation"]["region"]["startColumn"]);
    EXPECT_EQ(got.size(), 8u);
    // Lines and columns count from 1. In an entry of the form "W,NAME" the letter and the comma
    // take columns 1 and 2, so column 3 is where the name begins.
    EXPECT_EQ(got[2], std::make_tuple(std::string("ZS0010"), 4, 3)) << "the line the pass stops at";
    EXPECT_EQ(got[3], std::make_tuple(std::string("ZS0005"), 5, 3)) << "a name that steps up";
    // The fleet's stops on the lines where devices stop, naming them.
    std::string text = ReadAll(fleet);
    EXPECT_TRUE(Contains(text, "\"ruleId\": \"ZS0040\"")) << text;
    EXPECT_TRUE(Contains(text, "2 devices (no-kd-folder-1, no-kd-folder-2): line 3")) << text;
    EXPECT_TRUE(Contains(text, "demo/fleet-package/InWcopy.ini")) << text;
}

// The file is turned to JSON by a reader that knows nothing of setupsim, so what is checked is
// what a CI server would find in it.
TEST_F(FleetReports, JunitIsReadAsOneTestCaseADeviceWithTheBoxAndTheLine)
{
    std::string file = Scratch("fleet.xml");
    EXPECT_EQ(Run({"fleet", "--package", Package(), "--devices", MakeFleet().string(), "--junit", file}).exit, 1);
    std::string command = ShellQuote((Validators() / ".bin/junit2json").string()) + " " + ShellQuote(file) + " >" +
                          ShellQuote(file + ".json") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(file + ".json");
    Json read = Json::parse(ReadAll(file + ".json"));
    const Json& cases = read["testsuite"][0]["testcase"];
    ASSERT_EQ(cases.size(), ImageCases().size() + 2);
    // Keyed by the name the report shows: cp932 appears as "Tokyo", from its device.json, and
    // clean, which has no such name, under its folder.
    std::map<std::string, Json> byName;
    for (const Json& c : cases)
        byName[c["name"]] = c;
    EXPECT_FALSE(byName["clean"].contains("failure"));
    EXPECT_EQ(byName["Tokyo"]["failure"][0]["message"],
              "Setup failed. Not enough memory. (the pass stopped at line 4 \"W,\xE9\xA6\x97ran.dll\")");
    EXPECT_TRUE(byName["broken-registry"].contains("error")) << "bad input is an error, not a failure";
    EXPECT_EQ(read["tests"], cases.size());
    // All but the three finished devices must be counted, each once, as a failure or an error: 14
    // - 3 = 11.
    EXPECT_EQ(read["failures"].get<int>() + read["errors"].get<int>(), static_cast<int>(cases.size()) - 3);
}

}  // namespace
}  // namespace cabtest
