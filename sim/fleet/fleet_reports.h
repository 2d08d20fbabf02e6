// fleet_reports.h - what fleet shows: a table of the devices and their
// failures grouped by cause for people; JSON; JUnit XML and SARIF for CI;
// and what the reports share (the causes, a device's kept document). The
// page is fleet_page.h.
#pragma once

#include "sim/fleet/fleet.h"
#include "sim/report/sarif.h"
#include "sim/report/terminal.h"

#include <ostream>
#include <string>

namespace sim::fleet {

// What the reports say of the run itself.
struct FleetHeading {
    std::string package;
    std::string devices;
    unsigned jobs = 1;
    Shard shard;
};

// Rows that failed alike (the same cause), in the order of their first
// device, the largest group first.
struct Cause {
    std::string text;
    std::vector<const DeviceRow*> rows;
};
std::vector<Cause> Causes(const FleetResult& result);

// The install document of the row at index, kept with keepDocuments; null
// where the device had no run. Throws HostFailure when it cannot be read
// back.
Json DeviceDocument(const FleetResult& result, size_t index);

// Text for XML, and for HTML alike: in an element or a quoted attribute;
// control characters XML cannot hold (all but tab, CR and LF) as '?'.
std::string Xml(std::string_view text);

// 0 when every device showed "Setup finished.", else 1.
int FleetExitCode(const FleetResult& result);

std::string FleetText(const FleetHeading& heading, const FleetResult& result, const Paint& paint);
// The document with every device's row and, when kept, its whole install
// document under "install". Throws HostFailure when a document cannot be
// read back.
void WriteFleetJson(std::ostream& out, const FleetHeading& heading, const FleetResult& result, int exitCode);
// One test case per device; a device that did not finish fails with its
// message and the line where the pass stopped.
std::string FleetJunit(const FleetHeading& heading, const FleetResult& result);
// The checker's findings on the list (once each, whichever devices found
// them) and each line where the pass stops on some devices, with those
// devices named. list: the move list's file ("PKG/InWcopy.ini"), or the
// cabinet, whose list lines are then named as logical places.
SarifLog FleetSarif(const FleetResult& result, const std::string& list, bool listInCabinet);

}  // namespace sim::fleet
