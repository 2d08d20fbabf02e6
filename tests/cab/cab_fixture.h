// cab_fixture.h - what the cabinet tests share: a scratch folder with a
// fresh copy of the demo device, setupsim run as users run it, a small PE
// file with a chosen export table, and a cabinet built from a control file
// and members without going through pack.
#pragma once

#include "sim/cab/container.h"
#include "sim/cab/control.h"
#include "tests/cab/pe_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cabtest {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const fs::path& file, std::string_view bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file under a folder with its bytes: what "unchanged" means.
inline std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? ReadAll(entry.path()) : "<dir>";
    return files;
}

inline std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string Source(const std::string& relative) { return (fs::path(ZS_SOURCE_DIR) / relative).string(); }

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// A control file for app "Zentrova": %CE1%\Zentrova (dir 1) and %CE2% (dir
// 2); files are added by the test.
inline cab::Control BaseControl()
{
    cab::Control c;
    c.architecture = 386;
    c.appName = "Zentrova";
    c.provider = "QUORM";
    c.strings = {{1, "%CE1%"}, {2, "Zentrova"}, {3, "%CE2%"}};
    c.dirs = {{1, {1, 2}}, {2, {3}}};
    return c;
}

inline uint16_t AddString(cab::Control& c, const std::string& text)
{
    c.strings.push_back({static_cast<uint16_t>(c.strings.size() + 1), text});
    return c.strings.back().id;
}

struct Payload {
    uint16_t dir;
    std::string name;
    std::string bytes;
    uint32_t flags = cab::kFileIgnoreDate;
};

// A cabinet: the control file, the setup DLL (unless empty) and the payload,
// in the order pack writes them.
inline std::string BuildCabinet(cab::Control control, const std::vector<Payload>& payload,
                                const std::string& setupDll = DevicePe(),
                                const std::vector<std::pair<std::string, std::string>>& extra = {})
{
    for (size_t i = 0; i < payload.size(); i++) {
        uint16_t id = static_cast<uint16_t>(i + 1);
        control.files.push_back({id, payload[i].dir, id, payload[i].flags, payload[i].name});
    }
    std::vector<std::pair<std::string, std::string>> members{{"ZENTROVA.000", cab::WriteControl(control)}};
    if (!setupDll.empty())
        members.push_back({"ZENTROVA.999", setupDll});
    for (size_t i = payload.size(); i > 0; i--)
        members.push_back({"ZENTROVA.00" + std::to_string(i), payload[i - 1].bytes});
    for (const auto& m : extra)
        members.push_back(m);
    std::vector<cab::MemberToWrite> write;
    for (const auto& [name, bytes] : members)
        write.push_back({name, bytes});
    return cab::WriteContainer(write, cab::Compression::MsZip);
}

// The demo's move list, as a payload for \Windows.
inline Payload DemoList() { return {2, "InWcopy.ini", ReadAll(Source("demo/package/InWcopy.ini"))}; }

class CabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "cab-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        device_ = scratch_ / "device";
        fs::copy(Source("demo/device"), device_, fs::copy_options::recursive);
    }
    void TearDown() override
    {
        KeepAsSeeds();
        fs::remove_all(scratch_);
    }

    // With ZS_CAB_SEED_DIR set, every cabinet a test made is copied there:
    // the fuzz target's seeds are the tests' cabinets.
    void KeepAsSeeds() const
    {
        const char* seeds = std::getenv("ZS_CAB_SEED_DIR");
        if (!seeds)
            return;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        for (const auto& entry : fs::directory_iterator(scratch_))
            if (entry.path().extension() == ".cab")
                fs::copy_file(entry.path(),
                              fs::path(seeds) / (std::string(test->name()) + "-" + entry.path().filename().string()),
                              fs::copy_options::overwrite_existing);
    }

    std::string Device() const { return device_.string(); }
    std::string Scratch(const std::string& name) const { return (scratch_ / name).string(); }
    std::string Put(const std::string& name, std::string_view bytes) const
    {
        WriteAll(scratch_ / name, bytes);
        return Scratch(name);
    }

    Result Run(const std::vector<std::string>& args, const std::string& env = "") const
    {
        std::string command = "env NO_COLOR=1 " + env + " " + ShellQuote(ZS_SETUPSIM_PATH);
        for (const std::string& arg : args)
            command += " " + ShellQuote(arg);
        command += " >" + ShellQuote((scratch_ / "out").string()) + " 2>" + ShellQuote((scratch_ / "err").string()) +
                   " </dev/null";
        int status = std::system(command.c_str());
        Result result;
        result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadAll(scratch_ / "out");
        result.err = ReadAll(scratch_ / "err");
        return result;
    }

    fs::path scratch_;
    fs::path device_;
};

inline bool Contains(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

}  // namespace cabtest
