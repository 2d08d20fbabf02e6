// host_fault_test.cpp - setupsim's own work on the host failed in turn:
// every operation through the door to the host that an installation makes
// (placing the package, the dry-run copy, the module's copies and deletes,
// saving the registry file), failed with ENOSPC, EIO and EACCES, once and
// from then on, by a fault door put around the disk.
//
// After each run: the exit code is the one the README gives for what
// happened and comes with a message; exit 2 leaves the device byte for byte
// as it was; no temporary file is left on the device, beside the registry
// file or in the temporary folder; the registry file is whole, the old one or
// the one the run ended with; a dry run never changes the device.
#include "coredll/host/device.h"
#include "coredll/host/faultdoor.h"
#include "sim/engine/install.h"
#include "sim/packages/open_package.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every host folder setupsim opens goes through it. Never destroyed: the
// stand-in's root may hold one of its handles until the process ends.
hostdoor::FaultDoor& Faults()
{
    static hostdoor::FaultDoor* faults = new hostdoor::FaultDoor(hostdoor::Disk());
    return *faults;
}

std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        if (entry.is_regular_file())
            bytes << in.rdbuf();
        tree[entry.path().lexically_relative(root).string()] = entry.is_directory() ? "/" : bytes.str();
    }
    return tree;
}

struct RunResult {
    int exit = -1;
    std::string message;
    device::Registry registryAfter;  // what the stand-in held when the run ended
};

class HostFaults : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        const char* tmpdir = std::getenv("TMPDIR");
        oldTmpdir_ = tmpdir ? tmpdir : "";
        fs::create_directories(base_ / "tmp");
        ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
        options_.device = base_ / "device";
        options_.package = fs::path(ZS_SOURCE_DIR) / "demo/package";
        options_.setupDll.hostModule = ZS_MODULE_PATH;
        options_.openPackage = sim::OpenPackage;
        options_.workspace = GetParam() ? sim::Workspace::Copy : sim::Workspace::Device;
        hostdoor::SetHostFolders(&Faults());
    }
    void TearDown() override
    {
        device::SetRoot("", hostdoor::Beneath());
        hostdoor::SetHostFolders(nullptr);
        Faults().Clear();
        if (oldTmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    }

    RunResult Install(const hostdoor::HostFault* fault)
    {
        fs::remove_all(options_.device);
        fs::copy(fs::path(ZS_SOURCE_DIR) / "demo/device", options_.device, fs::copy_options::recursive);
        Faults().Clear();
        if (fault)
            Faults().Inject(*fault);
        RunResult run;
        try {
            sim::InstallOutcome outcome = sim::Install(options_);
            run.exit = !outcome.hostFailure.empty() ? 3 : outcome.finished ? 0 : 1;
            run.message = !outcome.hostFailure.empty() ? outcome.hostFailure
                          : outcome.boxes.empty()      ? ""
                                                       : device::ToUtf8(outcome.boxes.back().text);
        } catch (const sim::InputError& e) {
            run.exit = 2;
            run.message = e.what();
        }
        run.registryAfter = device::TheRegistry();
        return run;
    }

    // What is wrong after one run, one line each.
    std::vector<std::string> Check(const RunResult& run, const std::map<std::string, std::string>& before,
                                   const device::Registry& oldRegistry)
    {
        std::vector<std::string> problems;
        if (run.exit < 0 || run.exit > 3)
            problems.push_back("exit " + std::to_string(run.exit));
        if (run.message.empty())
            problems.push_back("exit " + std::to_string(run.exit) + " without a message");
        if ((run.exit == 2 || options_.DryRun()) && Tree(options_.device) != before)
            problems.push_back("exit " + std::to_string(run.exit) + " but the device changed");
        for (const auto& entry : fs::recursive_directory_iterator(options_.device))
            if (entry.path().filename().string().rfind(".~", 0) == 0)
                problems.push_back("a temporary file stayed: " + entry.path().string());
        if (!fs::is_empty(base_ / "tmp"))
            problems.push_back("the dry run's copy stayed in the temporary folder");
        try {
            device::Registry saved = device::LoadRegFile(options_.device / "registry.reg");
            if (!(saved == oldRegistry) && !(saved == run.registryAfter))
                problems.push_back("the registry file is neither the old one nor the run's");
        } catch (const std::exception& e) {
            problems.push_back(std::string("the registry file does not read: ") + e.what());
        }
        return problems;
    }

    testsupport::ScratchFolder base_{"host-faults"};
    std::string oldTmpdir_;
    sim::InstallOptions options_;
};

TEST_P(HostFaults, EveryHostOperationFailedKeepsThePromises)
{
    RunResult clean = Install(nullptr);
    ASSERT_EQ(clean.exit, 0) << clean.message;
    unsigned operations = Faults().Count();
    ASSERT_GT(operations, 5u);

    fs::remove_all(options_.device);
    fs::copy(fs::path(ZS_SOURCE_DIR) / "demo/device", options_.device, fs::copy_options::recursive);
    auto before = Tree(options_.device);
    device::Registry oldRegistry = device::LoadRegFile(options_.device / "registry.reg");

    std::map<int, int> exits;
    int runs = 0;
    for (int error : {ENOSPC, EIO, EACCES})
        for (bool sticky : {false, true})
            for (unsigned nth = 1; nth <= operations; nth++) {
                hostdoor::HostFault fault{nth, error, sticky};
                RunResult run = Install(&fault);
                std::string place = Faults().Place();
                runs++;
                exits[run.exit]++;
                std::vector<std::string> problems = Check(run, before, oldRegistry);
                // A host that fails every operation from then on refuses the
                // removals too: the dry run's copy stays, and the next run
                // clears it.
                if (sticky && options_.DryRun()) {
                    std::erase_if(problems, [](const std::string& p) { return p.find("stayed") != std::string::npos; });
                    RunResult next = Install(nullptr);
                    if (!fs::is_empty(base_ / "tmp"))
                        problems.push_back("the next run left the dry run's copy in the temporary folder");
                }
                for (const std::string& problem : problems)
                    ADD_FAILURE() << "operation " << nth << " (" << place << ") failed with " << std::strerror(error)
                                  << (sticky ? " from then on" : " once") << ": " << problem;
            }
    std::cout << "host faults" << (options_.DryRun() ? " (dry run)" : "") << ": " << operations
              << " operations x 3 errors x once/from then on = " << runs << " runs; exits";
    for (const auto& [code, count] : exits)
        std::cout << " " << code << ":" << count;
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Install, HostFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& run) { return run.param ? "DryRun" : "Real"; });

}  // namespace
