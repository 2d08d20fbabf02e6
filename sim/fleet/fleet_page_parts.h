// fleet_page_parts.h - what the page's own files share (not for other
// callers): the groups the summary shows, the summary's sections as HTML,
// and the data the page's script draws from.
//
//   fleet_page_summary.cpp  Html, the groups, the sections
//   fleet_page_data.cpp     the rows, their texts and their reports as JSON
//   fleet_page.cpp          the page put together, and its file
#pragma once

#include "sim/fleet/fleet_reports.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim::fleet::page {

// A long array in a report keeps its first and last this many elements, as
// the text report keeps a long list's lines; so does a long move list.
inline constexpr size_t kWindow = 20;
inline constexpr size_t kNone = static_cast<size_t>(-1);

// Text for HTML, in an element or a quoted attribute alike (as for XML:
// fleet_reports.h).
std::string Html(std::string_view text);
std::string Devices(size_t n);  // "1 device", "1,200 devices"

// Devices by status: only the statuses some device has, in the fleet's
// order of statuses (fleet.h), whatever statuses the fleet comes to know.
using StatusCounts = std::map<Status, size_t>;

// One row of the matrix: the devices of one code page, processor and CE
// version, counted by status.
struct Cell {
    unsigned codePage = 0;
    std::string processor, osVersion;
    StatusCounts counts;
    size_t devices = 0;
};

// What the summary groups the rows by: status, cause, cell, stop line.
struct Groups {
    StatusCounts counts;
    std::vector<Cause> causes;
    std::vector<size_t> causeOf;  // a row's cause, kNone when it finished
    std::vector<Cell> cells;
    std::vector<size_t> cellOf;
    std::map<int, size_t> stops;  // a line where pass 1 stopped, and on how many devices
};
Groups Group(const FleetResult& result);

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

// The summary's sections. Their links are fragments the script takes as
// the table's filter (#status=S, #cause=K, #cell=K, #line=N) or the report
// to open (#device=N).
std::string CountsSection(const FleetResult& result, const Groups& groups);
std::string CausesSection(const FleetResult& result, const Groups& groups);
std::string MatrixSection(const Groups& groups);
std::string MoveListSection(const Groups& groups, const ReadList& list);
std::string WarningsSection(const FleetResult& result);

// The script's data, and the move list as the chosen device read it (taken
// while its document is at hand). Throws HostFailure when a kept document
// cannot be read back.
struct Data {
    Json json;
    ReadList list;
};
Data PageData(const FleetHeading& heading, const FleetResult& result, const Groups& groups);
// The data as the text of a <script> element.
std::string ScriptData(const Json& data);

}  // namespace sim::fleet::page
