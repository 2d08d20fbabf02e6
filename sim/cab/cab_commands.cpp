// cab_commands.cpp - cabinets read for setupsim, and the check's reports.
#include "sim/cab/cab_commands.h"

#include "sim/installer.h"

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace sim {
namespace {

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Only an "s" is ever added, and only the last word of a phrase changes: 1 with "registry value"
// gives "1 registry value", 0 gives "0 registry values". A word with an irregular plural cannot be
// passed here.
std::string Plural(size_t n, const std::string& word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Names the compression methods the members use, in the order in which members first use them,
// joined with ", ". A cabinet without members gives an empty string.
std::string CompressionOf(const cab::Cabinet& cabinet)
{
    std::string out;
    for (const cab::Member& m : cabinet.container.members) {
        std::string name(cab::CompressionName(m.compression));
        if (out.find(name) == std::string::npos)
            out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

}  // namespace

// Tells a cabinet by its first four bytes, not by its extension. The error-code overload makes a
// missing or unreadable path answer false where the other overload would throw.
bool IsCabinetFile(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return false;
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    // A file shorter than four bytes, or one that does not open, leaves gcount below 4, so the
    // signature is compared only when all four bytes came from the file.
    in.read(head, 4);
    return in.gcount() == 4 && cab::LooksLikeCabinet(std::string_view(head, 4));
}

// Reads and parses one cabinet. A failed size query, an oversized file and a malformed cabinet all
// surface as InputError with the quoted path in front, so callers need not know cab::BadCabinet.
cab::Cabinet LoadCabinet(const fs::path& file, const cab::OpenOptions& options)
{
    std::error_code error;
    uintmax_t size = fs::file_size(file, error);
    if (error)
        throw InputError(Quoted(file) + ": cannot read the cabinet: " + error.message());
    // The size is tested before the read, so an oversized file is never pulled into memory. A file
    // exactly at the bound is accepted. The shift by 20 turns bytes into MiB for the message:
    // 67108864 would print as 64.
    if (size > cab::kMaxCabinetBytes)
        throw InputError(Quoted(file) + ": the cabinet is larger than the bound of " +
                         std::to_string(cab::kMaxCabinetBytes >> 20) + " MiB");
    std::string bytes = ReadWholeFile(file, "cabinet");
    try {
        return cab::OpenCabinet(bytes, options);
    } catch (const cab::BadCabinet& e) {
        throw InputError(Quoted(file) + ": " + e.what());
    }
}

// Builds the report as one line per diagnostic, in the order the check gave them, then three
// summary lines. The totals are taken from check.errors and check.warnings, not counted again
// here. PackText appends this same text to its own.
std::string CabCheckText(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check,
                         const Paint& paint)
{
    std::string out;
    for (const cab::CabDiagnostic& d : check.diagnostics) {
        // There are two labels only: a severity other than Error is shown as a warning, here and
        // in CabCheckJson.
        bool error = d.severity == listcheck::Severity::Error;
        std::string kind = error ? paint.Red(paint.Bold("error:")) : paint.Yellow(paint.Bold("warning:"));
        out += paint.Bold(file + ":" + d.where + ":") + " " + kind + " " + d.message + "\n";
    }
    out += file + ": \"" + device::ToUtf8(cabinet.appName) + "\" by \"" + device::ToUtf8(cabinet.provider) + "\" for " +
           cab::ArchitectureName(cabinet.control.architecture) + ", " + Plural(cabinet.container.members.size(), "member") +
           " (" + CompressionOf(cabinet) + ")\n";
    out += file + ": installation folder " + device::ToUtf8(cabinet.installDir) + ": " + cabinet.installDirReason + "\n";
    // This line is left without its newline because the move-list clause may still follow; the
    // return statement ends it.
    out += file + ": " + Plural(cabinet.files.size(), "file") + ", " + Plural(cabinet.values.size(), "registry value") +
           ", " + Plural(cabinet.links.size(), "shortcut") + "; " + Plural(check.errors, "error") + ", " +
           Plural(check.warnings, "warning");
    if (check.list && check.list->stopLine)
        out += "; the move list's pass stops at line " + std::to_string(*check.list->stopLine);
    return out + "\n";
}

// The same facts as CabCheckText in machine form. The exit code is the caller's decision and is
// only recorded here. PackJson nests the whole object under "check".
Json CabCheckJson(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check, int exitCode)
{
    // Started as an array so that a cabinet with no diagnostics yields an empty list and not null;
    // the other lists below follow the same rule.
    Json diagnostics = Json::array();
    for (const cab::CabDiagnostic& d : check.diagnostics)
        diagnostics.push_back({{"where", d.where},
                               {"severity", d.severity == listcheck::Severity::Error ? "error" : "warning"},
                               {"message", d.message}});
    Json files = Json::array();
    for (const cab::PlacedFile& f : cabinet.files)
        files.push_back({{"id", f.id}, {"member", f.member}, {"path", device::ToUtf8(f.path)}, {"flags", f.flags}});
    Json values = Json::array();
    for (const cab::PlacedValue& v : cabinet.values)
        values.push_back({{"key", device::ToUtf8(v.key)}, {"name", device::ToUtf8(v.name)}, {"value", device::ToUtf8(v.shown)}});
    Json links = Json::array();
    for (const cab::PlacedLink& l : cabinet.links)
        links.push_back({{"path", device::ToUtf8(l.path)}, {"target", device::ToUtf8(l.target)}});
    // Two fields differ from the text report: "architecture" is the control data's own value and
    // not its name, and "members" is a count, while the "members" of PackJson is a list.
    return {{"command", "check"},
            {"file", file},
            {"cabinet",
             {{"appName", device::ToUtf8(cabinet.appName)},
              {"provider", device::ToUtf8(cabinet.provider)},
              {"architecture", cabinet.control.architecture},
              {"members", cabinet.container.members.size()},
              {"installDir", device::ToUtf8(cabinet.installDir)},
              {"installDirReason", cabinet.installDirReason},
              {"moveList", check.listMember},
              {"files", files},
              {"registryValues", values},
              {"shortcuts", links}}},
            {"diagnostics", diagnostics},
            {"errors", check.errors},
            {"warnings", check.warnings},
            {"exitCode", exitCode}};
}

}  // namespace sim

namespace sim {

// Plans and builds the cabinet in memory, writes it, then reads it back and checks it. The code
// page and the architecture are validated first, so a bad option fails before any package file is
// planned or any output written.
PackOutcome Pack(PackCommand command)
{
    CheckCodePage(command.options.codePage);
    auto arch = cab::ArchitectureFromName(command.arch);
    if (!arch)
        throw InputError("--arch \"" + command.arch + "\": not an architecture (" + cab::ArchitectureNames() + ")");
    command.options.architecture = *arch;
    // Only the word "none" turns compression off; every other word selects MsZip, so a further
    // method would need its own case here.
    command.options.compression = command.compress == "none" ? cab::Compression::None : cab::Compression::MsZip;
    PackOutcome outcome;
    std::string bytes;
    try {
        // Both steps finish before the output folder is opened, so a package that cannot be packed
        // leaves an existing output file as it was.
        outcome.plan = cab::PlanPack(command.options);
        bytes = cab::BuildCabinet(outcome.plan, command.options.compression);
    } catch (const cab::PackError& e) {
        throw InputError(e.what());
    }
    // Written unnamed beside the output and linked in whole, through the door:
    // no name beside it is predictable, and a link there is never followed.
    fs::path folder = command.output.has_parent_path() ? command.output.parent_path() : fs::path(".");
    hostdoor::Beneath door;
    // The folder is "." when the output is a bare name such as out.cab. Open and WriteWhole share
    // one error number: the write runs only if the open gave 0, and the first failure is the one
    // reported below.
    int error = hostdoor::Beneath::Open(folder, door);
    if (error == 0)
        error = hostdoor::WriteWhole(door.fd(), command.output.filename().string(), 0644, true,
                                     [&](int fd) { return hostdoor::WriteAll(fd, bytes); });
    if (error != 0)
        throw InputError(Quoted(command.output) + ": cannot write the cabinet: " + std::strerror(error));
    outcome.size = bytes.size();
    cab::OpenOptions open;
    open.codePage = command.options.codePage;
    // The check runs on the cabinet as parsed from the file just written, not on the plan, so its
    // report describes what an installer would read. It needs the code page the cabinet was packed
    // with, and CheckCabinet needs outcome.cabinet filled first.
    outcome.cabinet = LoadCabinet(command.output, open);
    outcome.check = cab::CheckCabinet(outcome.cabinet, command.options.codePage);
    return outcome;
}

std::string PackText(const PackCommand& command, const PackOutcome& outcome, const Paint& paint)
{
    std::string out = paint.Bold("setupsim pack: " + command.options.package.string() + " → " + command.output.string()) +
                      "\n";
    // A first pass finds the longest name so that the second can align the descriptions. With
    // names of 12 and 8 bytes, the shorter gets 12 - 8 + 2 = 6 spaces and the longer 2. The
    // unsigned subtraction cannot wrap, because width is the maximum over the same members.
    size_t width = 0;
    for (const cab::PackMember& m : outcome.plan.members)
        width = std::max(width, m.name.size());
    for (const cab::PackMember& m : outcome.plan.members)
        out += "  " + m.name + std::string(width - m.name.size() + 2, ' ') + m.what + ", " + Plural(m.bytes.size(), "byte") +
               "\n";
    out += "  " + Plural(outcome.plan.members.size(), "member") + ", " +
           std::string(cab::CompressionName(command.options.compression)) + ", " + Plural(outcome.size, "byte") + "\n\n";
    return out + CabCheckText(command.output.string(), outcome.cabinet, outcome.check, paint);
}

Json PackJson(const PackCommand& command, const PackOutcome& outcome, int exitCode)
{
    Json members = Json::array();
    for (const cab::PackMember& m : outcome.plan.members)
        members.push_back({{"name", m.name}, {"what", m.what}, {"bytes", m.bytes.size()}});
    // One exit code goes into both the nested check and the outer object, so the two cannot
    // disagree.
    Json check = CabCheckJson(command.output.string(), outcome.cabinet, outcome.check, exitCode);
    return {{"command", "pack"},
            {"package", command.options.package.string()},
            {"output", command.output.string()},
            {"bytes", outcome.size},
            {"compression", cab::CompressionName(command.options.compression)},
            {"members", members},
            {"check", check},
            {"exitCode", exitCode}};
}

}  // namespace sim

#include "sim/cab/cab_install.h"

namespace sim {
namespace {

// The counts stand in the order in which Install_Exit takes them: folders, files, keys, values,
// shortcuts.
std::string FailedCounts(const cab::FailureCounts& f)
{
    return std::to_string(f.dirs) + " folders, " + std::to_string(f.files) + " files, " + std::to_string(f.keys) +
           " keys, " + std::to_string(f.values) + " values, " + std::to_string(f.shortcuts) + " shortcuts";
}

std::string ValueText(const cab::ValueResult& v)
{
    return device::ToUtf8(v.key) + "  \"" + device::ToUtf8(v.name) + "\" = " + device::ToUtf8(v.shown);
}

}  // namespace

// Prepares options for installing a cabinet: loads the device's registry, opens the cabinet
// against it, and stores the parsed cabinet and the folder it resolved to. It replaces
// options.installDir even when the caller gave one.
void AttachCabinet(InstallOptions& options, bool installDirGiven)
{
    CheckCodePage(options.codePage);
    // A given folder is checked before the device is opened. The check is repeated on the resolved
    // folder further down, which may come from the cabinet instead.
    if (installDirGiven)
        CheckInstallDir(options.installDir);
    DeviceFolder dev = OpenDevice(options.device, options.registry);
    device::Registry registry;
    device::Reset();
    device::SetCodePage(options.codePage);  // a REGEDIT4 file is in the device's code page
    // Declared ahead of the try block because LoadRegFile fills in registryFormat while it reads,
    // and SizeOf needs that format afterwards to measure the registry.
    cab::OpenOptions open;
    try {
        registry = device::LoadRegFile(dev.registry, &open.registryFormat);
    } catch (const device::RegFileError& e) {
        throw InputError(e.what());
    }
    open.codePage = options.codePage;
    open.installing = true;
    open.registry = device::SizeOf(registry, open.registryFormat);
    if (installDirGiven)
        open.installDir = device::FromUtf8(options.installDir);
    // The %CE folders are taken from the loaded registry, so this must come after LoadRegFile and
    // before LoadCabinet, which receives them in open.
    open.ceFolders = cab::CeFoldersOf(registry);
    auto cabinet = std::make_shared<cab::Cabinet>(LoadCabinet(options.package, open));
    // Read before the pointer is moved into options below; after the move, cabinet is null.
    options.installDir = device::ToUtf8(cabinet->installDir);
    CheckInstallDir(options.installDir);
    options.cabinet = std::move(cabinet);
    options.bounded = false;
}

// Gives an empty string when there is no cabinet or it was never run, so the result can be
// appended to a report as it is. CabinetInstallJson answers null under the same condition.
std::string CabinetInstallText(const InstallOptions& options, const InstallOutcome& outcome, const Paint& paint)
{
    if (!options.cabinet || !outcome.cabinetRun)
        return "";
    const cab::Cabinet& cabinet = *options.cabinet;
    const cab::CabinetRun& run = *outcome.cabinetRun;
    std::string out = paint.Bold("The cabinet, placed between Install_Init and Install_Exit") + "\n";
    out += "  installation folder " + device::ToUtf8(cabinet.installDir) + ": " + cabinet.installDirReason + "\n";
    // setupDll is an index into the container's members, and a negative value means there is none;
    // the test has to come before the cast to size_t.
    if (cabinet.setupDll >= 0)
        out += "  the module above stands in for the cabinet's " +
               cabinet.container.members[static_cast<size_t>(cabinet.setupDll)].name +
               ", the setup DLL built for the device\n";
    // The arrays are indexed by the folder number itself, from 1 up to and including
    // kCeFolderCount. A folder with an empty source is left out, as there is no registry value to
    // name for it.
    for (int n = 1; n <= cab::kCeFolderCount; n++)
        if (!cabinet.ceFolders.source[static_cast<size_t>(n)].empty())
            out += "  %CE" + std::to_string(n) + "% is " + device::ToUtf8(cabinet.ceFolders.path[static_cast<size_t>(n)]) +
                   " (the device's Shell Folders value \"" + cabinet.ceFolders.source[static_cast<size_t>(n)] + "\")\n";
    // Paths are measured with Width on the UTF-8 text and not by byte count, so that non-ASCII
    // names line up. Widths of 20 and 14 give paddings of 2 and 8 spaces.
    size_t width = 0;
    for (const cab::FileResult& f : run.files)
        width = std::max(width, Width(device::ToUtf8(f.path)));
    for (const cab::FileResult& f : run.files) {
        std::string path = device::ToUtf8(f.path);
        std::string action(cab::FileActionText(f.action));
        // The colour goes on the last column only, after the padding has been worked out from the
        // path, so its escape codes do not shift the alignment.
        if (f.action == cab::FileAction::Failed)
            action = paint.Red(action + ": " + f.why);
        out += "  " + f.member + "  " + path + std::string(width - Width(path) + 2, ' ') + action + "\n";
    }
    for (const cab::ValueResult& v : run.values)
        out += "  value  " + ValueText(v) + "  " + (v.written ? "written" : paint.Yellow("not written: " + v.why)) + "\n";
    for (const cab::LinkResult& l : run.links)
        out += "  shortcut  " + device::ToUtf8(l.path) + " → " + device::ToUtf8(l.target) + "  " +
               (l.made ? "made" : paint.Red("failed")) + "\n";
    out += "  failed: " + FailedCounts(run.failed) + " (Install_Exit received these counts)\n";
    // The lines above still tell what was placed before the installer took it back, so this one
    // has to be read together with them.
    if (run.undone)
        out += paint.Yellow("  Install_Exit answered 1: the installer took back everything the cabinet placed") + "\n";
    return out + "\n";
}

Json CabinetInstallJson(const InstallOptions& options, const InstallOutcome& outcome)
{
    if (!options.cabinet || !outcome.cabinetRun)
        return nullptr;
    const cab::CabinetRun& run = *outcome.cabinetRun;
    Json files = Json::array();
    // "why" is written for every file whatever its action, while the text report shows it only for
    // a failed one.
    for (const cab::FileResult& f : run.files)
        files.push_back({{"member", f.member},
                         {"path", device::ToUtf8(f.path)},
                         {"action", cab::FileActionText(f.action)},
                         {"why", f.why}});
    Json values = Json::array();
    for (const cab::ValueResult& v : run.values)
        values.push_back({{"key", device::ToUtf8(v.key)},
                          {"name", device::ToUtf8(v.name)},
                          {"value", device::ToUtf8(v.shown)},
                          {"written", v.written},
                          {"why", v.why}});
    Json links = Json::array();
    for (const cab::LinkResult& l : run.links)
        links.push_back({{"path", device::ToUtf8(l.path)}, {"target", device::ToUtf8(l.target)}, {"made", l.made}});
    const cab::FailureCounts& f = run.failed;
    return {{"file", options.package.string()},
            {"installDir", device::ToUtf8(options.cabinet->installDir)},
            {"installDirReason", options.cabinet->installDirReason},
            {"files", files},
            {"registryValues", values},
            {"shortcuts", links},
            {"failed", {{"dirs", f.dirs}, {"files", f.files}, {"keys", f.keys}, {"values", f.values}, {"shortcuts", f.shortcuts}}},
            {"undone", run.undone}};
}

}  // namespace sim
