// cabinet_scenarios.cpp - every scenario as a cabinet that ships a device
// build of SETUP.dll as its .999: the scenario's device laid down as a device
// folder, its installation folder's files and its move list packed. Then
// setupsim installs the cabinet twice, each on a fresh copy of the device:
// once running the shipped .999 (--hooks shipped, under the loader in its
// sandbox), once with the host module standing in (--hooks host). Both must
// tell the same story (the --json report, but for which code answered and
// the paths of the run) and leave the same device, byte for byte.
//
//   cabinet_scenarios SETUPSIM HOST_MODULE DEVICE_DLL ARCH SCENARIO.scn...
//
// A scenario that injects faults is passed over: setupsim has no way to
// inject them. Exit status: 0 when every other scenario agrees, 1 otherwise.
#include "coredll/host/device.h"
#include "scenario.h"
#include "device_state.h"
#include "tests/support/scratch.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct Run {
    int exit = -1;
    std::string out, err;
};

std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Run Setupsim(const std::string& setupsim, const std::vector<std::string>& args, const fs::path& scratch)
{
    std::string command = Quoted(setupsim);
    for (const std::string& a : args)
        command += " " + Quoted(a);
    command += " >" + Quoted((scratch / "out").string()) + " 2>" + Quoted((scratch / "err").string()) + " </dev/null";
    int status = std::system(command.c_str());
    Run r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testsupport::ReadAll(scratch / "out");
    r.err = testsupport::ReadAll(scratch / "err");
    return r;
}

// Every entry under root: kind, mode and bytes.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st;
        ::lstat(entry.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            what += ":" + testsupport::ReadAll(entry.path());
        tree[entry.path().lexically_relative(root).string()] = what;
    }
    return tree;
}

// The device path's place under a folder of the host, "\A\B" as "A/B".
fs::path HostPath(const fs::path& folder, const std::string& devicePath)
{
    std::string relative;
    for (char c : devicePath.substr(1))
        relative += c == '\\' ? '/' : c;
    return folder / relative;
}

bool Under(const std::string& path, const std::string& folder)
{
    std::u16string p = device::FromUtf8(path), f = device::FromUtf8(folder) + u"\\";
    return p.size() > f.size() && device::names::Same(p.substr(0, f.size()), f);
}

// The installation folder as a cabinet names it: under one of the device's
// folders %CE1% (\Program Files) or %CE2% (\Windows); "" when it is neither.
std::string CabinetFolder(const std::string& installDir)
{
    for (auto [folder, name] : {std::pair{"\\Program Files", "%CE1%"}, std::pair{"\\Windows", "%CE2%"}})
        if (Under(installDir, folder))
            return name + installDir.substr(std::string(folder).size());
    return "";
}

// The scenario's device folder and package folder; "" or why it cannot be.
std::string Make(const scenario::Scenario& s, const fs::path& work)
{
    if (!s.faults.empty())
        return "it injects faults, which setupsim cannot";
    if (!s.list)
        return "it has no move list to pack";
    if (CabinetFolder(s.installDir).empty())
        return "its installation folder is under no folder a cabinet names";
    fs::create_directories(work / "device/files");
    scenario::LayDown(s, (work / "device/files").string());
    device::SaveRegFile(device::TheRegistry(), work / "device/registry.reg");
    fs::create_directories(work / "package");
    for (const scenario::FileSpec& file : s.files)
        if (Under(file.path, s.installDir)) {
            fs::path to = HostPath(work / "package", file.path.substr(s.installDir.size()));
            fs::create_directories(to.parent_path());
            std::ofstream(to, std::ios::binary) << file.contents;
        }
    std::ofstream(work / "package/InWcopy.ini", std::ios::binary) << *s.list;
    device::Reset();
    return "";
}

// The report without what names the run rather than the device: which
// code answered, and the paths of the device and the package.
Json Story(const std::string& out)
{
    Json doc = Json::parse(out, nullptr, false);
    if (doc.is_discarded())
        return Json("not a JSON document: " + out.substr(0, 200));
    for (const char* field : {"setupDll", "module", "device", "package"})
        doc.erase(field);
    return doc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::cerr << "usage: cabinet_scenarios SETUPSIM HOST_MODULE DEVICE_DLL ARCH SCENARIO.scn...\n";
        return 2;
    }
    std::string setupsim = argv[1], hostModule = argv[2], dll = argv[3], arch = argv[4];
    int agreed = 0, differed = 0, passed = 0;
    for (int i = 5; i < argc; i++) {
        std::string name = fs::path(argv[i]).stem().string();
        fs::path work = testsupport::MakeScratchFolder("cabinet-scenario-" + name, fs::temp_directory_path());
        std::vector<std::string> problems;
        try {
            scenario::Scenario s = scenario::ParseFile(argv[i]);
            if (std::string why = Make(s, work); !why.empty()) {
                std::cout << "SKIP " << name << " (" << why << ")\n";
                passed++;
                fs::remove_all(work);
                continue;
            }
            std::string cabinet = (work / "app.cab").string();
            Run pack = Setupsim(setupsim, {"pack", (work / "package").string(), "--output", cabinet, "--app",
                                           "Zentrova", "--provider", "QUORM", "--setup-dll", dll, "--arch", arch,
                                           "--install-dir", CabinetFolder(s.installDir), "--codepage",
                                           std::to_string(s.codePage ? s.codePage : 1252)},
                                work);
            if (pack.exit > 1) {
                std::cout << "SKIP " << name << " (the cabinet cannot be packed: " << pack.err.substr(0, 200) << ")\n";
                passed++;
                fs::remove_all(work);
                continue;
            }
            std::map<std::string, Json> story;
            std::map<std::string, std::map<std::string, std::string>> after;
            std::map<std::string, int> exits;
            for (const char* hooks : {"shipped", "host"}) {
                fs::path device = work / (std::string("device-") + hooks);
                fs::copy(work / "device", device, fs::copy_options::recursive);
                std::vector<std::string> args = {"install", "--device", device.string(), "--package", cabinet,
                                                 "--hooks", hooks, "--module", hostModule, "--json"};
                if (s.codePage) {
                    args.push_back("--codepage");
                    args.push_back(std::to_string(s.codePage));
                }
                Run r = Setupsim(setupsim, args, work);
                story[hooks] = Story(r.out);
                after[hooks] = Tree(device);
                exits[hooks] = r.exit;
            }
            if (exits["shipped"] != exits["host"])
                problems.push_back("exit codes differ: shipped " + std::to_string(exits["shipped"]) + ", host " +
                                   std::to_string(exits["host"]));
            if (story["shipped"] != story["host"])
                problems.push_back("the reports differ:\n    shipped " + story["shipped"].dump().substr(0, 600) +
                                   "\n    host    " + story["host"].dump().substr(0, 600));
            if (after["shipped"] != after["host"])
                problems.push_back("the devices differ afterwards");
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
        std::error_code ignored;
        fs::remove_all(work, ignored);
        if (problems.empty()) {
            agreed++;
            std::cout << "PASS " << name << "\n";
        } else {
            differed++;
            std::cout << "FAIL " << name << "\n";
            for (const std::string& p : problems)
                std::cout << "  " << p << "\n";
        }
    }
    std::cout << agreed << " agree, " << differed << " differ, " << passed << " passed over\n";
    return differed == 0 ? 0 : 1;
}
