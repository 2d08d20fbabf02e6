// host_runner.cpp - plays the installer for scenarios on the host stand-in:
// loads the module, lays each scenario's device down in a fresh folder,
// calls the hook with a window of its own as the parent, and checks what
// followed.
//
//   scenario_runner --module PATH/SETUP.so [--memory] FILE.scn...
//   scenario_runner --device-dll PATH/SETUP.dll [--memory] FILE.scn...
//
// --module takes the host build; --device-dll a device build (Windows CE
// on ARM or x86), run by the project's loader under qemu-user with its
// calls answered by the same stand-in. --memory lays each device down in
// memory instead of a host folder: the same table then holds the door's
// two implementations to one answer.
#include "device_state.h"
#include "scenario.h"

#include "coredll/host/device.h"
#include "sim/engine/hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Plays scenario files one after another against a setup module that is loaded once, printing PASS
// or FAIL for each and a tally at the end. For each file main prepares a root, parses the scenario
// and passes it to Run, which lays the device down, makes the one hook call, and gives what it
// recorded to Check. The device is shared state, so scenarios cannot overlap, and main resets it
// after each. The exit code is 0 when all passed, 1 when a scenario failed, and 2 for bad usage or
// a module that does not load.
std::vector<std::string> Run(const sim::SetupModule& module, const scenario::Scenario& s, const fs::path& root)
{
    scenario::LayDown(s, root.string());
    HWND parent = device::NewWindow();
    scenario::Observed observed;
    // The responder records each box and answers OK, whatever buttons it has. It holds references
    // to locals of this function, so it has to be removed before they go out of scope.
    device::SetMessageResponder([&](const device::MessageBox& box) {
        observed.boxes.push_back({device::ToUtf8(box.text), device::ToUtf8(box.caption), box.type, box.owner == parent});
        return IDOK;
    });
    std::u16string installDir = device::FromUtf8(s.installDir);
    // The parser admits three call names, so the last branch is Install_Exit. The arguments stand
    // for a first call with nothing installed before, and for an installation with no failed
    // items.
    if (s.call == "Install_Init")
        observed.result = module.installInit(parent, TRUE, FALSE, installDir.c_str());
    else if (s.call == "Uninstall_Init")
        observed.result = module.uninstallInit(parent, installDir.c_str());
    else
        observed.result = module.installExit(parent, installDir.c_str(), 0, 0, 0, 0, 0);
    // Counts are taken right after the hook, before Check reads the device. The passes figure is
    // the number of CreateFileW calls, whichever file they named.
    observed.passes = static_cast<int>(device::CallCount(device::Op::CreateFileW));
    observed.copies = static_cast<int>(device::CallCount(device::Op::CopyFileW));
    // A fault still armed must not reach the reads that Check makes.
    device::ClearFaults();
    device::SetMessageResponder(nullptr);
    return scenario::Check(s, observed, scenario::HostDeviceView());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string modulePath;
    bool device = false;
    bool inMemory = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if ((arg == "--module" || arg == "--device-dll") && i + 1 < argc) {
            device = arg == "--device-dll";
            modulePath = argv[++i];
        }
        else if (arg == "--memory")
            inMemory = true;
        else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: scenario_runner --module PATH/SETUP.so [--memory] SCENARIO.scn...\n"
                         "       scenario_runner --device-dll PATH/SETUP.dll [--memory] SCENARIO.scn...\n";
            return 0;
        } else
            files.push_back(arg);
    }
    if (modulePath.empty() || files.empty()) {
        std::cerr << "usage: scenario_runner --module PATH/SETUP.so | --device-dll PATH/SETUP.dll [--memory] "
                     "SCENARIO.scn...\n";
        return 2;
    }
    std::string why;
    std::optional<sim::SetupModule> loaded =
        device ? sim::LoadDeviceSetupModule(modulePath, why) : sim::LoadSetupModule(modulePath, why);
    if (!loaded) {
        std::cerr << "scenario_runner: " << why << "\n";
        return 2;
    }
    const sim::SetupModule& module = *loaded;
    if (device)
        std::cout << "the module: " << modulePath << ", " << module.runsAs << "\n";

    int passed = 0, failed = 0;
    for (const std::string& file : files) {
        std::string name = fs::path(file).stem().string();
        fs::path root = fs::temp_directory_path() / ("scenario-" + std::to_string(getpid()) + "-" + name);
        std::vector<std::string> problems;
        try {
            if (!inMemory) {
                fs::remove_all(root);
                fs::create_directories(root);
            }
            scenario::Scenario s = scenario::ParseFile(file);
            problems = Run(module, s, inMemory ? fs::path() : root);
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
        device::Reset();
        std::error_code ignored;
        if (!inMemory)
            fs::remove_all(root, ignored);
        if (problems.empty()) {
            passed++;
            std::cout << "PASS " << name << "\n";
        } else {
            failed++;
            std::cout << "FAIL " << name << "\n";
            for (const std::string& p : problems)
                std::cout << "  " << p << "\n";
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
