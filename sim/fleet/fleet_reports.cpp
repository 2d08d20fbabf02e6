// fleet_reports.cpp - the fleet's table, its causes, JSON, JUnit and SARIF.
#include "sim/fleet/fleet_reports.h"

#include "sim/report/shared.h"

#include <algorithm>
#include <map>
#include <set>

namespace sim::fleet {
namespace {

// An empty cell of the text table shows as "-", so that a missing value can be told from a column
// gap.
std::string Dash(const std::string& text) { return text.empty() ? "-" : text; }

std::string StopText(const DeviceRow& row)
{
    if (row.stopLine)
        return "line " + std::to_string(row.stopLine) + " " + row.stopEntry;
    return "-";
}

std::string ShardText(const Shard& shard) { return std::to_string(shard.index) + "/" + std::to_string(shard.count); }

}  // namespace

// Groups the devices that did not finish by the exact text of their cause. The result holds
// pointers into result.rows, so those rows must stay in place as long as the causes are used.
std::vector<Cause> Causes(const FleetResult& result)
{
    std::vector<Cause> causes;
    std::map<std::string, size_t> index;
    for (const DeviceRow& row : result.rows) {
        if (row.status == Status::Finished)
            continue;
        // index maps a text to its place in causes, which holds only until the sort below; nothing
        // may look it up after that.
        auto [at, added] = index.emplace(row.cause, causes.size());
        if (added)
            causes.push_back({row.cause, {}});
        causes[at->second].rows.push_back(&row);
    }
    // Largest group first. The stable sort keeps groups of equal size in the order their first
    // devices have in the rows, so the same result gives the same numbering on every call.
    std::stable_sort(causes.begin(), causes.end(),
                     [](const Cause& a, const Cause& b) { return a.rows.size() > b.rows.size(); });
    return causes;
}

// Reads one device's kept document back by its offset and size. Each call reads and parses anew,
// so callers that go through the whole fleet hold one document at a time.
Json DeviceDocument(const FleetResult& result, size_t index)
{
    auto [at, size] = result.documentAt[index];
    // Size 0 marks a device without a document. Returning null here also means result.documents is
    // not touched for it.
    if (!size)
        return nullptr;
    std::string text(size, '\0');
    if (!result.documents->ReadAt(at, text.data(), size))
        throw HostFailure("the devices' documents could not be read back from their temporary file");
    // With exceptions turned off, text that does not parse gives a discarded value instead of a
    // throw. It is not an object, so PageData's is_object check treats it like a missing document.
    return Json::parse(text, nullptr, false);
}

std::string Xml(std::string_view text)
{
    std::string out;
    // The bytes are taken as unsigned so that those of a UTF-8 sequence, 0x80 and up, pass
    // through. As signed chars they would be negative, fall below 0x20 and turn into "?".
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 holds no control characters but tab, CR and LF.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "?";
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

std::string Names(const std::vector<const DeviceRow*>& rows)
{
    std::string out;
    for (const DeviceRow* row : rows)
        out += (out.empty() ? "" : ", ") + row->name;
    return out;
}

}  // namespace

int FleetExitCode(const FleetResult& result)
{
    std::vector<Status> statuses;
    for (const DeviceRow& row : result.rows)
        statuses.push_back(row.status);
    // The qualified name calls the function in sim that takes the statuses, not this one.
    return sim::FleetExitCode(statuses);
}

std::string FleetText(const FleetHeading& heading, const FleetResult& result, const Paint& paint)
{
    std::string out = "setupsim fleet: " + heading.package + " on " + heading.devices + ", " +
                      Plural(result.rows.size(), "device") +
                      (heading.shard.count > 1 ? " (shard " + ShardText(heading.shard) + ")" : "") + "\n" +
                      "  hooks: " + result.hooks + "\n\n";
    const std::vector<std::string> titles = {"DEVICE", "CODE PAGE", "MESSAGE", "EXIT", "STOPPED AT", "CHANGES", "WHY"};
    std::vector<std::vector<std::string>> cells;
    // A refused device or one with bad input shows its status in brackets in the MESSAGE column,
    // in place of a message.
    for (const DeviceRow& row : result.rows)
        cells.push_back({row.name, std::to_string(row.codePage),
                         row.status == Status::Refused || row.status == Status::BadInput ? "(" + std::string(StatusName(row.status)) + ")"
                                                                                          : Dash(row.message),
                         std::to_string(row.exitCode), StopText(row), std::to_string(row.changes), Dash(row.why)});
    // Each column is as wide as its widest cell, title included, so all cells have to be built
    // before the first line is written.
    std::vector<size_t> width(titles.size());
    for (size_t c = 0; c < titles.size(); c++) {
        width[c] = Width(titles[c]);
        for (const auto& line : cells)
            width[c] = std::max(width[c], Width(line[c]));
    }
    auto row = [&](const std::vector<std::string>& line, const DeviceRow* device) {
        std::string text;
        for (size_t c = 0; c < line.size(); c++) {
            // The last column is not padded, as nothing follows it.
            std::string cell = c + 1 == line.size() ? line[c] : Pad(line[c], width[c]) + "  ";
            // Colour goes on after padding, so that the paint's own characters do not count
            // towards the width. The title row passes no device and stays uncoloured here.
            if (device && c == 2)
                cell = device->status == Status::Finished ? paint.Green(cell) : paint.Red(cell);
            text += cell;
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text + "\n";
    };
    out += paint.Bold(row(titles, nullptr));
    for (size_t i = 0; i < cells.size(); i++)
        out += row(cells[i], &result.rows[i]);

    size_t finished = std::count_if(result.rows.begin(), result.rows.end(),
                                    [](const DeviceRow& r) { return r.status == Status::Finished; });
    std::vector<Cause> causes = Causes(result);
    if (!causes.empty()) {
        out += "\n" + paint.Bold("Failures by cause") + "\n";
        for (const Cause& cause : causes)
            out += "  " + paint.Red(Plural(cause.rows.size(), "device") + ": " + cause.text) + "\n    " +
                   Names(cause.rows) + "\n";
    }
    // The set sorts the lines and prints one line where a device of the same name gave the same
    // warning twice.
    std::set<std::string> warned;
    for (const DeviceRow& r : result.rows)
        for (const std::string& w : r.warnings)
            warned.insert(r.name + ": " + w);
    if (!warned.empty()) {
        out += "\n" + paint.Bold("Warnings") + "\n";
        for (const std::string& w : warned)
            out += "  " + paint.Yellow(w) + "\n";
    }
    out += "\n" + std::to_string(finished) + " of " + Plural(result.rows.size(), "device") +
           " showed \"Setup finished.\"\n";
    return out;
}

void WriteFleetJson(std::ostream& stream, const FleetHeading& heading, const FleetResult& result, int exitCode)
{
    JsonWriter out(stream);
    out.OpenObject();
    out.Member("command", "fleet");
    out.Member("package", heading.package);
    out.Member("devices", heading.devices);
    out.Member("jobs", heading.jobs);
    out.Member("shard", ShardText(heading.shard));
    out.Member("hooks", result.hooks);
    out.OpenArray("results");
    for (size_t i = 0; i < result.rows.size(); i++) {
        const DeviceRow& r = result.rows[i];
        // Values a device lacks are written as null, not as "" or 0, so every result has the same
        // members and a reader can tell absent from empty.
        Json fields = {{"folder", r.folder},   {"name", r.name},         {"codePage", r.codePage},
                       {"processor", r.processor.empty() ? Json(nullptr) : Json(r.processor)},
                       {"osVersion", r.osVersion.empty() ? Json(nullptr) : Json(r.osVersion)},
                       {"status", StatusName(r.status)}, {"exitCode", r.exitCode},
                       {"message", r.message.empty() ? Json(nullptr) : Json(r.message)},
                       {"stopLine", r.stopLine ? Json(r.stopLine) : Json(nullptr)},
                       {"stopEntry", r.stopEntry.empty() ? Json(nullptr) : Json(r.stopEntry)},
                       {"why", r.why.empty() ? Json(nullptr) : Json(r.why)},
                       {"changes", r.changes},  {"warnings", r.warnings}};
        // The install member exists only when the fleet kept documents; within such a fleet it is
        // null for a device that has none.
        if (result.documents)
            fields["install"] = DeviceDocument(result, i);
        out.Element(fields);
    }
    out.Close();
    Json causes = Json::array();
    for (const Cause& cause : Causes(result)) {
        Json names = Json::array();
        // The array holds folders, not display names; they match the folder member of the results
        // above.
        for (const DeviceRow* r : cause.rows)
            names.push_back(r->folder);
        causes.push_back({{"devices", cause.rows.size()}, {"cause", cause.text}, {"folders", names}});
    }
    out.Member("causes", causes);
    out.Member("exitCode", exitCode);
    out.Close();
    stream << "\n";
}

std::string FleetJunit(const FleetHeading& heading, const FleetResult& result)
{
    size_t failures = 0, errors = 0;
    // The totals stand in the opening tags, so they are counted before any test case is written.
    // Of ten devices with seven finished, two refused and one crashed, failures is 2 and errors is
    // 1.
    for (const DeviceRow& r : result.rows) {
        if (r.status == Status::BadInput || r.status == Status::Crashed || r.status == Status::HostFailure)
            errors++;
        else if (r.status != Status::Finished)
            failures++;
    }
    std::string suite = "setupsim fleet " + heading.package;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"setupsim fleet\" tests=\"" + std::to_string(result.rows.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\">\n";
    out += "  <testsuite name=\"" + Xml(suite) + "\" tests=\"" + std::to_string(result.rows.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"0\">\n";
    for (const DeviceRow& r : result.rows) {
        out += "    <testcase classname=\"fleet." + Xml(r.folder) + "\" name=\"" + Xml(r.name) + "\"";
        if (r.status == Status::Finished) {
            out += "/>\n";
            continue;
        }
        // The same three statuses as in the count above. The two tests must change together, or
        // the totals would disagree with the elements.
        bool error = r.status == Status::BadInput || r.status == Status::Crashed || r.status == Status::HostFailure;
        // A device that showed no message is reported by its status name, so the message attribute
        // has text either way.
        std::string message = r.message.empty() ? std::string(StatusName(r.status)) : r.message;
        if (r.stopLine)
            message += " (the pass stopped at line " + std::to_string(r.stopLine) + " \"" + r.stopEntry + "\")";
        out += ">\n      <" + std::string(error ? "error" : "failure") + " message=\"" + Xml(message) + "\" type=\"" +
               std::string(StatusName(r.status)) + "\">" + Xml(r.why) + "</" + (error ? "error" : "failure") + ">\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

// Writes two kinds of result: the findings on the list, each once for the whole fleet, and then
// one error for each cause, naming all its devices.
SarifLog FleetSarif(const FleetResult& result, const std::string& list, bool listInCabinet)
{
    SarifLog log;
    auto place = [&](int line, int column) {
        SarifLocation where;
        where.file = list;
        if (listInCabinet)
            where.logical = std::string(kListName) + ":" + std::to_string(line) + ":" + std::to_string(column);
        else
            where.line = line, where.column = column;
        return where;
    };
    // Devices often share a finding, so line, column and message together decide what is a repeat.
    // Rule and severity are not part of the key; the first device's are kept.
    std::set<std::tuple<int, int, std::string>> seen;
    for (const DeviceRow& r : result.rows)
        for (const RowFinding& f : r.findings)
            if (seen.insert({f.line, f.column, f.message}).second)
                log.Add(f.rule, f.error, f.message, place(f.line, f.column));
    for (const Cause& cause : Causes(result)) {
        const DeviceRow& first = *cause.rows.front();
        std::string message = Plural(cause.rows.size(), "device") + " (" + Names(cause.rows) + "): " + cause.text;
        // The first device gives the stop line and the shown message for the whole cause. A row
        // knows no column, so 1 is used.
        if (first.stopLine) {
            log.Add(kRuleDevicesStopHere, true, message + "; the device shows \"" + first.message + "\"", place(first.stopLine, 1));
        } else {
            // Without a stop line there is no position to point at, so the result names the list's
            // file alone.
            SarifLocation where;
            where.file = list;
            log.Add(kRuleDeviceRefused, true, message, where);
        }
    }
    return log;
}

}  // namespace sim::fleet
