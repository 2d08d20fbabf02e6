// cab_fixture.h - what the cabinet tests share: a scratch folder with a
// fresh copy of the demo device, setupsim run as users run it, a small PE
// file with a chosen export table, and a cabinet built from a control file
// and members without going through pack.
#pragma once

#include "sim/cab/container.h"
#include "sim/cab/control.h"
#include "tests/cab/base_control.h"
#include "tests/cab/pe_file.h"
#include "tests/support/scratch.h"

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

using testsupport::Contents;
using testsupport::ReadAll;
using testsupport::Result;
using testsupport::ShellQuote;
using testsupport::WriteAll;

inline std::string Source(const std::string& relative) { return (fs::path(ZS_SOURCE_DIR) / relative).string(); }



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
        device_ = scratch_ / "device";
        fs::copy(Source("demo/device"), device_, fs::copy_options::recursive);
    }
    void TearDown() override { KeepAsSeeds(); }

    // With ZS_CAB_SEED_DIR set, every cabinet a test made is copied there:
    // the fuzz target's seeds are the tests' cabinets.
    void KeepAsSeeds() const
    {
        const char* seeds = std::getenv("ZS_CAB_SEED_DIR");
        if (!seeds)
            return;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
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
        return testsupport::RunProgram(ZS_SETUPSIM_PATH, args, "NO_COLOR=1 " + env, scratch_.path());
    }

    testsupport::ScratchFolder scratch_{"cab-test"};
    fs::path device_;
};

inline bool Contains(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

}  // namespace cabtest
