// fleet_page.cpp - the fleet's page: one HTML file that holds its style,
// its script and its data, and fetches nothing.
//
//   escaping     Html for text and attributes; ScriptData for the JSON inside
//                a <script> element (no '<', '>' or '&' left in it, so that
//                no text can close the element or open a comment)
//   the summary  written here as HTML, readable without the script: the
//                counts, the causes, the matrix, the move list. Its links
//                are fragments (#status=S, #cause=K, #cell=K, #line=N,
//                #device=N) that the script takes as the table's filter or
//                the report to open
//   the data     each device's row, with every text kept once in a table,
//                and its install report cut to a window as the text report
//                cuts a long list, each distinct report kept once: the page
//                grows with the devices by little more than their names
//   the file     written unnamed beside FILE and linked in whole
//
// The style sheet and the script are sim/fleet/page/ compiled in
// (cmake/embed_page.cmake), allowed by their hashes and nothing else.
#include "sim/fleet/fleet_page.h"

#include "coredll/host/hostdoor.h"
#include "sim/fleet/fleet_page_assets.h"
#include "sim/fleet/fleet_rows.h"
#include "sim/report/shared.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

namespace sim::fleet {
namespace {

// A long array in a report keeps its first and last this many elements, as
// the text report keeps a long list's lines.
constexpr size_t kWindow = 20;
// A cause or a warning names this many devices, then "and N more".
constexpr size_t kNamesShown = 20;
// A move list this long is shown whole; a longer one by its first and last
// lines and the lines around each line where devices stop.
constexpr size_t kWholeList = 60;
constexpr size_t kAroundStop = 2;

constexpr size_t kStatuses = static_cast<size_t>(Status::Crashed) + 1;
constexpr size_t kNone = static_cast<size_t>(-1);

// Text for HTML, in an element or a quoted attribute alike.
std::string Html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// JSON for a <script> element. '<', '>' and '&' stand only inside strings,
// where \u escapes mean the same: with none left, no "</script>" or "<!--"
// in a device's text can end the element or change how it is read. U+2028
// and U+2029 likewise, which older script parsers take for line ends.
std::string ScriptData(const Json& data)
{
    std::string json = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (size_t i = 0; i < json.size(); i++) {
        char c = json[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::string Count(size_t n) { return Grouped(static_cast<long long>(n)); }
std::string Devices(size_t n) { return Count(n) + (n == 1 ? " device" : " devices"); }
std::string StatusText(Status status) { return Replaced(std::string(StatusName(status)), "-", " "); }
std::string Given(const std::string& text) { return text.empty() ? "not given" : text; }

const Json& Null()
{
    static const Json none;
    return none;
}
// A member of a document's object, null where there is none.
const Json& Member(const Json& object, const char* key)
{
    if (!object.is_object())
        return Null();
    auto at = object.find(key);
    return at == object.end() ? Null() : *at;
}
int Number(const Json& object, const char* key)
{
    const Json& value = Member(object, key);
    return value.is_number_integer() ? value.get<int>() : 0;
}

// ---- what the summary groups: causes, cells of the matrix, stop lines ----

// One cell row of the matrix: the devices of one code page, processor and
// CE version, counted by status.
struct Cell {
    unsigned codePage = 0;
    std::string processor, osVersion;
    std::array<size_t, kStatuses> counts{};
    size_t devices = 0;
};

struct Groups {
    std::array<size_t, kStatuses> counts{};
    std::vector<Cause> causes;
    std::vector<size_t> causeOf;  // a row's cause, kNone when it finished
    std::vector<Cell> cells;
    std::vector<size_t> cellOf;
    std::map<int, size_t> stops;  // a line where pass 1 stopped, and on how many devices
};

Groups Group(const FleetResult& result)
{
    Groups groups;
    const std::vector<DeviceRow>& rows = result.rows;
    groups.causes = Causes(result);
    groups.causeOf.assign(rows.size(), kNone);
    for (size_t c = 0; c < groups.causes.size(); c++)
        for (const DeviceRow* row : groups.causes[c].rows)
            groups.causeOf[static_cast<size_t>(row - rows.data())] = c;
    using Key = std::tuple<unsigned, std::string, std::string>;
    std::map<Key, std::vector<size_t>> byKey;
    for (size_t i = 0; i < rows.size(); i++) {
        groups.counts[static_cast<size_t>(rows[i].status)]++;
        byKey[{rows[i].codePage, rows[i].processor, rows[i].osVersion}].push_back(i);
        if (rows[i].stopLine)
            groups.stops[rows[i].stopLine]++;
    }
    groups.cellOf.assign(rows.size(), 0);
    for (const auto& [key, members] : byKey) {
        Cell cell;
        std::tie(cell.codePage, cell.processor, cell.osVersion) = key;
        for (size_t i : members) {
            cell.counts[static_cast<size_t>(rows[i].status)]++;
            groups.cellOf[i] = groups.cells.size();
        }
        cell.devices = members.size();
        groups.cells.push_back(std::move(cell));
    }
    return groups;
}

// ---- the summary, as HTML ----

std::string DeviceLink(const FleetResult& result, const DeviceRow* row)
{
    return "<a href=\"#device=" + std::to_string(row - result.rows.data()) + "\">" + Html(row->name) + "</a>";
}

// The first kNamesShown devices, each a link to its report; the rest a
// link to the table filtered to them (more), or a count where none is.
std::string NameList(const FleetResult& result, const std::vector<const DeviceRow*>& rows, const std::string& more)
{
    std::string out = "<ul class=\"names\">";
    for (size_t i = 0; i < rows.size() && i < kNamesShown; i++)
        out += "<li>" + DeviceLink(result, rows[i]) + "</li>";
    if (rows.size() > kNamesShown) {
        std::string rest = "and " + Count(rows.size() - kNamesShown) + " more";
        out += "<li class=\"more\">" + (more.empty() ? rest : "<a href=\"" + more + "\">" + rest + "</a>") + "</li>";
    }
    return out + "</ul>";
}

std::string CountsSection(const FleetResult& result, const Groups& groups)
{
    // The five every fleet is read for, and any other status it has.
    auto always = [](Status s) {
        return s == Status::Finished || s == Status::Failed || s == Status::Refused || s == Status::BadInput ||
               s == Status::Crashed;
    };
    std::string out = "<section id=\"counts\" aria-label=\"Outcomes\">\n<div class=\"tiles\">";
    for (size_t s = 0; s < kStatuses; s++) {
        Status status = static_cast<Status>(s);
        if (!always(status) && groups.counts[s] == 0)
            continue;
        std::string name(StatusName(status));
        out += "<a class=\"tile s-" + name + (groups.counts[s] ? "" : " zero") + "\" href=\"#status=" + name +
               "\" data-status=\"" + name + "\" data-count=\"" + std::to_string(groups.counts[s]) + "\"><b>" +
               Count(groups.counts[s]) + "</b> " + StatusText(status) + "</a>";
    }
    out += "</div>\n<p class=\"verdict\">" + Count(groups.counts[0]) + " of " + Devices(result.rows.size()) +
           " showed \u201cSetup finished.\u201d</p>\n</section>\n";
    return out;
}

std::string CausesSection(const FleetResult& result, const Groups& groups)
{
    std::string out = "<section id=\"causes\">\n<h2>Failures by cause</h2>\n";
    if (groups.causes.empty())
        return out + "<p>Every device showed \u201cSetup finished.\u201d</p>\n</section>\n";
    out += "<ol class=\"causes\">\n";
    for (size_t c = 0; c < groups.causes.size(); c++) {
        const Cause& cause = groups.causes[c];
        std::string link = "#cause=" + std::to_string(c);
        out += "<li class=\"cause s-" + std::string(StatusName(cause.rows.front()->status)) + "\" data-cause=\"" +
               std::to_string(c) + "\" data-devices=\"" + std::to_string(cause.rows.size()) + "\"><a class=\"n\" href=\"" +
               link + "\">" + Devices(cause.rows.size()) + "</a> <span class=\"text\">" + Html(cause.text) + "</span>" +
               NameList(result, cause.rows, link) + "</li>\n";
    }
    return out + "</ol>\n</section>\n";
}

// The share of a row's devices in one cell, as one of four shades.
std::string Shade(size_t count, size_t devices)
{
    size_t quarter = devices ? 4 * count / devices : 0;
    return " h" + std::to_string(std::min<size_t>(quarter, 3) + 1);
}

std::string MatrixSection(const Groups& groups)
{
    std::vector<size_t> shown;  // the statuses some device has
    for (size_t s = 0; s < kStatuses; s++)
        if (groups.counts[s])
            shown.push_back(s);
    std::string out = "<section id=\"matrix\">\n<h2>Outcomes by code page, processor and CE version</h2>\n"
                      "<table class=\"matrix\"><thead><tr><th>Code page</th><th>Processor</th><th>CE version</th>"
                      "<th>Devices</th>";
    for (size_t s : shown)
        out += "<th class=\"s-" + std::string(StatusName(static_cast<Status>(s))) + "\">" +
               StatusText(static_cast<Status>(s)) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (size_t k = 0; k < groups.cells.size(); k++) {
        const Cell& cell = groups.cells[k];
        std::string link = "#cell=" + std::to_string(k);
        out += "<tr data-cell=\"" + std::to_string(k) + "\" data-codepage=\"" + std::to_string(cell.codePage) +
               "\" data-processor=\"" + Html(cell.processor) + "\" data-osversion=\"" + Html(cell.osVersion) + "\"><td>" +
               std::to_string(cell.codePage) + "</td><td" + (cell.processor.empty() ? " class=\"unknown\"" : "") + ">" +
               Html(Given(cell.processor)) + "</td><td" + (cell.osVersion.empty() ? " class=\"unknown\"" : "") + ">" +
               Html(Given(cell.osVersion)) + "</td><td class=\"all\"><a href=\"" + link + "\">" + Count(cell.devices) +
               "</a></td>";
        for (size_t s : shown) {
            std::string name(StatusName(static_cast<Status>(s)));
            size_t n = cell.counts[s];
            out += "<td data-status=\"" + name + "\" data-count=\"" + std::to_string(n) + "\"";
            if (n == 0)
                out += " class=\"zero\">\u00b7</td>";
            else
                out += " class=\"s-" + name + Shade(n, cell.devices) + "\"><a href=\"" + link + "&amp;status=" + name +
                       "\">" + Count(n) + "</a></td>";
        }
        out += "</tr>\n";
    }
    return out + "</tbody></table>\n</section>\n";
}

// The move list as one device read it: its lines, by number.
struct ListLineText {
    std::string entry, action, source, target;
};
struct ReadList {
    std::string reader;     // the device whose run read it
    unsigned codePage = 0;  // in that device's code page
    std::map<int, ListLineText> lines;
    int count = 0;
};

ReadList ListOf(const Json& document, const DeviceRow& row)
{
    ReadList list;
    list.reader = row.name;
    list.codePage = row.codePage;
    auto text = [](const Json& line, const char* key) {
        const Json& value = Member(line, key);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    for (const Json& line : Member(document, "list")) {
        int number = Number(line, "line");
        list.lines[number] = {text(line, "text"), text(line, "action"), text(line, "source"), text(line, "target")};
        list.count = std::max(list.count, number);
    }
    return list;
}

// The lines the section shows: all of a short list; of a long one the
// first and last kWindow and those around a line where devices stop.
std::vector<int> ShownLines(const ReadList& list, const Groups& groups)
{
    int last = list.count;
    for (const auto& [line, count] : groups.stops)
        last = std::max(last, line);
    std::vector<int> shown;
    if (static_cast<size_t>(last) <= kWholeList) {
        for (int line = 1; line <= last; line++)
            shown.push_back(line);
        return shown;
    }
    std::vector<bool> keep(static_cast<size_t>(last) + 1, false);
    for (int line = 1; line <= last; line++)
        keep[static_cast<size_t>(line)] = static_cast<size_t>(line) <= kWindow || static_cast<size_t>(last - line) < kWindow;
    for (const auto& [line, count] : groups.stops)
        for (int near = line - static_cast<int>(kAroundStop); near <= line + static_cast<int>(kAroundStop); near++)
            if (near >= 1 && near <= last)
                keep[static_cast<size_t>(near)] = true;
    for (int line = 1; line <= last; line++)
        if (keep[static_cast<size_t>(line)])
            shown.push_back(line);
    return shown;
}

std::string MoveListSection(const Groups& groups, const ReadList& list)
{
    std::string out = "<section id=\"movelist\">\n<h2>The move list</h2>\n";
    if (list.count == 0 && groups.stops.empty())
        return out + "<p>No device read the move list.</p>\n</section>\n";
    size_t stopping = 0;
    for (const auto& [line, count] : groups.stops)
        stopping += count;
    out += "<p>" + Count(static_cast<size_t>(list.count)) + (list.count == 1 ? " line" : " lines") +
           (list.count ? ", as " + Html(list.reader) + " read it (code page " + std::to_string(list.codePage) + ")" : "") +
           ". Pass 1 stops on " + Devices(stopping) + ", at " + Count(groups.stops.size()) +
           (groups.stops.size() == 1 ? " line" : " lines") + ".</p>\n";
    // The causes that stop at each line, largest first as they come.
    std::map<int, std::vector<size_t>> causesAt;
    for (size_t c = 0; c < groups.causes.size(); c++)
        if (int line = groups.causes[c].rows.front()->stopLine)
            causesAt[line].push_back(c);
    out += "<table class=\"movelist\"><thead><tr><th>Line</th><th>Entry</th><th>What it does</th>"
           "<th>Devices that stop here</th></tr></thead>\n<tbody>\n";
    int previous = 0;
    for (int line : ShownLines(list, groups)) {
        if (line != previous + 1)
            out += "<tr class=\"gap\"><td colspan=\"4\">\u2026 " + Range(previous + 1, line - 1) + " \u2026</td></tr>\n";
        previous = line;
        auto text = list.lines.find(line);
        auto stops = groups.stops.find(line);
        std::string entry = text != list.lines.end() ? text->second.entry : "";
        if (entry.empty() && causesAt.count(line))
            entry = groups.causes[causesAt[line].front()].rows.front()->stopEntry;
        out += "<tr data-line=\"" + std::to_string(line) + "\"";
        if (stops != groups.stops.end())
            out += " class=\"stop\" data-stops=\"" + std::to_string(stops->second) + "\"";
        out += "><td class=\"number\">" + std::to_string(line) + "</td><td><code>" + Html(entry) + "</code></td><td>";
        if (text != list.lines.end()) {
            const ListLineText& t = text->second;
            out += Html(t.action);
            if (!t.source.empty() && !t.target.empty())
                out += " <code>" + Html(t.source) + "</code> \u2192 <code>" + Html(t.target) + "</code>";
            else if (!t.source.empty() || !t.target.empty())
                out += " <code>" + Html(t.source + t.target) + "</code>";
        }
        out += "</td><td>";
        if (stops != groups.stops.end()) {
            out += "<a class=\"n\" href=\"#line=" + std::to_string(line) + "\">\u25b2 " + Devices(stops->second) + "</a>";
            out += "<ul class=\"line-causes\">";
            for (size_t c : causesAt[line])
                out += "<li><a href=\"#cause=" + std::to_string(c) + "\">" + Count(groups.causes[c].rows.size()) +
                       "</a>: " + Html(groups.causes[c].text) + "</li>";
            out += "</ul>";
        }
        out += "</td></tr>\n";
    }
    return out + "</tbody></table>\n</section>\n";
}

// Warnings alike are one entry, with the devices that gave them.
std::string WarningsSection(const FleetResult& result)
{
    std::map<std::string, std::vector<const DeviceRow*>> byText;
    for (const DeviceRow& row : result.rows)
        for (const std::string& warning : row.warnings)
            byText[warning].push_back(&row);
    if (byText.empty())
        return "";
    std::string out = "<section id=\"warnings\">\n<h2>Warnings</h2>\n<ul class=\"warnings\">\n";
    for (const auto& [text, rows] : byText)
        out += "<li><span class=\"n\">" + Devices(rows.size()) + "</span> " + Html(text) + NameList(result, rows, "") +
               "</li>\n";
    return out + "</ul>\n</section>\n";
}

// ---- the data, for the script ----

// Texts kept once, by their place in the table; "" is 0.
class Texts {
public:
    Texts() { Add(""); }
    size_t Add(const std::string& text)
    {
        auto [at, added] = index_.emplace(text, all_.size());
        if (added)
            all_.push_back(text);
        return at->second;
    }
    const std::vector<std::string>& All() const { return all_; }

private:
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::string> all_;
};

// A long array as the text report shows one: its first and last kWindow
// elements, each made by shape, and where and how many were left out.
template <class Shape>
void PutWindow(Json& into, const std::string& key, const Json& array, Shape shape)
{
    Json kept = Json::array();
    if (!array.is_array()) {
        into[key] = kept;
        return;
    }
    size_t size = array.size();
    bool cut = size > 2 * kWindow;
    for (size_t i = 0; i < size; i++) {
        if (cut && i == kWindow)
            i = size - kWindow;
        kept.push_back(shape(array[i]));
    }
    into[key] = kept;
    if (cut)
        into[key + "Cut"] = {kWindow, size - 2 * kWindow};
}


// What a device's page shows of its install document: the box, the passes
// and their lines, the changes, the package's step, the findings.
// Nothing of the device's own path is kept, so that devices alike share
// one report.
Json Report(const Json& document)
{
    Json report;
    for (const char* key : {"installDir", "codePage", "installInit", "installExit", "outcome", "hostFailure", "swept",
                            "repeated", "exitCode"})
        report[key] = Member(document, key);
    report["boxes"] = Json::array();
    for (const Json& box : Member(document, "messageBoxes"))
        report["boxes"].push_back({Member(box, "caption"), Member(box, "text"), Member(box, "buttons")});
    const Json& list = Member(document, "list");
    auto entry = [&](int number) -> const Json& {
        size_t at = static_cast<size_t>(number - 1);
        if (number >= 1 && list.is_array() && at < list.size() && Number(list[at], "line") == number)
            return Member(list[at], "text");
        return Null();
    };
    report["passes"] = Json::array();
    for (const Json& pass : Member(document, "passes")) {
        Json shown;
        for (const char* key : {"number", "end", "result", "stopLine", "stopEntry", "explanation", "failedCall"})
            shown[key] = Member(pass, key);
        PutWindow(shown, "lines", Member(pass, "lines"), [&](const Json& line) {
            int number = Number(line, "line");
            return Json{number, Member(line, "status"), entry(number), Member(line, "summary")};
        });
        report["passes"].push_back(std::move(shown));
    }
    report["listLines"] = list.is_array() ? list.size() : 0;
    PutWindow(report, "findings", Member(document, "findings"), [](const Json& f) {
        return Json{Member(f, "line"), Member(f, "column"), Member(f, "severity"), Member(f, "message")};
    });
    const Json& changes = Member(document, "changes");
    PutWindow(report, "files", Member(changes, "files"), [](const Json& c) {
        return Json{Member(c, "change"), Member(c, "path"), Member(c, "sizeBefore"), Member(c, "sizeAfter")};
    });
    PutWindow(report, "keysRemoved", Member(changes, "keysRemoved"), [](const Json& k) {
        return Json{Member(k, "path"), Member(k, "subkeys"), Member(k, "values")};
    });
    // The package's own step (a cabinet's), under the name it goes by.
    for (const auto& [noun, step] : document.items()) {
        if (!step.is_object() || !step.contains("installDirReason"))
            continue;
        Json shown = {{"noun", noun}};
        for (const char* key : {"installDir", "installDirReason", "failed", "undone", "deviceWarnings"})
            shown[key] = Member(step, key);
        PutWindow(shown, "files", Member(step, "files"), [](const Json& f) {
            return Json{Member(f, "member"), Member(f, "path"), Member(f, "action"), Member(f, "why")};
        });
        PutWindow(shown, "values", Member(step, "registryValues"), [](const Json& v) {
            return Json{Member(v, "key"), Member(v, "name"), Member(v, "value"), Member(v, "written"), Member(v, "why")};
        });
        PutWindow(shown, "shortcuts", Member(step, "shortcuts"), [](const Json& l) {
            return Json{Member(l, "path"), Member(l, "target"), Member(l, "made")};
        });
        report["step"] = std::move(shown);
        break;
    }
    return report;
}

// The code page most devices with a run have: the move list is shown as
// the first of them read it.
size_t ListReader(const FleetResult& result)
{
    std::map<unsigned, size_t> devices;
    for (size_t i = 0; i < result.rows.size(); i++)
        if (result.documents && result.documentAt[i].second)
            devices[result.rows[i].codePage]++;
    if (devices.empty())
        return kNone;
    unsigned codePage = std::max_element(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    for (size_t i = 0; i < result.rows.size(); i++)
        if (result.documentAt[i].second && result.rows[i].codePage == codePage)
            return i;
    return kNone;
}

struct Data {
    Json json;
    ReadList list;
};

// The rows, their texts and their reports; and the move list as the
// chosen device read it, taken while its document is at hand.
Data PageData(const FleetHeading& heading, const FleetResult& result, const Groups& groups)
{
    Data data;
    Texts texts;
    std::unordered_map<std::string, size_t> reportIndex;
    Json reports = Json::array();
    Json rows = Json::array();
    size_t reader = ListReader(result);
    for (size_t i = 0; i < result.rows.size(); i++) {
        const DeviceRow& r = result.rows[i];
        long report = -1;
        if (result.documents) {
            Json document = DeviceDocument(result, i);
            if (document.is_object()) {
                if (i == reader)
                    data.list = ListOf(document, r);
                Json shown = Report(document);
                auto [at, added] = reportIndex.emplace(shown.dump(-1, ' ', false, Json::error_handler_t::replace),
                                                       reports.size());
                if (added)
                    reports.push_back(std::move(shown));
                report = static_cast<long>(at->second);
            }
        }
        long cause = groups.causeOf[i] == kNone ? -1 : static_cast<long>(groups.causeOf[i]);
        rows.push_back({texts.Add(r.folder), texts.Add(r.name), r.codePage, texts.Add(r.processor),
                        texts.Add(r.osVersion), static_cast<int>(r.status), r.exitCode, texts.Add(r.message), r.stopLine,
                        texts.Add(r.stopEntry), texts.Add(r.why), r.changes, cause, groups.cellOf[i], report});
    }
    Json statuses = Json::array();
    for (size_t s = 0; s < kStatuses; s++)
        statuses.push_back(StatusName(static_cast<Status>(s)));
    Json causes = Json::array();
    for (const Cause& c : groups.causes)
        causes.push_back(c.text);
    Json cells = Json::array();
    for (const Cell& c : groups.cells)
        cells.push_back({c.codePage, c.processor, c.osVersion});
    data.json = {{"package", heading.package},
                 {"devices", heading.devices},
                 {"statuses", statuses},
                 {"columns", {"folder", "name", "codePage", "processor", "osVersion", "status", "exitCode", "message",
                              "stopLine", "stopEntry", "why", "changes", "cause", "cell", "report"}},
                 {"texts", texts.All()},
                 {"causes", causes},
                 {"cells", cells},
                 {"rows", std::move(rows)},
                 {"reports", std::move(reports)}};
    return data;
}

std::string Heading(const FleetHeading& heading, const FleetResult& result)
{
    std::string shard = heading.shard.count > 1
                            ? ", shard " + std::to_string(heading.shard.index) + "/" + std::to_string(heading.shard.count)
                            : "";
    return "<header>\n<h1>setupsim fleet: <code>" + Html(heading.package) + "</code> on <code>" + Html(heading.devices) +
           "</code></h1>\n<p class=\"run\">" + Devices(result.rows.size()) + shard + ", " +
           std::to_string(heading.jobs) + (heading.jobs == 1 ? " run" : " runs") +
           " at a time; each a dry run on a copy in memory.</p>\n</header>\n";
}

}  // namespace

std::string FleetPage(const FleetHeading& heading, const FleetResult& result)
{
    Groups groups = Group(result);
    Data data = PageData(heading, result, groups);
    std::string title = "setupsim fleet: " + heading.package + " on " + heading.devices;
    std::string page;
    page.reserve(64 * 1024 + 256 * result.rows.size());
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src '" +
            std::string(kPageScriptHash) + "'; style-src '" + std::string(kPageStyleHash) +
            "'; base-uri 'none'; form-action 'none'\">\n"
            "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
            Html(title) + "</title>\n<style>" + std::string(kPageStyle) + "</style>\n</head>\n<body>\n";
    page += Heading(heading, result);
    page += "<main>\n";
    page += CountsSection(result, groups);
    page += CausesSection(result, groups);
    page += MatrixSection(groups);
    page += MoveListSection(groups, data.list);
    page += WarningsSection(result);
    page += "<section id=\"devices\">\n<h2>Devices</h2>\n"
            "<noscript><p>The table of devices and their reports are drawn by the page's script, which this "
            "viewer does not run; the sections above need none. <code>setupsim fleet --json</code> holds every "
            "row and report.</p></noscript>\n"
            "<div class=\"filters\" id=\"filters\"></div>\n"
            "<div class=\"scroll\"><table class=\"devices\" id=\"device-table\"></table></div>\n"
            "<nav class=\"pager\" id=\"pager\" aria-label=\"Pages of devices\"></nav>\n</section>\n</main>\n"
            "<dialog id=\"report\" aria-labelledby=\"report-title\"></dialog>\n";
    page += "<script type=\"application/json\" id=\"fleet-data\">" + ScriptData(data.json) + "</script>\n";
    page += "<script>" + std::string(kPageScript) + "</script>\n</body>\n</html>\n";
    return page;
}

PageFile::PageFile(std::filesystem::path file) : file_(std::move(file)), folder_(std::make_unique<hostdoor::Beneath>())
{
    std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    if (file_.filename().empty())
        throw HostFailure("cannot write the page " + Quoted(file_) + ": it names a folder, not a file");
    if (int error = hostdoor::Beneath::Open(folder, *folder_))
        throw HostFailure("cannot write the page " + Quoted(file_) + ": its folder cannot be opened: " +
                          std::strerror(error));
}

PageFile::~PageFile() = default;

void PageFile::Write(const std::string& page)
{
    int error = hostdoor::WriteWhole(folder_->fd(), file_.filename().string(), 0644, true,
                                     [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, page); });
    if (error != 0)
        throw HostFailure("cannot write the page " + Quoted(file_) + ": " + std::strerror(error));
}

}  // namespace sim::fleet
