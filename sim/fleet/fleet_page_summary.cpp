// fleet_page_summary.cpp - the page's summary, written as HTML so that it
// reads without the script: the outcome counts, the failures by cause, the
// matrix by code page, processor and CE version, the move list with its
// stops, the warnings. Every text from an image or a package goes through
// Html.
#include "sim/fleet/fleet_page_parts.h"

#include "sim/fleet/fleet_rows.h"
#include "sim/report/shared.h"

#include <algorithm>
#include <tuple>

namespace sim::fleet::page {
namespace {

// A cause or a warning names this many devices, then "and N more".
constexpr size_t kNamesShown = 20;
// A move list this long is shown whole; a longer one by its first and last
// kWindow lines and the lines around each line where devices stop.
constexpr size_t kWholeList = 60;
constexpr size_t kAroundStop = 2;

std::string Count(size_t n) { return Grouped(static_cast<long long>(n)); }
std::string StatusText(Status status) { return Replaced(std::string(StatusName(status)), "-", " "); }
std::string Given(const std::string& text) { return text.empty() ? "not given" : text; }

// The number in the link is the row's index in result.rows, found by subtracting the start of that
// vector, so row must point at an element of it and not at a copy. PageData writes its rows in the
// same order, which is why #device=N names the same device in the script's data.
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
    // With 23 devices the list ends in "and 3 more"; with exactly 20 there is no such item. The
    // text in more goes into the href unescaped, so it must be a fragment built here, such as
    // "#cause=4". WarningsSection passes an empty one and gets the bare count.
    if (rows.size() > kNamesShown) {
        std::string rest = "and " + Count(rows.size() - kNamesShown) + " more";
        out += "<li class=\"more\">" + (more.empty() ? rest : "<a href=\"" + more + "\">" + rest + "</a>") + "</li>";
    }
    return out + "</ul>";
}

// The share of a row's devices in one cell, as one of four shades.
std::string Shade(size_t count, size_t devices)
{
    // Integer division picks the shade: 1 of 5 gives 0 and class h1, 1 of 2 gives 2 and h3, 5 of 5
    // gives 4, which is held to 3 and becomes h4. A row of no devices gets h1 instead of a
    // division by zero.
    size_t quarter = devices ? 4 * count / devices : 0;
    return " h" + std::to_string(std::min<size_t>(quarter, 3) + 1);
}

// The lines the section shows: all of a short list; of a long one the
// first and last kWindow and those around a line where devices stop.
std::vector<int> ShownLines(const ReadList& list, const Groups& groups)
{
    // A device may stop past the end of the list that was read, or no list may have been read at
    // all. The highest stop line therefore extends the range; otherwise such a stop would have no
    // row in the table.
    int last = list.count;
    for (const auto& [line, count] : groups.stops)
        last = std::max(last, line);
    std::vector<int> shown;
    if (static_cast<size_t>(last) <= kWholeList) {
        for (int line = 1; line <= last; line++)
            shown.push_back(line);
        return shown;
    }
    // One flag for each line number, index 0 unused. Windows and stops may overlap and still mark
    // a line once, and the result comes out ascending, which MoveListSection relies on to find the
    // gaps.
    std::vector<bool> keep(static_cast<size_t>(last) + 1, false);
    // With 100 lines this keeps 1 to 20 and 81 to 100.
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

}  // namespace

std::string Html(std::string_view text) { return Xml(text); }

std::string Devices(size_t n) { return Count(n) + (n == 1 ? " device" : " devices"); }

// Numbers the causes and cells for the sections, their links and PageData alike. causeOf and
// cellOf run parallel to result.rows and hold indexes into causes and cells, so reordering either
// vector afterwards would send links to the wrong group. The causes keep pointers into
// result.rows, so result must outlive the groups with its rows unmoved.
Groups Group(const FleetResult& result)
{
    Groups groups;
    const std::vector<DeviceRow>& rows = result.rows;
    groups.causes = Causes(result);
    groups.causeOf.assign(rows.size(), kNone);
    // Causes passes over finished devices, so their rows keep kNone, which PageData writes as -1.
    for (size_t c = 0; c < groups.causes.size(); c++)
        for (const DeviceRow* row : groups.causes[c].rows)
            groups.causeOf[static_cast<size_t>(row - rows.data())] = c;
    using Key = std::tuple<unsigned, std::string, std::string>;
    // The key's order settles the order of the matrix and the number of each cell: code page
    // first, then processor, then CE version, an empty text before any other.
    std::map<Key, std::vector<size_t>> byKey;
    for (size_t i = 0; i < rows.size(); i++) {
        groups.counts[rows[i].status]++;
        byKey[{rows[i].codePage, rows[i].processor, rows[i].osVersion}].push_back(i);
        // A stopLine of 0 means no line. It must not become a key here, since MoveListSection
        // takes every key as a line of the list.
        if (rows[i].stopLine)
            groups.stops[rows[i].stopLine]++;
    }
    groups.cellOf.assign(rows.size(), 0);
    for (const auto& [key, members] : byKey) {
        Cell cell;
        std::tie(cell.codePage, cell.processor, cell.osVersion) = key;
        for (size_t i : members) {
            cell.counts[rows[i].status]++;
            // The cell is pushed only after this loop, so the present size is the index it is
            // about to get.
            groups.cellOf[i] = groups.cells.size();
        }
        cell.devices = members.size();
        groups.cells.push_back(std::move(cell));
    }
    return groups;
}

std::string CountsSection(const FleetResult& result, const Groups& groups)
{
    // The five every fleet is read for, and any other status it has.
    StatusCounts tiles = groups.counts;
    // emplace leaves a status that was already counted as it is and adds a missing one with 0, so
    // these five tiles are there even when no device has that status.
    for (Status status : {Status::Finished, Status::Failed, Status::Refused, Status::BadInput, Status::Crashed})
        tiles.emplace(status, 0);
    std::string out = "<section id=\"counts\" aria-label=\"Outcomes\">\n<div class=\"tiles\">";
    for (const auto& [status, n] : tiles) {
        std::string name(StatusName(status));
        out += "<a class=\"tile s-" + name + (n ? "" : " zero") + "\" href=\"#status=" + name + "\" data-status=\"" +
               name + "\" data-count=\"" + std::to_string(n) + "\"><b>" + Count(n) + "</b> " + StatusText(status) + "</a>";
    }
    out += "</div>\n<p class=\"verdict\">" + Count(tiles[Status::Finished]) + " of " + Devices(result.rows.size()) +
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
        // Causes makes an entry only together with its first device, so front() is valid. That
        // device's status colours the whole entry.
        out += "<li class=\"cause s-" + std::string(StatusName(cause.rows.front()->status)) + "\" data-cause=\"" +
               std::to_string(c) + "\" data-devices=\"" + std::to_string(cause.rows.size()) + "\"><a class=\"n\" href=\"" +
               link + "\">" + Devices(cause.rows.size()) + "</a> <span class=\"text\">" + Html(cause.text) + "</span>" +
               NameList(result, cause.rows, link) + "</li>\n";
    }
    return out + "</ol>\n</section>\n";
}

std::string MatrixSection(const Groups& groups)
{
    std::vector<Status> shown;  // the statuses some device has
    for (const auto& [status, n] : groups.counts)
        shown.push_back(status);
    std::string out = "<section id=\"matrix\">\n<h2>Outcomes by code page, processor and CE version</h2>\n"
                      "<table class=\"matrix\"><thead><tr><th>Code page</th><th>Processor</th><th>CE version</th>"
                      "<th>Devices</th>";
    for (Status status : shown)
        out += "<th class=\"s-" + std::string(StatusName(status)) + "\">" + StatusText(status) + "</th>";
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
        // Each row walks the same statuses as the heading did, so the columns line up. A status
        // this cell lacks counts as 0.
        for (Status status : shown) {
            std::string name(StatusName(status));
            auto counted = cell.counts.find(status);
            size_t n = counted == cell.counts.end() ? 0 : counted->second;
            out += "<td data-status=\"" + name + "\" data-count=\"" + std::to_string(n) + "\"";
            // A zero is a dot without a link, since the filter would find no rows. Any other count
            // links to cell and status together, with the separator written as &amp; because it
            // stands in an attribute.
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

// Joins two sources by line number: the list as one device read it, and the stops of the whole
// fleet. Either may lack a line the other has, so both are looked up for each row.
std::string MoveListSection(const Groups& groups, const ReadList& list)
{
    std::string out = "<section id=\"movelist\">\n<h2>The move list</h2>\n";
    if (list.count == 0 && groups.stops.empty())
        return out + "<p>No device read the move list.</p>\n</section>\n";
    // A row has one stopLine at most, so this sum counts each stopping device once.
    size_t stopping = 0;
    for (const auto& [line, count] : groups.stops)
        stopping += count;
    // The count can be 0 while there are stops; the sentence then names no reader and no code
    // page.
    out += "<p>" + Count(static_cast<size_t>(list.count)) + (list.count == 1 ? " line" : " lines") +
           (list.count ? ", as \u201c" + Html(list.reader) + "\u201d read it (code page " +
                             std::to_string(list.codePage) + ")"
                       : "") +
           (stopping ? ". Pass 1 stops on " + Devices(stopping) + ", at " + Count(groups.stops.size()) +
                           (groups.stops.size() == 1 ? " line" : " lines")
                     : ". Pass 1 stops on no device") +
           ".</p>\n";
    // The causes that stop at each line, largest first as they come.
    std::map<int, std::vector<size_t>> causesAt;
    // The first device's stop line stands for the whole cause; a cause without one is left out of
    // the table.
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
        // Where the list has no text for a stopping line, the entry comes from the first device of
        // the first cause there. Asking count first keeps operator[] from adding an empty vector,
        // on which front() would be invalid.
        if (entry.empty() && causesAt.count(line))
            entry = groups.causes[causesAt[line].front()].rows.front()->stopEntry;
        out += "<tr data-line=\"" + std::to_string(line) + "\"";
        if (stops != groups.stops.end())
            out += " class=\"stop\" data-stops=\"" + std::to_string(stops->second) + "\"";
        out += "><td class=\"number\">" + std::to_string(line) + "</td><td><code>" + Html(entry) + "</code></td><td>";
        if (text != list.lines.end()) {
            const ListLineText& t = text->second;
            out += Html(t.action);
            // Two paths get an arrow between them. With only one present, joining the two texts
            // yields just that one.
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
    // Without warnings the section is left out altogether, heading included.
    if (byText.empty())
        return "";
    std::string out = "<section id=\"warnings\">\n<h2>Warnings</h2>\n<ul class=\"warnings\">\n";
    for (const auto& [text, rows] : byText)
        out += "<li><span class=\"n\">" + Devices(rows.size()) + "</span> " + Html(text) + NameList(result, rows, "") +
               "</li>\n";
    return out + "</ul>\n</section>\n";
}

}  // namespace sim::fleet::page
