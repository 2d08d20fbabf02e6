// fleet_page.h - the fleet's results as one HTML page for people to look at.
//
//   FleetPage   the page, whole: the outcome counts, the failures grouped by
//               cause, the outcomes by code page, processor and CE version,
//               the move list with the lines where devices stop, and every
//               device's row, sortable and filterable, opening to its
//               install report; its style, script and data inside it
//   PageFile    where the page goes, written whole
//
// A presenter beside the table, JSON, JUnit and SARIF: every count, status
// and cause is the fleet's own (fleet_reports.h); the page only shows them.
#pragma once

#include "sim/fleet/fleet_reports.h"

#include <filesystem>
#include <memory>
#include <string>

namespace hostdoor {
class Beneath;
}

namespace sim::fleet {

// The page. Every text from an image or a package (names, messages, paths,
// the list's lines) is escaped for where it stands: HTML text, an
// attribute, or the JSON data inside a script. It fetches nothing, and its
// Content-Security-Policy lets no script run but its own. The devices'
// install reports come from their kept documents (keepDocuments); a row
// without one opens to the row alone. Throws HostFailure when a kept
// document cannot be read back.
std::string FleetPage(const FleetHeading& heading, const FleetResult& result);

// The page's file. The folder is opened when this is made, before the
// fleet runs, so that a page that could not be written is known before the
// first device; Write makes the file unnamed there and links it in whole,
// so that no half-written page is ever left and an old page stays as it was
// until the new one replaces it. Both throw HostFailure.
class PageFile {
public:
    explicit PageFile(std::filesystem::path file);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    void Write(const std::string& page);

private:
    std::filesystem::path file_;
    std::unique_ptr<hostdoor::Beneath> folder_;
};

}  // namespace sim::fleet
