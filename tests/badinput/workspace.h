// workspace.h - what the tests of hostile and broken input share: a
// workspace holding copies of the demo device and package, setupsim run on
// it, and every entry of a folder to compare before and after.
//
//   Workspace   W/device, W/package, W/list.ini and W/canary (a folder
//               outside the device that nothing may touch)
//   Tree        every path under a folder with its kind, mode and bytes
//   RunSetupsim one run, its exit code and both outputs
//   Fill        "{device}", "{package}", "{list}", "{root}" in a text
//   HoldSteps   runs on one workspace, each answered as bad input is: the
//               canary untouched, and a refusal one line with nothing changed
#pragma once

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace badinput {

namespace fs = std::filesystem;

using testsupport::ReadAll;
using testsupport::WriteAll;

// Every entry under root: kind, permission bits and, for files, the bytes.
inline
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st;
        ::lstat(entry.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            what += ":" + ReadAll(entry.path());
        else if (S_ISLNK(st.st_mode))
            what += "->" + fs::read_symlink(entry.path()).string();
        tree[entry.path().lexically_relative(root).string()] = what;
    }
    return tree;
}

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// runAs: a command that runs setupsim as another user ("setpriv" ...), or none.
inline Outcome RunSetupsim(const std::vector<std::string>& args, const fs::path& scratch,
                           const std::vector<std::string>& runAs = {})
{
    std::vector<char*> argv;
    std::vector<std::string> copies = runAs;
    copies.push_back(ZS_SETUPSIM_PATH);
    copies.insert(copies.end(), args.begin(), args.end());
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fs::path out = scratch / "stdout", err = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome outcome;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    return outcome;
}

// The workspace a case starts from: W/device (the demo device), W/package
// (the demo package), W/list.ini (its move list), W/canary (files outside
// the device), and W/tmp, the temporary folder of the runs.
struct Workspace {
    fs::path root;
    fs::path device() const { return root / "device"; }
    fs::path package() const { return root / "package"; }
    fs::path list() const { return root / "list.ini"; }
    fs::path canary() const { return root / "canary"; }
    fs::path temporary() const { return root / "tmp"; }

    static Workspace Make(const std::string& name)
    {
        Workspace w{testsupport::MakeScratchFolder(name, "/tmp")};
        fs::copy(fs::path(ZS_SOURCE_DIR) / "demo/device", w.device(), fs::copy_options::recursive);
        fs::copy(fs::path(ZS_SOURCE_DIR) / "demo/package", w.package(), fs::copy_options::recursive);
        fs::copy_file(w.package() / "InWcopy.ini", w.list());
        WriteAll(w.canary() / "victim.dll", "canary");
        WriteAll(w.canary() / "Windows/shell.exe", "canary shell");
        fs::create_directories(w.temporary());
        // The runs' dry-run copies go here, where the test can see them.
        ::setenv("TMPDIR", w.temporary().c_str(), 1);
        return w;
    }
};

inline std::string Fill(std::string text, const Workspace& w)
{
    const std::pair<std::string, std::string> fields[] = {{"{device}", w.device().string()},
                                                          {"{package}", w.package().string()},
                                                          {"{list}", w.list().string()},
                                                          {"{canary}", w.canary().string()},
                                                          {"{root}", w.root.string()}};
    for (const auto& [field, value] : fields)
        for (size_t at; (at = text.find(field)) != std::string::npos;)
            text.replace(at, field.size(), value);
    return text;
}

// One run of a table's row: its arguments (filled in), the exit code it
// must answer, and a fragment of the one error line (exit 2) or the report.
struct Step {
    std::vector<std::string> args;
    int exit;
    std::string says;
};

// Each step on w in turn: the canary beside it untouched, no dry-run copy
// left; a refusal (exit 2) is one line, leaves the workspace byte for byte
// as it was and names `named` where the step's arguments do.
inline void HoldSteps(const Workspace& w, const std::string& what, const std::vector<Step>& steps,
                      const fs::path& named)
{
    fs::path scratch = w.root.string() + ".out";
    fs::create_directories(scratch);
    auto canary = Tree(w.canary());
    for (const Step& run : steps) {
        std::vector<std::string> args;
        for (const std::string& a : run.args)
            args.push_back(Fill(a, w));
        std::string command = what + ": setupsim " + args[0];
        auto before = Tree(w.root);
        Outcome r = RunSetupsim(args, scratch);
        EXPECT_EQ(r.exit, run.exit) << command << "\nstderr: " << r.err.substr(0, 2000)
                                    << "stdout: " << r.out.substr(0, 2000);
        EXPECT_TRUE(Tree(w.canary()) == canary) << command << ": the canary outside the device changed";
        EXPECT_TRUE(fs::is_empty(w.temporary())) << command << ": a dry-run copy stayed behind";
        if (run.exit == 2) {
            EXPECT_TRUE(Tree(w.root) == before) << command << ": the workspace changed";
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << command << ": not one line: " << r.err.substr(0, 2000);
            EXPECT_NE(r.err.find(run.says), std::string::npos) << command << ": expected \"" << run.says << "\" in "
                                                                << r.err.substr(0, 2000);
            if (std::find(args.begin(), args.end(), named.string()) != args.end()) {
                EXPECT_NE(r.err.find("\"" + named.string() + "\""), std::string::npos)
                    << command << ": the line does not name " << named << ": " << r.err.substr(0, 2000);
            }
        } else {
            EXPECT_NE(r.out.find(run.says), std::string::npos) << command << ": expected \"" << run.says << "\" in "
                                                                << r.out.substr(0, 4000);
        }
    }
    std::error_code ignored;
    fs::remove_all(w.root, ignored);
    fs::remove_all(scratch, ignored);
}

// Shown in test listings by what it breaks.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return std::to_string(info.index) + "_" + name;
}


}  // namespace badinput
