// main.cpp - setupsim: the setup module on a simulated device, and its move
// lists checked before they ship.
//
//   setupsim install --device DIR --package DIR [options]   run an installation
//   setupsim remove  --device DIR [options]                 ask the module about a removal
//   setupsim check   LIST [options]                         diagnostics for a move list
//   setupsim explain LIST [options]                         what each line does
//   setupsim pack    PACKAGE --output APP.cab [options]     build a CE installation cabinet
//   setupsim unpack  APP.cab --output DIR [options]         a cabinet as an .inf and its files
//   setupsim fleet   --package PKG --devices DIR [options]   a dry run on every device image
//
// check takes a cabinet (APP.cab) or an information file (APP.inf) as well
// as a move list; install and fleet take either as well as a package
// folder, and pack an .inf as well as a folder.
//
// Every command answers bad input with one line on stderr and exit code 2,
// before anything on the device changes; with --json stdout then holds a
// JSON object with "error" and nothing else. The commands are one table
// (main): each declares its own options there, the shared ones through
// AddDevice, AddModuleOptions, AddListOptions and AddJson.
#include "sim/cab/cab_file.h"
#include "sim/cab/cab_package.h"
#include "sim/engine/install.h"
#include "sim/engine/remove.h"
#include "sim/fleet/fleet.h"
#include "sim/fleet/fleet_page.h"
#include "sim/fleet/fleet_reports.h"
#include "sim/inf/inf_check.h"
#include "sim/inf/inf_file.h"
#include "sim/packages/open_package.h"
#include "sim/report/cab_reports.h"
#include "sim/report/inf_reports.h"
#include "sim/report/report.h"
#include "sim/report/sarif.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <unistd.h>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace {

using sim::kExitHost;
using sim::kExitInput;
using sim::kExitOk;
using sim::kExitOther;

// Shared by all commands. json is set twice: once from the raw arguments before parsing, so that a
// usage error can already be answered in JSON, and again by the parser.
struct Common {
    bool json = false;
    sim::ColorChoice color = sim::ColorChoice::Auto;
};

struct ListOptions {
    std::string list;
    bool installDirGiven = false;
    std::string installDir = device::ToUtf8(listcheck::kDefaultInstallDir);
    unsigned codePage = 1252;
    std::string package;
    std::string sarif;  // --sarif FILE: the findings as SARIF 2.1.0 too
    std::string cpu;         // an .inf's processor sections
    std::string sourceRoot;  // where an .inf's sources are read beneath
};

struct FleetCommand {
    sim::fleet::FleetOptions options;
    unsigned jobs = 0;  // 0: one a core
    std::string shard;
    std::string installDir;
    unsigned codePage = 1252;
    std::string junit;
    std::string sarif;
    std::string html;  // --html FILE: the results as one HTML page
};

// Writes a whole document held in memory. The reports that may be as long as a list are streamed
// by the sim::Write...Json functions instead.
void PrintJson(const sim::Json& document)
{
    std::cout << document.dump(2, ' ', false, sim::Json::error_handler_t::replace) << "\n";
}

// The command's exit code once its output is out; a report that could not
// be written (a full disk, a closed pipe) is a failure of the host.
int Delivered(const std::string& command, int code)
{
    // The flush comes before the test, since a full disk or closed pipe may only show once the
    // buffer is pushed out. The stream's failed state also sticks, so a write that failed early in
    // a long report is still noticed here.
    std::cout.flush();
    if (std::cout && std::fflush(stdout) == 0)
        return code;
    // The host failure replaces the command's own code: a check that found no errors but could not
    // print that ends with 3, not 0.
    std::cerr << "setupsim " << command << ": cannot write the " << (command == "check" ? "diagnostics" : "report")
              << " to standard output: " << std::strerror(errno) << "\n";
    return kExitHost;
}

// Answers bad usage and bad input alike: a line on stderr for people, and the JSON object on
// stdout when it was asked for. An empty command stands for a failure before any command was
// recognised, giving "setupsim: ..." in place of "setupsim check: ...".
int InputFailure(const Common& common, const std::string& command, const std::string& message)
{
    std::cerr << "setupsim" << (command.empty() ? "" : " " + command) << ": " << message << "\n";
    if (common.json)
        PrintJson({{"command", command}, {"error", message}, {"exitCode", kExitInput}});
    return kExitInput;
}

// --hooks and --hook-limit, shared by install and fleet.
struct HookOptions {
    std::string choice = "auto";
    double limitSeconds = 1.5;
};

void AddHookOptions(CLI::App& command, HookOptions& options)
{
    command
        .add_option("--hooks", options.choice,
                    "Which code answers the hooks: auto (the package's own setup DLL where it can run here, the host "
                    "module where it cannot), shipped (the package's own, or bad input), host (the host module)")
        ->check(CLI::IsMember({"auto", "shipped", "host"}))
        ->capture_default_str();
    command.add_option("--hook-limit", options.limitSeconds, "Seconds a hook of the package's own setup DLL may run")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
}

// The hook options and --module once parsed, into the request's setup DLL.
void ApplyHookOptions(const HookOptions& hooks, const CLI::App& command, sim::SetupDllOptions& setupDll)
{
    setupDll.choice = *sim::HookChoiceFromName(hooks.choice);
    setupDll.hostModuleGiven = command.get_option("--module")->count() > 0;
    setupDll.hookLimit = std::chrono::milliseconds(static_cast<long long>(hooks.limitSeconds * 1000));
}

// --install-dir and --codepage as given, or nullopt where they were not.
void ApplyDeviceOptions(const CLI::App& command, const std::string& installDir, unsigned codePage,
                        sim::RunRequest& request)
{
    if (command.get_option("--install-dir")->count() > 0) {
        sim::CheckInstallDir(installDir);
        request.installDir = installDir;
    }
    if (command.get_option("--codepage")->count() > 0) {
        sim::CheckCodePage(codePage);
        request.codePage = codePage;
    }
}

// What install's options say before the plan is made of them.
struct InstallCommand {
    sim::RunRequest request;
    std::string installDir = device::ToUtf8(listcheck::kDefaultInstallDir);
    unsigned codePage = sim::kDefaultCodePage;
    bool dryRun = false;
    bool trace = false;
    HookOptions hooks;
    std::string sourceRoot;  // where an .inf's sources are read beneath
};

int RunInstall(const InstallCommand& command, const Common& common)
{
    // The text report shows a window of a long list and --json writes every
    // line again from the package, so either runs in the same memory
    // whatever the list's length; the trace's calls are spooled to an
    // unnamed temporary file as they are made and follow the rest.
    sim::InstallOptions options = sim::PlanInstall(command.request, sim::ReadDeviceProfile(command.request.device));
    options.openPackage = sim::OpenerFor({command.sourceRoot});
    bool trace = command.trace;
    sim::Paint paint = sim::Paint::ForStdout(common.color);
    std::optional<sim::Spool> spool;
    size_t calls = 0;
    if (trace) {
        spool.emplace("the trace");
        options.eachCall = [&](const device::CallRecord& call) {
            calls++;
            spool->Write(common.json ? sim::TraceElement(call, calls == 1) : sim::TraceRow(calls, call, paint));
        };
    }
    sim::InstallOutcome outcome = sim::Install(options);
    int code = sim::VerdictOf(outcome).exitCode;
    if (common.json) {
        std::string failed = sim::WriteInstallJson(std::cout, options, outcome, spool ? &*spool : nullptr, code, kExitHost);
        if (failed.empty())
            return code;
        std::cerr << "setupsim install: " << failed << "\n";
        return kExitHost;
    }
    std::cout << sim::InstallText(options, outcome, paint);
    if (spool) {
        std::cout << sim::TraceHeading(paint);
        spool->CopyTo(std::cout);
    }
    return code;
}

// The exit code follows the module's answer alone: 0 lets the removal go on and gives kExitOk, any
// other answer is a refusal and gives kExitOther. Whether a folder was there to remove does not
// change it.
int RunRemove(const sim::RemoveOptions& options, const Common& common)
{
    sim::RemoveOutcome outcome = sim::Remove(options);
    int code = outcome.answer == 0 ? kExitOk : kExitOther;
    if (common.json)
        PrintJson(sim::RemoveJson(options, outcome, code));
    else
        std::cout << sim::RemoveText(options, outcome, sim::Paint::ForStdout(common.color));
    return code;
}

// How a cabinet is to be opened, for check and explain. Both values are checked before the cabinet
// is read, so a bad one is reported as bad input first.
cab::OpenOptions CabinetOptions(const ListOptions& options)
{
    sim::CheckCodePage(options.codePage);
    cab::OpenOptions open;
    open.codePage = options.codePage;
    // Left unset when the option was not typed, rather than filled with kDefaultInstallDir, so
    // that the default does not displace the folder the cabinet names.
    if (options.installDirGiven) {
        sim::CheckInstallDir(options.installDir);
        open.installDir = device::FromUtf8(options.installDir);
    }
    return open;
}

// The settings for a plain move list, where nothing but the command line can name the installation
// folder, so the default is used as it stands. Throws InputError for a bad code page, folder or
// package, before any output.
listcheck::CheckOptions ListCheckOptions(const ListOptions& options)
{
    sim::CheckCodePage(options.codePage);
    sim::CheckInstallDir(options.installDir);
    listcheck::CheckOptions check;
    check.installDir = device::FromUtf8(options.installDir);
    check.codePage = options.codePage;
    if (!options.package.empty()) {
        // The package is opened only for the names of its files. It needs no list of its own,
        // since the list under test is the LIST argument, and the package is read with the same
        // folder and code page as the check so that names compare alike. Without --package,
        // packageFiles keeps its initial value.
        sim::PackageContext context;
        context.codePage = options.codePage;
        context.installDir = check.installDir;
        context.needsList = false;
        check.packageFiles = sim::InstallFolderNames(*sim::OpenPackage(options.package, context));
    }
    return check;
}

// explain APP.cab (or APP.inf, as the cabinet it makes): the cabinet's own
// move list, with its installation folder and files.
int ExplainCabinet(const ListOptions& options, const cab::Cabinet& cabinet, const Common& common)
{
    listcheck::CheckOptions check;
    check.installDir = cabinet.installDir;
    check.codePage = options.codePage;
    check.packageFiles = cab::InstallFolderNameSet(cabinet);
    std::string member = cab::MoveListMember(cabinet);
    if (member.empty())
        throw sim::InputError("\"" + options.list + "\": the cabinet carries no InWcopy.ini in %CE2%");
    std::string file = options.list + ":" + member;
    std::string bytes = cab::MoveListBytes(cabinet);
    sim::ListRun run = [&](const listcheck::ListVisitor& visitor) {
        return listcheck::CheckListBytes(bytes, check, visitor);
    };
    if (common.json)
        sim::WriteListJson(std::cout, "explain", file, check, run, [](const sim::ListCounts&) { return kExitOk; });
    else
        sim::WriteExplainText(std::cout, file, run, sim::Paint::ForStdout(common.color));
    return kExitOk;
}

int RunCabinetExplain(const ListOptions& options, const Common& common)
{
    return ExplainCabinet(options, cab::LoadCabinet(options.list, CabinetOptions(options)), common);
}

inf::InfCheck CheckedInf(const ListOptions& options)
{
    sim::CheckCodePage(options.codePage);
    if (options.installDirGiven)
        throw sim::InputError("--install-dir: an .inf names its folder in [CEStrings] InstallDir");
    return inf::CheckInf(inf::LoadInf(options.list, options.sourceRoot, {options.cpu, options.codePage}),
                         options.codePage);
}

int RunInfCheck(const ListOptions& options, const Common& common)
{
    inf::InfCheck check = CheckedInf(options);
    int code = check.plan.findings.Errors() ? kExitOther : kExitOk;
    if (!options.sarif.empty())
        sim::WriteSarif(options.sarif, sim::InfSarif(options.list, check));
    if (common.json)
        PrintJson(sim::InfCheckJson(options.list, check, code));
    else
        std::cout << sim::InfCheckText(options.list, check, sim::Paint::ForStdout(common.color));
    return code;
}

int RunInfExplain(const ListOptions& options, const Common& common)
{
    inf::InfCheck check = CheckedInf(options);
    if (!check.cabinet)
        throw sim::InputError(inf::FirstError(options.list, check.plan));
    return ExplainCabinet(options, *check.cabinet, common);
}

int RunCabinetCheck(const ListOptions& options, const Common& common)
{
    cab::Cabinet cabinet = cab::LoadCabinet(options.list, CabinetOptions(options));
    cab::CabCheck check = cab::CheckCabinet(cabinet, options.codePage);
    int code = check.errors ? kExitOther : kExitOk;
    if (!options.sarif.empty()) {
        sim::SarifLog log;
        for (const cab::CabDiagnostic& d : check.diagnostics) {
            bool error = d.severity == listcheck::Severity::Error;
            log.Add(sim::CabinetRule(error), error, d.message, {options.list, 0, 0, d.where});
        }
        sim::WriteSarif(options.sarif, log);
    }
    if (common.json)
        PrintJson(sim::CabCheckJson(options.list, cabinet, check, code));
    else
        std::cout << sim::CabCheckText(options.list, cabinet, check, sim::Paint::ForStdout(common.color));
    return code;
}

// The list's findings as SARIF: each under the rule its line makes it (a
// line's findings come before the line itself).
void WriteListSarif(const ListOptions& options, const sim::ListRun& run)
{
    sim::SarifLog log;
    // Findings wait here until their line is reported, because the rule depends on that line. The
    // vector is emptied at each line, so it holds no more than has come since the one before.
    std::vector<listcheck::Diagnostic> pending;
    auto flush = [&](const listcheck::LineReport* line) {
        for (const listcheck::Diagnostic& d : pending)
            log.Add(sim::RuleOf(d, line && line->number == d.line ? line : nullptr),
                    d.severity == listcheck::Severity::Error, d.message, {options.list, d.line, d.column, ""});
        pending.clear();
    };
    run({[&](const listcheck::Diagnostic& d) { pending.push_back(d); },
         [&](const listcheck::LineReport& line) { flush(&line); }});
    // Files what came after the last line, for which no further line report will call flush.
    // Without it those findings would be missing from the log.
    flush(nullptr);
    sim::WriteSarif(options.sarif, log);
}

// Replaces the file's content, or throws HostFailure, which main turns into exit code 3. The flush
// before the test is needed because a short text may sit in the stream's buffer, and a full disk
// would go unnoticed until then.
void WriteTextFile(const std::string& file, const std::string& text, const std::string& what)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out)
        throw sim::HostFailure("cannot write the " + what + " \"" + file + "\": " + std::strerror(errno));
}

int RunFleet(FleetCommand& command, const Common& common)
{
    sim::fleet::FleetOptions& options = command.options;
    if (!command.shard.empty())
        options.shard = sim::fleet::ParseShard(command.shard);
    options.jobs = command.jobs ? command.jobs : sim::fleet::DefaultJobs();
    // The page's folder is opened before the first device runs: a page that
    // cannot be written is known before the fleet's time is spent.
    std::optional<sim::fleet::PageFile> page;
    if (!command.html.empty())
        page.emplace(command.html);
    options.keepDocuments = common.json || page.has_value();
    bool progress = ::isatty(STDERR_FILENO);
    if (progress)
        options.progress = [](size_t done, size_t total, size_t failing) {
            std::cerr << "\rsetupsim fleet: " << done << "/" << total << " devices, " << failing << " not finished"
                      << std::flush;
        };
    sim::fleet::FleetResult result = sim::fleet::RunFleet(options);
    if (progress)
        std::cerr << "\r\033[K" << std::flush;
    int code = sim::fleet::FleetExitCode(result);
    sim::fleet::FleetHeading heading{options.run.package.string(), options.devices.string(), options.jobs,
                                     options.shard};
    if (!command.junit.empty())
        WriteTextFile(command.junit, sim::fleet::FleetJunit(heading, result), "JUnit report");
    if (page)
        page->Write(sim::fleet::FleetPage(heading, result));
    if (!command.sarif.empty()) {
        sim::WriteSarif(command.sarif, sim::fleet::FleetSarif(result));
    }
    if (common.json)
        sim::fleet::WriteFleetJson(std::cout, heading, result, code);
    else
        std::cout << sim::fleet::FleetText(heading, result, sim::Paint::ForStdout(common.color));
    return code;
}

int RunCheck(const ListOptions& options, bool explain, const Common& common)
{
    // A cabinet is checked whole, an .inf with the cabinet it makes; any
    // other file is a move list.
    if (cab::IsCabinetFile(options.list))
        return explain ? RunCabinetExplain(options, common) : RunCabinetCheck(options, common);
    if (inf::IsInfFile(options.list))
        return explain ? RunInfExplain(options, common) : RunInfCheck(options, common);
    if (!options.cpu.empty() || !options.sourceRoot.empty())
        throw sim::InputError("--cpu and --source-root are for an .inf");
    listcheck::CheckOptions check = ListCheckOptions(options);
    // The list is read from its file line by line, and the output written as
    // it goes: memory stays the same whatever the list's length, but for
    // the names of earlier lines the checker remembers to say which line
    // took a file.
    check.rememberedNames = sim::kRememberedNames;
    sim::CheckReadable(options.list, "move list");
    sim::ListRun run = [&](const listcheck::ListVisitor& visitor) {
        return listcheck::CheckListFile(options.list, check, visitor);
    };
    if (!explain && !options.sarif.empty())
        WriteListSarif(options, run);
    sim::Paint paint = sim::Paint::ForStdout(common.color);
    auto exitCode = [explain](const sim::ListCounts& counts) {
        return !explain && counts.errors ? kExitOther : kExitOk;
    };
    if (common.json)
        return exitCode(sim::WriteListJson(std::cout, explain ? "explain" : "check", options.list, check, run, exitCode));
    if (explain) {
        sim::WriteExplainText(std::cout, options.list, run, paint);
        return kExitOk;
    }
    return exitCode(sim::WriteCheckText(std::cout, options.list, run, paint));
}

// ---- the options several commands share, declared once ----

void AddListOptions(CLI::App& command, ListOptions& options)
{
    command.add_option("LIST", options.list, "The move list (InWcopy.ini) to read, or a cabinet (.cab) or .inf")
        ->required();
    command.add_option("--cpu", options.cpu, "For an .inf: the processor whose sections are read ([CEDevice.CPU]...)");
    command.add_option("--source-root", options.sourceRoot,
                       "For an .inf: the folder its sources are read beneath (default: the .inf's folder)");
    command.add_option("--install-dir", options.installDir, "Installation folder on the device")
        ->capture_default_str()
        ->each([&options](const std::string&) { options.installDirGiven = true; });
    command.add_option("--codepage", options.codePage, "The device's ANSI code page")->capture_default_str();
    command.add_option("--package", options.package, "The package folder: report entries whose files it does not hold");
}

// The device, and the module to play it with: install and remove.
void AddDevice(CLI::App& command, std::filesystem::path& device)
{
    command.add_option("--device", device, "Device folder: files/ (the device's \\) and registry.reg")->required();
}

void AddModuleOptions(CLI::App& command, std::filesystem::path& module, std::filesystem::path& registry,
                      std::string& installDir, const std::string& registryHelp, const std::string& moduleHelp)
{
    command.add_option("--module", module, moduleHelp)->capture_default_str();
    command.add_option("--registry", registry, registryHelp);
    command.add_option("--install-dir", installDir, "Installation folder on the device")->capture_default_str();
}

// instead completes the help sentence with what the command prints otherwise: "report",
// "diagnostics" or "table".
void AddJson(CLI::App& command, Common& common, const std::string& instead)
{
    command.add_flag("--json", common.json, "Print one JSON document instead of the " + instead);
}

// What pack takes of an .inf: its processor and where its sources lie.
struct PackInfOptions {
    std::string cpu;
    std::string sourceRoot;
};

int RunInfPack(const cab::PackCommand& command, const PackInfOptions& extra, CLI::App& c, const Common& common)
{
    const std::pair<const char*, const char*> fromInf[] = {{"--app", "[CEStrings] AppName"},
                                                           {"--provider", "[Version] Provider"},
                                                           {"--setup-dll", "[DefaultInstall] CESetupDLL"},
                                                           {"--arch", "[CEDevice] ProcessorType"},
                                                           {"--install-dir", "[CEStrings] InstallDir"}};
    for (const auto& [option, where] : fromInf)
        if (c.get_option(option)->count())
            throw sim::InputError(std::string(option) + ": an .inf gives it in " + where);
    inf::InfPackCommand pack;
    pack.inf = command.options.package;
    pack.sourceRoot = extra.sourceRoot;
    pack.cpu = extra.cpu;
    pack.output = command.output;
    pack.compression = command.compress == "none" ? cab::Compression::None : cab::Compression::MsZip;
    pack.codePage = command.options.codePage;
    inf::InfPackOutcome outcome = inf::PackInf(pack);
    int code = outcome.pack.check.errors ? kExitOther : kExitOk;
    if (common.json)
        PrintJson(sim::InfPackJson(pack, outcome, code));
    else
        std::cout << sim::InfPackText(pack, outcome, sim::Paint::ForStdout(common.color));
    return code;
}

int RunPack(const cab::PackCommand& command, const PackInfOptions& extra, CLI::App& c, const Common& common)
{
    if (inf::IsInfFile(command.options.package))
        return RunInfPack(command, extra, c, common);
    if (!extra.cpu.empty() || !extra.sourceRoot.empty())
        throw sim::InputError("--cpu and --source-root are for an .inf; a package folder takes --arch");
    for (const char* option : {"--app", "--provider"})
        if (!c.get_option(option)->count())
            throw sim::InputError(std::string(option) + " is required for a package folder (see setupsim pack --help)");
    cab::PackOutcome outcome = cab::Pack(command);
    int code = outcome.check.errors ? kExitOther : kExitOk;
    if (common.json)
        PrintJson(sim::PackJson(command, outcome, code));
    else
        std::cout << sim::PackText(command, outcome, sim::Paint::ForStdout(common.color));
    return code;
}

struct UnpackCommand {
    std::string cabinet;
    std::string output;
    unsigned codePage = 1252;
};

int RunUnpack(const UnpackCommand& command, const Common& common)
{
    if (!cab::IsCabinetFile(command.cabinet))
        throw sim::InputError(sim::Quoted(command.cabinet) + ": not a cabinet (no file that starts as one)");
    inf::UnpackOutcome outcome = inf::UnpackCabinet(command.cabinet, command.output, command.codePage);
    int code = outcome.unpacked.notes.empty() ? kExitOk : kExitOther;
    if (common.json)
        PrintJson(sim::UnpackJson(command.cabinet, outcome, code));
    else
        std::cout << sim::UnpackText(command.cabinet, outcome, sim::Paint::ForStdout(common.color));
    return code;
}

// Looks at the raw arguments, because a parse that fails may stop before it reaches --json, and
// the caller who asked for JSON must get the error in that form too.
bool WantsJson(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

}  // namespace

// One command of setupsim: its name and summary, its own options (the
// shared ones through the helpers above), its footer, and how it runs.
struct Command {
    std::string name;
    std::string summary;
    std::function<void(CLI::App&)> declare;
    std::function<int(CLI::App&)> run;
    // Null until main registers the command with the parser. run and parsed() rely on it, so
    // registration has to come first.
    CLI::App* app = nullptr;
};

int main(int argc, char** argv)
{
    // A reader that went away (a closed pipe) makes a write fail with EPIPE,
    // which the command answers with exit code 3, rather than killing it.
    std::signal(SIGPIPE, SIG_IGN);
    // The reports go through std::cout alone: its own buffer spares every
    // piece of a line a trip through C's stdio (a million-line check writes
    // five million pieces). std::cerr, tied to it, still comes out in order.
    std::ios::sync_with_stdio(false);
    CLI::App app{"setupsim - runs the setup module on a simulated Windows CE device, and checks move lists "
                 "before they ship"};
    app.require_subcommand(1);
    app.fallthrough();  // --color after the command's name too
    app.footer("A device folder holds files/ (the device's \\) and registry.reg. "
               "Run 'setupsim COMMAND --help' for a command's options and exit codes.");
    Common common;
    std::string color = "auto";
    app.add_option("--color", color, "Colour: auto (on a terminal, unless NO_COLOR is set), always, never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();

    InstallCommand install;
    install.request.setupDll.hostModule = ZS_DEFAULT_MODULE;
    HookOptions fleetHooks;
    sim::RemoveOptions remove;
    remove.module = ZS_DEFAULT_MODULE;
    ListOptions check, explain;
    cab::PackCommand pack;
    PackInfOptions packInf;
    UnpackCommand unpack;
    FleetCommand fleet;
    fleet.options.run.setupDll.hostModule = ZS_DEFAULT_MODULE;

    std::vector<Command> commands = {
        {"install", "Install a package on a simulated device and report what the setup module did there",
         [&](CLI::App& c) {
             AddDevice(c, install.request.device);
             c.add_option("--package", install.request.package,
                          "Package folder (the application's files and InWcopy.ini), an installation cabinet (.cab) "
                          "or an .inf")
                 ->required();
             AddModuleOptions(c, install.request.setupDll.hostModule, install.request.registry, install.installDir,
                              "The device's registry file (default: DEVICE/registry.reg); saved back after the run",
                              "The host module, standing in for the package's setup DLL");
             c.add_option("--codepage", install.codePage, "The device's ANSI code page")->capture_default_str();
             c.add_flag("--dry-run", install.dryRun, "Run on a throwaway copy of the device and report what would happen");
             c.add_flag("--trace", install.trace, "List every platform call the module made, in order");
             c.add_option("--source-root", install.sourceRoot,
                          "For an .inf: the folder its sources are read beneath (default: the .inf's folder)");
             AddHookOptions(c, install.hooks);
             AddJson(c, common, "report");
             c.footer("The report shows the first and last 20 lines of a long list and of its changes, and the first 100 "
                      "findings, and its memory does not grow with the list; --trace adds every platform call after "
                      "it, written to a temporary file as they are made. --json keeps every line, call and finding, "
                      "writing the document as it goes: its memory does not grow with the list either.\n"
                      "Exit codes: 0 the device showed \"Setup finished.\"; 1 it showed any other message (or none); 2 "
                      "bad usage or input (the device is left as it was); 3 the host failed after the device began to "
                      "change (a full disk, an I/O error) or the report could not be written: what happened is "
                      "reported, and no file is left torn.");
         },
         [&](CLI::App& c) {
             sim::RunRequest& r = install.request;
             ApplyHookOptions(install.hooks, c, r.setupDll);
             ApplyDeviceOptions(c, install.installDir, install.codePage, r);
             r.workspace = install.dryRun ? sim::Workspace::Copy : sim::Workspace::Device;
             return RunInstall(install, common);
         }},
        {"remove", "Ask the setup module about removing the application, as the installer does (Uninstall_Init)",
         [&](CLI::App& c) {
             AddDevice(c, remove.device);
             AddModuleOptions(c, remove.module, remove.registry, remove.installDir,
                              "The device's registry file (default: DEVICE/registry.reg)", "The setup module to load");
             c.add_flag("--dry-run", remove.dryRun, "Report what the installer would remove, removing nothing");
             AddJson(c, common, "report");
             c.footer("Exit codes: 0 the module allows the removal (the installer removes the installation folder); 1 "
                      "the module refuses it (nothing on the device changes); 2 bad usage or input (the device is left "
                      "as it was); 3 the host failed while removing the folder, or the report could not be written.");
         },
         [&](CLI::App&) { return RunRemove(remove, common); }},
        {"check", "Check a move list: FILE:LINE:COLUMN diagnostics for every way it can fail or surprise on a device",
         [&](CLI::App& c) {
             AddListOptions(c, check);
             c.add_option("--sarif", check.sarif, "Also write the findings to FILE as SARIF 2.1.0, for code-scanning views")
                 ->type_name("FILE");
             AddJson(c, common, "diagnostics");
             c.footer("Lines are numbered as the device reads them: each ends at a CR LF, so a list with LF line ends is "
                      "one long line. Columns count bytes.\n"
                      "A cabinet (APP.cab) is checked whole: its container and control file (CABINET:MEMBER: ENTRY: "
                      "diagnostics), its move list as with --package, and its setup DLL. A cabinet that cannot be read "
                      "is bad input.\n"
                      "An information file (APP.inf) is checked as pack reads it (APP.inf:LINE:COLUMN: diagnostics, its "
                      "columns in characters), then the cabinet it makes is checked as above, each finding at the line "
                      "of the entry that made it and the move list's at its own source file's lines.\n"
                      "Exit codes: 0 no errors (warnings allowed); 1 at least one error; 2 bad usage or input; 3 the "
                      "diagnostics could not be written.");
         },
         [&](CLI::App&) { return RunCheck(check, false, common); }},
        {"explain", "Show what each line of a move list does on the device, and where the pass would stop",
         [&](CLI::App& c) {
             AddListOptions(c, explain);
             AddJson(c, common, "table");
             c.footer("Exit codes: 0 the table was shown; 2 bad usage or input; 3 the table could not be written.");
         },
         [&](CLI::App&) { return RunCheck(explain, true, common); }},
        {"pack", "Build a Windows CE installation cabinet from a package folder or an .inf, then check it",
         [&](CLI::App& c) {
             c.add_option("PACKAGE", pack.options.package,
                          "Package folder (the application's files and InWcopy.ini), or an .inf")
                 ->required();
             c.add_option("--output", pack.output, "The cabinet to write (replaced whole)")->required();
             c.add_option("--app", pack.options.appName, "For a folder: the application's name (1 to 40 characters)");
             c.add_option("--provider", pack.options.provider, "For a folder: the provider's name");
             c.add_option("--cpu", packInf.cpu, "For an .inf: the processor whose sections are read ([CEDevice.CPU]...)");
             c.add_option("--source-root", packInf.sourceRoot,
                          "For an .inf: the folder its sources are read beneath (default: the .inf's folder)");
             c.add_option("--setup-dll", pack.options.setupDll, "The setup DLL for the device, stored as the .999");
             c.add_option("--arch", pack.arch, "The processor: a name or number (" + cab::ArchitectureNames() + ")")
                 ->capture_default_str();
             c.add_option("--install-dir", pack.options.installDir,
                          "The installation folder as the cabinet names it (default: %CE1%\\APP)");
             c.add_option("--compress", pack.compress, "Compression: none or mszip")
                 ->check(CLI::IsMember({"none", "mszip"}))
                 ->capture_default_str();
             c.add_option("--codepage", pack.options.codePage, "The device's ANSI code page for the cabinet's texts")
                 ->capture_default_str();
             AddJson(c, common, "report");
             c.footer("The package's files go to the installation folder, InWcopy.ini to %CE2% (\\Windows), the setup "
                      "DLL to the .999. Members are named STEM.NNN (.000 first, the rest in descending order) and carry "
                      "one fixed date, so the same input gives the same bytes. The cabinet is then checked as setupsim "
                      "check does.\n"
                      "An .inf (the CAB Wizard's information file) gives all of that itself: its files, registry values, "
                      "shortcuts, setup DLL and device range; --cpu NAME reads its sections for one processor "
                      "([DefaultInstall.NAME] and the like). An .inf with errors of its own writes nothing: setupsim "
                      "check APP.inf lists them.\n"
                      "Exit codes: 0 written, no errors; 1 written, the check found errors; 2 bad usage or input "
                      "(nothing written); 3 the report could not be written.");
         },
         [&](CLI::App& c) { return RunPack(pack, packInf, c, common); }},
        {"unpack", "Write a cabinet back as an .inf and its members, which pack makes into the same cabinet again",
         [&](CLI::App& c) {
             c.add_option("CABINET", unpack.cabinet, "The installation cabinet (.cab) to unpack")->required();
             c.add_option("--output", unpack.output, "The folder to write APP.inf and the members into")->required();
             c.add_option("--codepage", unpack.codePage, "The code page the cabinet's texts are in")->capture_default_str();
             AddJson(c, common, "report");
             c.footer("Each member is written under its own name (one that is no plain file name gets one that is), "
                      "and APP.inf names them: setupsim pack DIR/APP.inf --output APP.cab makes the same control file "
                      "and members again, byte for byte for a cabinet pack made. Nothing is written over a file that "
                      "is there already.\n"
                      "Exit codes: 0 written, and the .inf carries all of the cabinet; 1 written, with warnings for what "
                      "an .inf cannot carry; 2 bad usage or input (nothing written); 3 a file or the report could not "
                      "be written.");
         },
         [&](CLI::App&) { return RunUnpack(unpack, common); }},
        {"fleet", "Try one package on every device image in a folder: a dry run each, in parallel, one table",
         [&](CLI::App& c) {
             c.add_option("--package", fleet.options.run.package,
                          "Package folder (the application's files and InWcopy.ini), an installation cabinet (.cab) "
                          "or an .inf")
                 ->required();
             c.add_option("--source-root", fleet.options.infSourceRoot,
                          "For an .inf: the folder its sources are read beneath (default: the .inf's folder)");
             c.add_option("--devices", fleet.options.devices, "Folder whose subfolders are device images")->required();
             c.add_option("--jobs", fleet.jobs, "Devices run at once (default: the number of cores)")
                 ->check(CLI::Range(1u, 1024u));
             c.add_option("--shard", fleet.shard, "K/N: only every Nth image, from the Kth, in name order")
                 ->type_name("K/N");
             c.add_option("--module", fleet.options.run.setupDll.hostModule, "The host module, standing in for the package's setup DLL")
                 ->capture_default_str();
             AddHookOptions(c, fleetHooks);
             c.add_option("--install-dir", fleet.installDir, "Installation folder on every device (over device.json)");
             c.add_option("--codepage", fleet.codePage, "The ANSI code page of every device (over device.json)");
             c.add_option("--junit", fleet.junit, "Also write JUnit XML to FILE: a test case a device")->type_name("FILE");
             c.add_option("--sarif", fleet.sarif,
                          "Also write SARIF 2.1.0 to FILE: the list's findings and the lines where devices stop")
                 ->type_name("FILE");
             c.add_option("--html", fleet.html,
                          "Also write the results to FILE as one HTML page (replaced whole), for people to look at")
                 ->type_name("FILE");
             AddJson(c, common, "table (every device's whole install report under \"install\")");
             c.footer("Each subfolder of DEVICES is a device image: files/ (the device's \\) and registry.reg, as for "
                      "install, and optionally device.json:\n"
                      "  {\"name\": \"Tokyo depot\", \"codepage\": 932, \"installDir\": \"\\\\Program Files\\\\Zentrova\", "
                      "\"processor\": \"strongarm\", \"osVersion\": \"5.00\", \"build\": 1088}\n"
                      "Every member is optional: name defaults to the folder's name, codepage to 1252, installDir to the "
                      "package's own choice; a device without processor, osVersion or build is not held to the "
                      "cabinet's processor, version or build range. Each device gets a dry run on a copy in memory: "
                      "the image is read once and never written. An image that cannot be read is that device's row "
                      "(bad input); the fleet goes on. A progress line goes to stderr when it is a terminal.\n"
                      "--html writes one self-contained page (its style, script and data inside it; it fetches "
                      "nothing): the outcome counts, the failures by cause, the outcomes by code page, processor and "
                      "CE version, the move list with the lines where devices stop, and every device's row, sortable "
                      "and filterable, opening to its install report.\n"
                      "Exit codes: 0 every device showed \"Setup finished.\"; 1 some device did not; 2 bad usage, or "
                      "a package or module that cannot be opened; 3 a report could not be written (for --html, a "
                      "folder that cannot be opened is known before any device runs, and an old page stays as it "
                      "was).");
         },
         [&](CLI::App& c) {
             ApplyHookOptions(fleetHooks, c, fleet.options.run.setupDll);
             ApplyDeviceOptions(c, fleet.installDir, fleet.codePage, fleet.options.run);
             return RunFleet(fleet, common);
         }},
    };
    std::string names;
    for (Command& command : commands) {
        command.app = app.add_subcommand(command.name, command.summary);
        command.declare(*command.app);
        names += (names.empty() ? "" : ", ") + command.name;
    }
    auto parsed = [&]() -> Command* {
        for (Command& command : commands)
            if (command.app->parsed())
                return &command;
        return nullptr;
    };

    common.json = WantsJson(argc, argv);
    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(commands.begin(), commands.end(), [&](const Command& c) { return c.name == argv[1]; }))
        return InputFailure(common, "", "unknown command \"" + std::string(argv[1]) + "\" (commands: " + names +
                                            "; see setupsim --help)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e);
            return kExitOk;
        }
        std::string command = parsed() ? parsed()->name : "";
        return InputFailure(common, command,
                            std::string(e.what()) + " (see setupsim " + (command.empty() ? "" : command + " ") + "--help)");
    }

    common.color = color == "always" ? sim::ColorChoice::Always
                   : color == "never"  ? sim::ColorChoice::Never
                                       : sim::ColorChoice::Auto;
    Command* chosen = parsed();
    std::string command = chosen ? chosen->name : app.get_subcommands().front()->get_name();
    try {
        if (chosen)
            return Delivered(command, chosen->run(*chosen->app));
    } catch (const std::exception& e) {
        // Bad input, a refusal, the host's failure: the verdict says which.
        int code = sim::VerdictOfFailure(e).exitCode;
        std::cerr << "setupsim " << command << ": " << e.what() << "\n";
        if (common.json)
            PrintJson({{"command", command}, {"error", e.what()}, {"exitCode", code}});
        return code;
    }
    return kExitInput;
}
