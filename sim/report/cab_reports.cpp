// cab_reports.cpp - the cabinet check's and pack's reports.
#include "sim/report/cab_reports.h"

#include "sim/report/shared.h"

#include <algorithm>

namespace sim {
namespace {

// Gathers the compression names in the order the members first use them, each added only if the
// text so far lacks it: members using A, B, A give "A, B". A cabinet with no members gives "".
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

// The minor number is padded to two digits, so 4 and 2 give "4.02" while 4 and 20 give "4.20";
// unpadded, the first would read as "4.2" and be easily taken for the second.
std::string VersionText(uint32_t major, uint32_t minor)
{
    std::string m = std::to_string(minor);
    return std::to_string(major) + "." + (m.size() < 2 ? "0" + m : m);
}

// The device section's bounds in words, "" when the cabinet sets none (0 is
// no bound): a cabinet without them reads as it always has.
std::string DeviceRange(const cab::Control& c)
{
    // A version bound counts as set when either of its halves is nonzero, so 5.00 is a bound
    // though its minor is 0. Only 0.00 means that the cabinet leaves that side open.
    bool min = c.minMajor || c.minMinor, max = c.maxMajor || c.maxMinor;
    std::string out;
    if (min && max)
        out = "Windows CE " + VersionText(c.minMajor, c.minMinor) + " to " + VersionText(c.maxMajor, c.maxMinor);
    else if (min)
        out = "Windows CE " + VersionText(c.minMajor, c.minMinor) + " and later";
    else if (max)
        out = "Windows CE up to " + VersionText(c.maxMajor, c.maxMinor);
    // The build bounds are worded apart from the versions, since a cabinet may set one and not the
    // other. A minimum build of 1000 alone gives "builds 1000 and later", with no Windows CE part
    // before it.
    std::string builds;
    if (c.minBuild && c.maxBuild)
        builds = "builds " + std::to_string(c.minBuild) + " to " + std::to_string(c.maxBuild);
    else if (c.minBuild)
        builds = "builds " + std::to_string(c.minBuild) + " and later";
    else if (c.maxBuild)
        builds = "builds up to " + std::to_string(c.maxBuild);
    if (!builds.empty())
        out += (out.empty() ? "" : ", ") + builds;
    return out;
}

}  // namespace

// Prints the diagnostics first, one a line as "file:where: error: message", then summary lines
// that each begin with the file name. PackText and InfCheckText end with this same text, so a
// change to its layout shows in the reports of three commands' worth of input: a cabinet checked,
// a cabinet packed and an .inf checked.
std::string CabCheckText(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check,
                         const Paint& paint)
{
    std::string out;
    for (const cab::CabDiagnostic& d : check.diagnostics) {
        bool error = d.severity == listcheck::Severity::Error;
        std::string kind = error ? paint.Red(paint.Bold("error:")) : paint.Yellow(paint.Bold("warning:"));
        out += paint.Bold(file + ":" + d.where + ":") + " " + kind + " " + d.message + "\n";
    }
    out += file + ": \"" + device::ToUtf8(cabinet.appName) + "\" by \"" + device::ToUtf8(cabinet.provider) + "\" for " +
           cab::ArchitectureName(cabinet.control.architecture) + ", " + Plural(cabinet.container.members.size(), "member") +
           " (" + CompressionOf(cabinet) + ")\n";
    // The range is built once and tested in the same statement; with no bound set the whole line
    // is left out, not printed with an empty end.
    if (std::string range = DeviceRange(cabinet.control); !range.empty())
        out += file + ": made for " + cab::ArchitectureName(cabinet.control.architecture) + ", " + range + "\n";
    out += file + ": installation folder " + device::ToUtf8(cabinet.installDir) + ": " + cabinet.installDirReason + "\n";
    // The check's text guards the index: it may be filled only when cabinet.setupDll is the place
    // of a real member. The cast would turn a negative index into a huge one, and the lookup would
    // read outside the members.
    if (!check.setupDll.empty())
        out += file + ": setup DLL " + cabinet.container.members[static_cast<size_t>(cabinet.setupDll)].name + ": " +
               check.setupDll + "\n";
    out += file + ": " + Plural(cabinet.files.size(), "file") + ", " + Plural(cabinet.values.size(), "registry value") +
           ", " + Plural(cabinet.links.size(), "shortcut") + "; " + Plural(check.errors, "error") + ", " +
           Plural(check.warnings, "warning");
    // Two things may be absent here, the list's check and the line its pass stops at, so the first
    // is tested before it is looked into.
    if (check.list && check.list->stopLine)
        out += "; the move list's pass stops at line " + std::to_string(*check.list->stopLine);
    return out + "\n";
}

// Builds the document from the same cabinet and check as the text report. The exit code is the
// caller's decision and is only recorded here. InfCheckJson takes the "cabinet" object out of the
// result by that key, so renaming it breaks that report too.
Json CabCheckJson(const std::string& file, const cab::Cabinet& cabinet, const cab::CabCheck& check, int exitCode)
{
    // Json::array() makes an empty list print as []; a plain Json that nothing was pushed to would
    // print as null, and readers would have to handle both. The lists below are started the same
    // way.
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
    // Keys are written in the order given here. "setupDll" stays in the document as null when the
    // check has no text for it, unlike "deviceRange" below, whose key is missing when there is
    // nothing to say.
    Json document = {{"command", "check"},
            {"file", file},
            {"cabinet",
             {{"appName", device::ToUtf8(cabinet.appName)},
              {"provider", device::ToUtf8(cabinet.provider)},
              {"architecture", cabinet.control.architecture},
              {"members", cabinet.container.members.size()},
              {"installDir", device::ToUtf8(cabinet.installDir)},
              {"installDirReason", cabinet.installDirReason},
              {"moveList", check.listMember},
              {"setupDll", check.setupDll.empty() ? Json(nullptr) : Json(check.setupDll)},
              {"files", files},
              {"registryValues", values},
              {"shortcuts", links}}},
            {"diagnostics", diagnostics},
            {"errors", check.errors},
            {"warnings", check.warnings},
            {"exitCode", exitCode}};
    if (std::string range = DeviceRange(cabinet.control); !range.empty())
        document["cabinet"]["deviceRange"] = range;  // only where set: other cabinets read as before
    return document;
}

}  // namespace sim

namespace sim {

// Lists the planned members in a table, then the totals, and ends with the full check of the
// cabinet that was made.
std::string PackText(const cab::PackCommand& command, const cab::PackOutcome& outcome, const Paint& paint)
{
    std::string out = paint.Bold("setupsim pack: " + command.options.package.string() + " → " + command.output.string()) +
                      "\n";
    // The widest name must be known before the first row is written. With names of 8 and 12
    // characters the width is 12, and the rows get 6 and 2 spaces after the name; since no name
    // exceeds the width, the unsigned subtraction cannot wrap.
    size_t width = 0;
    for (const cab::PackMember& m : outcome.plan.members)
        width = std::max(width, m.name.size());
    for (const cab::PackMember& m : outcome.plan.members)
        out += "  " + m.name + std::string(width - m.name.size() + 2, ' ') + m.what + ", " + Plural(m.bytes.size(), "byte") +
               "\n";
    out += "  " + Plural(outcome.plan.members.size(), "member") + ", " +
           std::string(cab::CompressionName(command.options.compression)) + ", " + Plural(outcome.size, "byte") + "\n\n";
    // The check is given the output path, so its diagnostics point at the cabinet written and not
    // at the package it came from.
    return out + CabCheckText(command.output.string(), outcome.cabinet, outcome.check, paint);
}

// The whole check document is nested under "check", with its own "command" and the same exit code
// as the outer one.
Json PackJson(const cab::PackCommand& command, const cab::PackOutcome& outcome, int exitCode)
{
    Json members = Json::array();
    for (const cab::PackMember& m : outcome.plan.members)
        members.push_back({{"name", m.name}, {"what", m.what}, {"bytes", m.bytes.size()}});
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
