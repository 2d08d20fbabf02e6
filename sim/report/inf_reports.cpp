// inf_reports.cpp - the .inf's check, pack and unpack reports.
#include "sim/report/inf_reports.h"

#include "sim/report/cab_reports.h"
#include "sim/report/shared.h"

namespace sim {
namespace {

bool IsError(const inf::Finding& f) { return f.severity == listcheck::Severity::Error; }

std::string Place(const std::string& file, const inf::Finding& f)
{
    std::string out = f.file.empty() ? file : f.file;
    if (f.at.line > 0)
        out += ":" + std::to_string(f.at.line) + (f.at.column > 0 ? ":" + std::to_string(f.at.column) : "");
    return out;
}

std::string_view OriginName(inf::Origin origin)
{
    switch (origin) {
    case inf::Origin::Inf: return "inf";
    case inf::Origin::Cabinet: return "cabinet";
    case inf::Origin::MoveList: return "moveList";
    }
    // Reached only by a value outside the cases above, so a new origin would be reported as "inf"
    // until it is given a case.
    return "inf";
}

// One line a finding, in the order All() gives them, in the same form as the cabinet check's
// diagnostics.
std::string FindingsText(const std::string& file, const inf::Findings& findings, const Paint& paint)
{
    std::string out;
    for (const inf::Finding& f : findings.All()) {
        std::string kind = IsError(f) ? paint.Red(paint.Bold("error:")) : paint.Yellow(paint.Bold("warning:"));
        out += paint.Bold(Place(file, f) + ":") + " " + kind + " " + f.message + "\n";
    }
    return out;
}

// The cabinet's check with the .inf's counts, and no diagnostics of its own:
// they are among the .inf's findings.
cab::CabCheck Summary(const inf::InfCheck& check)
{
    // The check must be present: callers test check.check first. Working on a copy leaves the
    // caller's diagnostics and counts as they were.
    cab::CabCheck summary = *check.check;
    summary.diagnostics.clear();
    summary.errors = check.plan.findings.Errors();
    summary.warnings = check.plan.findings.Warnings();
    return summary;
}

}  // namespace

// The one-line form without colour and without a line end, which the caller adds where it needs
// one.
std::string FormatInfFinding(const std::string& file, const inf::Finding& f)
{
    return Place(file, f) + ": " + (IsError(f) ? "error" : "warning") + ": " + f.message;
}

std::string InfCheckText(const std::string& file, const inf::InfCheck& check, const Paint& paint)
{
    std::string out = FindingsText(file, check.plan.findings, paint);
    // Both the cabinet and its check are needed for the full summary. The findings are already in
    // out, and Summary has emptied the diagnostics, so CabCheckText adds only the summary lines,
    // with the .inf's totals in them.
    if (check.cabinet && check.check)
        return out + CabCheckText(file, *check.cabinet, Summary(check), paint);
    const inf::Findings& findings = check.plan.findings;
    out += file + ": " + Plural(findings.Errors(), "error") + ", " + Plural(findings.Warnings(), "warning");
    // Without a cabinet there is no summary to print, only the counts; this remark is added when
    // the .inf's own errors are among them.
    if (findings.InfErrors())
        out += "; the cabinet it makes is checked once the .inf's own errors are mended";
    return out + "\n";
}

Json InfCheckJson(const std::string& file, const inf::InfCheck& check, int exitCode)
{
    Json findings = Json::array();
    for (const inf::Finding& f : check.plan.findings.All())
        findings.push_back({{"file", f.file.empty() ? file : f.file},
                            {"line", f.at.line},
                            {"column", f.at.column},
                            {"severity", IsError(f) ? "error" : "warning"},
                            {"origin", OriginName(f.origin)},
                            {"message", f.message}});
    Json document = {{"command", "check"}, {"file", file}, {"findings", findings}};
    document["cpu"] = check.plan.tag;
    // Only the inner "cabinet" object is taken from the cabinet's document, because its command,
    // file and counts have their own keys here. With no cabinet made the key is absent, not null.
    if (check.cabinet && check.check)
        document["cabinet"] = CabCheckJson(file, *check.cabinet, Summary(check), exitCode)["cabinet"];
    document["errors"] = check.plan.findings.Errors();
    document["warnings"] = check.plan.findings.Warnings();
    document["exitCode"] = exitCode;
    return document;
}

// Turns each finding into one SARIF result at its own file, line and column. The rule depends on
// where the finding comes from: the .inf and the cabinet have one rule for errors and one for
// warnings, while a move list finding gets the rule the list's checker would give it.
SarifLog InfSarif(const std::string& file, const inf::InfCheck& check)
{
    SarifLog log;
    for (const inf::Finding& f : check.plan.findings.All()) {
        bool error = IsError(f);
        SarifLocation where{f.file.empty() ? file : f.file, f.at.line, f.at.column, ""};
        std::string_view rule = f.origin == inf::Origin::Inf ? InfRule(error) : CabinetRule(error);
        if (f.origin == inf::Origin::MoveList) {
            // RuleOf works on a list diagnostic, so the finding is put back into that shape. The
            // line report goes along as a pointer into the finding, or null when the finding
            // carries none.
            listcheck::Diagnostic d{f.at.line, f.at.column, f.severity, f.message};
            rule = RuleOf(d, f.listLine ? &*f.listLine : nullptr);
        }
        log.Add(rule, error, f.message, where);
    }
    return log;
}

// Fills a PackCommand with the three fields PackText reads, the .inf standing as the package, so
// both kinds of pack print alike. If PackText comes to read another option, it must be set here
// and in InfPackJson as well.
std::string InfPackText(const inf::InfPackCommand& command, const inf::InfPackOutcome& outcome, const Paint& paint)
{
    cab::PackCommand shown;
    shown.options.package = command.inf;
    shown.options.compression = command.compression;
    shown.output = command.output;
    return FindingsText(command.inf.string(), outcome.plan.findings, paint) + PackText(shown, outcome.pack, paint);
}

Json InfPackJson(const inf::InfPackCommand& command, const inf::InfPackOutcome& outcome, int exitCode)
{
    cab::PackCommand shown;
    shown.options.package = command.inf;
    shown.options.compression = command.compression;
    shown.output = command.output;
    Json document = PackJson(shown, outcome.pack, exitCode);
    Json findings = Json::array();
    for (const inf::Finding& f : outcome.plan.findings.All())
        findings.push_back({{"line", f.at.line}, {"column", f.at.column}, {"severity", "warning"}, {"message", f.message}});
    Json out = {{"command", "pack"}, {"inf", command.inf.string()}, {"cpu", command.cpu}, {"infFindings", findings}};
    // The pack document's keys follow the .inf's own in their order. "command" is skipped because
    // out already has it; the rest, "package" and "exitCode" among them, are copied as they are.
    for (auto& [key, value] : document.items())
        if (key != "command")
            out[key] = value;
    return out;
}

std::string UnpackText(const std::string& cabinet, const inf::UnpackOutcome& outcome, const Paint& paint)
{
    std::filesystem::path folder = outcome.folder;
    std::string out = paint.Bold("setupsim unpack: " + cabinet + " → " + folder.string()) + "\n";
    // The .inf leads the table, then the unpacked files follow in their own order.
    std::vector<std::pair<std::string, size_t>> rows{{outcome.infName, outcome.unpacked.inf.size()}};
    for (const auto& [name, bytes] : outcome.unpacked.files)
        rows.push_back({name, bytes.size()});
    // The width is measured on the full path, as that is what each row shows; measured on the bare
    // name, the sizes would not line up.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, (folder / row.first).string().size());
    for (const auto& [name, size] : rows)
        out += "  " + Pad((folder / name).string(), width + 2) + Bytes(size) + "\n";
    for (const std::string& note : outcome.unpacked.notes)
        out += paint.Bold(cabinet + ": ") + paint.Yellow(paint.Bold("warning:")) + " " + note + "\n";
    // The closing line promises the same control file and members only when unpacking left no
    // notes; any note weakens it to a cabinet like the first.
    out += "setupsim pack " + (folder / outcome.infName).string() + " makes " +
           (outcome.unpacked.notes.empty() ? "the same control file and members again"
                                           : "a cabinet like it, but for what the warnings name") +
           "\n";
    return out;
}

// Unlike the text table, "files" leaves out the .inf, which appears by name under "inf" without
// its size. The notes are an empty array when there are none.
Json UnpackJson(const std::string& cabinet, const inf::UnpackOutcome& outcome, int exitCode)
{
    Json files = Json::array();
    for (const auto& [name, bytes] : outcome.unpacked.files)
        files.push_back({{"name", name}, {"bytes", bytes.size()}});
    Json notes = Json::array();
    for (const std::string& note : outcome.unpacked.notes)
        notes.push_back(note);
    return {{"command", "unpack"},
            {"cabinet", cabinet},
            {"folder", outcome.folder.string()},
            {"inf", outcome.infName},
            {"files", files},
            {"notes", notes},
            {"exitCode", exitCode}};
}

}  // namespace sim
