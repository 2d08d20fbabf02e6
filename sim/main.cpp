// main.cpp - setupsim: runs a setup module's installation on a simulated
// device.
//
//   setupsim install --device DIR --package DIR [--module SETUP.so] ...
//
// Exit codes: 0 after "Setup finished.", 1 after any other outcome, 2 for
// usage and input errors (the device is then left as it was).
#include "sim/installer.h"
#include "sim/terminal.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

constexpr int kExitFinished = 0;
constexpr int kExitOther = 1;
constexpr int kExitInput = 2;

int RunInstall(const sim::InstallOptions& options)
{
    sim::InstallOutcome outcome = sim::Install(options, [](const device::MessageBox& box) {
        std::cout << sim::DrawBox(box) << std::flush;
    });
    if (!outcome.ran) {
        std::cout << "Install_Init answered " << outcome.initResult << ": the installation was cancelled.\n";
        return kExitOther;
    }
    std::cout << "Install_Exit answered " << outcome.exitResult << ".\n";
    return outcome.finished ? kExitFinished : kExitOther;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"setupsim - runs a setup module's installation on a simulated device"};
    app.require_subcommand(1);

    sim::InstallOptions install;
    install.module = ZS_DEFAULT_MODULE;
    CLI::App* installCommand = app.add_subcommand("install", "Install a package on a simulated device");
    installCommand->add_option("--device", install.device, "Device folder: \"files\" (the device's \\) and registry.reg")
        ->required();
    installCommand->add_option("--package", install.package, "Package folder: the application's files and InWcopy.ini")
        ->required();
    installCommand->add_option("--module", install.module, "The setup module to load")->capture_default_str();
    installCommand->add_option("--registry", install.registry, "The device's registry file (default DEVICE/registry.reg)");
    installCommand->add_option("--install-dir", install.installDir, "Installation folder on the device")
        ->capture_default_str();
    installCommand->add_option("--codepage", install.codePage, "The device's ANSI code page")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e);
            return 0;
        }
        std::cerr << "setupsim: " << e.what() << "\n";
        return kExitInput;
    }

    try {
        if (installCommand->parsed())
            return RunInstall(install);
    } catch (const sim::InputError& e) {
        std::cerr << "setupsim: " << e.what() << "\n";
        return kExitInput;
    } catch (const std::exception& e) {
        std::cerr << "setupsim: " << e.what() << "\n";
        return kExitInput;
    }
    return kExitInput;
}
