// record_outputs.cpp - setupsim's outputs on every scenario, written to a
// folder, for a change that must leave them as they were: run it before
// and after, then diff the two folders.
//
//   record_outputs SETUPSIM OUT_DIR SCENARIO.scn...
//
// For each scenario: its device laid down as a device folder and its
// installation folder's files and list as a package folder (as
// cabinet_scenarios does), then check and explain of the list (text and
// --json), install of the folder (text, --json, --trace, --dry-run, each
// on a fresh copy of the device, the device's files and registry after),
// and the package packed as a cabinet and installed (--json, --hooks host).
// Every output is kept with its exit code; the run's own temporary paths
// are written as WORK.
#include "coredll/host/device.h"
#include "device_state.h"
#include "scenario.h"
#include "tests/support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// One run of setupsim: its exit code, stdout and stderr in one text.
std::string Run(const std::string& setupsim, const std::vector<std::string>& args, const fs::path& work)
{
    std::string command = Quoted(setupsim);
    for (const std::string& a : args)
        command += " " + Quoted(a);
    fs::path out = work / "out", err = work / "err";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
    int status = std::system(command.c_str());
    std::string text = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n--- stdout\n" +
                       testsupport::ReadAll(out) + "--- stderr\n" + testsupport::ReadAll(err);
    return Replaced(text, work.string(), "WORK");
}

std::string Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st;
        ::lstat(entry.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode & 07777) + (S_ISDIR(st.st_mode) ? " dir" : "");
        if (S_ISREG(st.st_mode))
            what += " " + testsupport::ReadAll(entry.path());
        tree[entry.path().lexically_relative(root).string()] = what;
    }
    std::string text;
    for (const auto& [path, what] : tree)
        text += path + ": " + what + "\n";
    return text;
}

bool Under(const std::string& path, const std::string& folder)
{
    std::u16string p = device::FromUtf8(path), f = device::FromUtf8(folder) + u"\\";
    return p.size() > f.size() && device::names::Same(p.substr(0, f.size()), f);
}

fs::path HostPath(const fs::path& folder, const std::string& devicePath)
{
    std::string relative;
    for (char c : devicePath.substr(1))
        relative += c == '\\' ? '/' : c;
    return folder / relative;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: record_outputs SETUPSIM OUT_DIR SCENARIO.scn...\n";
        return 2;
    }
    std::string setupsim = argv[1];
    fs::path out = argv[2];
    fs::create_directories(out);
    for (int i = 3; i < argc; i++) {
        std::string name = fs::path(argv[i]).stem().string();
        fs::path work = testsupport::MakeScratchFolder("outputs-" + name, fs::temp_directory_path());
        std::string record;
        try {
            scenario::Scenario s = scenario::ParseFile(argv[i]);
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
            if (s.list)
                std::ofstream(work / "package/InWcopy.ini", std::ios::binary) << *s.list;
            device::Reset();
            std::string codePage = std::to_string(s.codePage ? s.codePage : 1252);
            std::vector<std::string> where = {"--install-dir", s.installDir, "--codepage", codePage};
            auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
                a.insert(a.end(), b.begin(), b.end());
                return a;
            };
            std::string list = (work / "package/InWcopy.ini").string();
            for (const char* command : {"check", "explain"}) {
                record += "=== " + std::string(command) + "\n" + Run(setupsim, with({command, list}, where), work);
                record += "=== " + std::string(command) + " --json\n" +
                          Run(setupsim, with({command, list, "--json"}, where), work);
            }
            const std::vector<std::vector<std::string>> installs = {{}, {"--json"}, {"--trace"}, {"--dry-run"}};
            for (const auto& extra : installs) {
                fs::path device = work / "device-run";
                fs::remove_all(device);
                fs::copy(work / "device", device, fs::copy_options::recursive);
                std::vector<std::string> args = {"install", "--device", device.string(), "--package",
                                                 (work / "package").string()};
                record += "=== install " + (extra.empty() ? "" : extra[0]) + "\n" +
                          Run(setupsim, with(with(args, where), extra), work) + "--- device after\n" + Tree(device);
            }
            std::string cabinet = (work / "app.cab").string();
            record += "=== pack\n" + Run(setupsim, {"pack", (work / "package").string(), "--output", cabinet, "--app",
                                                    "Zentrova", "--provider", "QUORM", "--codepage", codePage},
                                         work);
            if (fs::exists(cabinet)) {
                fs::path device = work / "device-cab";
                fs::copy(work / "device", device, fs::copy_options::recursive);
                record += "=== install cabinet --json\n" +
                          Run(setupsim, {"install", "--device", device.string(), "--package", cabinet, "--json",
                                         "--hooks", "host", "--codepage", codePage},
                              work) +
                          "--- device after\n" + Tree(device);
            }
        } catch (const std::exception& e) {
            record += "error: " + std::string(e.what()) + "\n";
        }
        std::ofstream(out / (name + ".txt"), std::ios::binary) << record;
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return 0;
}
