// inf_check.cpp - the cabinet an .inf makes, read and checked in memory,
// its findings laid on the .inf's lines.
//
//   reading    the members as the reader reads a cabinet's (cab::OpenCabinet):
//              what it refuses is an error at the entry it names
//   checking   cab::CheckCabinet, each diagnostic at the entry's line; the
//              move list's at its own line in the list's source file
//   the folder no field of a cabinet names its installation folder: where
//              the reader's choice is not InstallDir, a warning says so
#include "sim/inf/inf_check.h"

#include "coredll/host/device.h"
#include "sim/inf/inf_strings.h"

#include <charconv>

namespace inf {
namespace {

// "%CE1%\Zentrova" on a device with the %CEn% table.
std::u16string DevicePath(const std::string& folder)
{
    size_t cut = std::min(folder.find('\\'), folder.size());
    int n = MacroOf(folder.substr(0, cut));
    std::u16string rest = device::FromUtf8(folder.substr(cut));
    return n >= 1 ? cab::DefaultCeFolders().path[static_cast<size_t>(n)] + rest : device::FromUtf8(folder);
}

// "ZENTROVA.003:4:2" -> 4, 2 for the list's member.
bool ListPlace(const std::string& where, const std::string& member, Location& at)
{
    if (member.empty() || where.rfind(member + ":", 0) != 0)
        return false;
    std::string_view rest = std::string_view(where).substr(member.size() + 1);
    size_t colon = rest.find(':');
    auto line = std::from_chars(rest.data(), rest.data() + std::min(colon, rest.size()), at.line);
    auto column = std::from_chars(rest.data() + colon + 1, rest.data() + rest.size(), at.column);
    return colon != std::string_view::npos && line.ec == std::errc() && column.ec == std::errc();
}

void AddCabinetFinding(InfPlan& plan, const std::string& where, listcheck::Severity severity, const std::string& message)
{
    Finding finding;
    finding.at = OriginOf(plan, where);
    finding.severity = severity;
    finding.message = message + " (in the cabinet: " + where + ")";
    finding.origin = Origin::Cabinet;
    plan.findings.Add(std::move(finding));
}

void AddListFindings(InfCheck& out)
{
    const cab::CabCheck& check = *out.check;
    std::string source = out.plan.memberSources[check.listMember];
    for (const cab::CabDiagnostic& d : check.diagnostics) {
        Location at;
        if (!ListPlace(d.where, check.listMember, at)) {
            AddCabinetFinding(out.plan, d.where, d.severity, d.message);
            continue;
        }
        Finding finding;
        finding.at = at;
        finding.severity = d.severity;
        finding.message = d.message;
        finding.origin = Origin::MoveList;
        finding.file = source;
        if (check.list && at.line >= 1 && static_cast<size_t>(at.line) <= check.list->lines.size())
            finding.listLine = check.list->lines[static_cast<size_t>(at.line) - 1];
        out.plan.findings.Add(std::move(finding));
    }
}

}  // namespace

Location OriginOf(const InfPlan& plan, const std::string& where)
{
    auto exact = plan.origins.find(where);
    if (exact != plan.origins.end())
        return exact->second;
    // A name the plan has no entry for: the control file's, else nothing.
    for (auto it = plan.origins.begin(); it != plan.origins.end(); ++it)
        if (where.rfind(it->first + ":", 0) == 0 && it->first.find(':') == std::string::npos)
            return it->second;
    return {};
}

InfCheck CheckInf(InfPlan plan, unsigned codePage)
{
    InfCheck out;
    out.plan = std::move(plan);
    if (out.plan.Buildable()) {
        cab::OpenOptions open;
        open.codePage = codePage;
        try {
            out.cabinet = cab::OpenCabinet(InMemory(out.plan.pack), open);
        } catch (const cab::BadCabinet& e) {
            std::string message = e.what();
            std::string where = e.where();
            AddCabinetFinding(out.plan, where, listcheck::Severity::Error,
                              message.substr(where.empty() ? 0 : where.size() + 2) +
                                  ": the cabinet made from the .inf cannot be read");
        }
    }
    if (out.cabinet) {
        out.check = cab::CheckCabinet(*out.cabinet, codePage);
        AddListFindings(out);
        if (!out.plan.installDir.empty() &&
            !device::names::Same(DevicePath(out.plan.installDir), out.cabinet->installDir)) {
            out.plan.findings.Warning(out.plan.installDirAt, "InstallDir is " + out.plan.installDir + ", but no field of a cabinet names "
                                          "its installation folder: the device's installer is left to choose, and "
                                          "setupsim installs in " + device::ToUtf8(out.cabinet->installDir) + " (" +
                                          out.cabinet->installDirReason + "); put most of the files in %InstallDir%");
        }
    }
    out.plan.findings.Sort();
    return out;
}

}  // namespace inf
