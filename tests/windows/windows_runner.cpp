// windows_runner.cpp - plays the installer for scenarios on a real Win32
// system (Wine, or Windows itself): lays each scenario's device down on
// drive C: and in the registry, loads SETUP.dll by name, calls the hook
// with a window of its own as the parent, answers its message boxes, and
// checks what followed with the same parser and checks as the host runner.
//
//   windows_scenario_runner [--module SETUP.dll] [--timeout SECONDS] FILE.scn...
//
// Host-only scenarios are passed over. Every scenario runs in this one
// process; each leaves the drive and the registry as it found them.
#include "hook_call.h"
#include "scenario.h"
#include "win32_device.h"

#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: windows_scenario_runner [--module NAME] [--timeout SECONDS] SCENARIO.scn...\n"
    "  Runs each scenario that is not host-only against the module, loaded by name\n"
    "  (default SETUP.dll, found beside this program first), with drive C: as the\n"
    "  device root. A hook that does not return within the timeout (default 30 s)\n"
    "  fails its scenario. Exit status: 0 all passed, 1 some failed, 2 bad usage.\n";

// Scenarios without a code page of their own assume the device's default.
const UINT kDeviceCodePage = 1252;

struct Options {
    std::wstring module = L"SETUP.dll";
    DWORD timeoutMs = 30000;
    std::vector<std::wstring> files;
};

struct Loaded {
    std::string name;
    std::optional<scenario::Scenario> scenario;
    std::string error;
};

struct Module {
    winrun::Hooks hooks;
    std::string error;  // why nothing can run, or empty
};

std::optional<Options> ParseOptions(int argc, wchar_t** argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == L"--module" && i + 1 < argc) {
            options.module = argv[++i];
        } else if (arg == L"--timeout" && i + 1 < argc) {
            wchar_t* end = nullptr;
            unsigned long seconds = wcstoul(argv[++i], &end, 10);
            if (*end != 0 || seconds == 0 || seconds > 3600)
                return std::nullopt;
            options.timeoutMs = static_cast<DWORD>(seconds * 1000);
        } else if (arg.rfind(L"--", 0) == 0) {
            return std::nullopt;
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.files.empty())
        return std::nullopt;
    return options;
}

std::string StemOf(const std::string& path)
{
    size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

Loaded Load(const std::wstring& path)
{
    Loaded loaded;
    std::string utf8Path = winrun::Utf8(path);
    loaded.name = StemOf(utf8Path);
    std::optional<std::string> text = winrun::ReadBytes(path);
    if (!text) {
        loaded.error = utf8Path + ": cannot read the scenario file (error " + std::to_string(GetLastError()) + ")";
        return loaded;
    }
    try {
        loaded.scenario = scenario::Parse(*text, utf8Path);
    } catch (const std::exception& e) {
        loaded.error = e.what();
    }
    return loaded;
}

// GetProcAddress answers a generic function pointer; the hook's own type
// comes from the installer's interface.
template <typename Hook>
Hook Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<Hook>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

Module LoadModule(const std::wstring& name)
{
    Module module;
    HMODULE handle = LoadLibraryW(name.c_str());
    if (!handle) {
        module.error = "cannot load " + winrun::Utf8(name) + " (error " + std::to_string(GetLastError()) + ")";
        return module;
    }
    module.hooks.installInit = Resolve<winrun::InstallInitHook>(handle, "Install_Init");
    module.hooks.installExit = Resolve<winrun::InstallExitHook>(handle, "Install_Exit");
    module.hooks.uninstallInit = Resolve<winrun::UninstallInitHook>(handle, "Uninstall_Init");
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(handle, path, MAX_PATH);
    std::cout << "windows_scenario_runner: " << winrun::Utf8(path) << ", ANSI code page " << GetACP() << "\n";
    if (GetACP() != kDeviceCodePage)
        std::cout << "windows_scenario_runner: the device's ANSI code page is " << kDeviceCodePage
                  << "; move lists with bytes above 0x7F convert differently here\n";
    return module;
}

bool HasHook(const winrun::Hooks& hooks, const std::string& call)
{
    if (call == "Install_Init")
        return hooks.installInit != nullptr;
    if (call == "Uninstall_Init")
        return hooks.uninstallInit != nullptr;
    return hooks.installExit != nullptr;
}

std::vector<std::string> Run(const Module& module, const scenario::Scenario& s, DWORD timeoutMs)
{
    if (!module.error.empty())
        return {module.error};
    if (!HasHook(module.hooks, s.call))
        return {"the module exports no " + s.call};

    std::vector<std::string> problems;
    winrun::DeviceFootprint footprint;
    try {
        footprint.LayDown(s);
        winrun::HookOutcome outcome = winrun::CallHook(module.hooks, s.call, winrun::Wide(s.installDir), timeoutMs);
        if (!outcome.problem.empty())
            problems.push_back(outcome.problem);
        else
            problems = scenario::Check(s, outcome.observed, winrun::Win32DeviceView());
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }
    for (const std::string& p : footprint.CleanUp())
        problems.push_back(p);
    return problems;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    // A failing load must be an answer, not a dialog that waits for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    // Scenario paths are relative to where the runner was started; the
    // module's paths are relative to the current drive, which must be C:.
    std::vector<Loaded> scenarios;
    for (const std::wstring& file : options->files)
        scenarios.push_back(Load(file));
    if (!SetCurrentDirectoryW(L"C:\\")) {
        std::cerr << "windows_scenario_runner: cannot make C:\\ the current folder\n";
        return 2;
    }
    Module module = LoadModule(options->module);

    int passed = 0, failed = 0, passedOver = 0;
    for (const Loaded& loaded : scenarios) {
        std::vector<std::string> problems;
        if (!loaded.scenario) {
            problems.push_back(loaded.error);
        } else if (loaded.scenario->hostOnly) {
            passedOver++;
            std::cout << "SKIP " << loaded.name << " (host-only: " << *loaded.scenario->hostOnly << ")\n";
            continue;
        } else {
            problems = Run(module, *loaded.scenario, options->timeoutMs);
        }
        if (problems.empty()) {
            passed++;
            std::cout << "PASS " << loaded.name << "\n";
        } else {
            failed++;
            std::cout << "FAIL " << loaded.name << "\n";
            for (const std::string& p : problems)
                std::cout << "  " << p << "\n";
        }
        std::cout.flush();
    }
    if (passedOver)
        std::cout << "passed over as host-only: " << passedOver << "\n";
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
