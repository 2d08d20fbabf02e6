// fleet_page.cpp - the fleet's page: one HTML file that holds its style,
// its script and its data, and fetches nothing.
//
//   the page     its head (the Content-Security-Policy that allows the
//                page's own style and script by their hashes, and nothing
//                else), the heading, the summary (fleet_page_summary.cpp),
//                the table's place, the report's dialog, the data
//                (fleet_page_data.cpp) and the script
//   the file     written unnamed beside FILE and linked in whole
//
// The style sheet and the script are sim/fleet/page/ compiled in
// (cmake/embed_page.cmake).
#include "sim/fleet/fleet_page.h"

#include "coredll/host/hostdoor.h"
#include "sim/fleet/fleet_page_assets.h"
#include "sim/fleet/fleet_page_parts.h"

#include <cstring>

namespace sim::fleet {
namespace {

using page::Devices;
using page::Html;

// Builds the page's header element. The package, the device folder and the hooks line go through
// Html because they are free text; the counts are numbers and need no escaping. A shard is named
// only when the fleet was split, so 2/5 adds ", shard 2/5" and 1/1 adds nothing. An empty hooks
// line drops its whole paragraph.
std::string Heading(const FleetHeading& heading, const FleetResult& result)
{
    std::string shard = heading.shard.count > 1
                            ? ", shard " + std::to_string(heading.shard.index) + "/" + std::to_string(heading.shard.count)
                            : "";
    return "<header>\n<h1>setupsim fleet: <code>" + Html(heading.package) + "</code> on <code>" + Html(heading.devices) +
           "</code></h1>\n<p class=\"run\">" + Devices(result.rows.size()) + shard + ", " +
           std::to_string(heading.jobs) + (heading.jobs == 1 ? " run" : " runs") +
           " at a time; each a dry run on a copy in memory.</p>\n" +
           (result.hooks.empty() ? "" : "<p class=\"run\">The hooks: " + Html(result.hooks) + "</p>\n") + "</header>\n";
}
}  // namespace

// Assembles the whole page in memory, in document order. The groups are computed once and handed
// to both the data and the summary sections, so the two work from the same grouping. PageData has
// to run before the sections, since MoveListSection takes its list.
std::string FleetPage(const FleetHeading& heading, const FleetResult& result)
{
    page::Groups groups = page::Group(result);
    page::Data data = page::PageData(heading, result, groups);
    std::string title = "setupsim fleet: " + heading.package + " on " + heading.devices;
    std::string html;
    // Only a size estimate to save reallocations: 1000 rows reserve 65536 + 256000 = 321536 bytes,
    // and a longer page still grows as needed.
    html.reserve(64 * 1024 + 256 * result.rows.size());
    // The policy admits the inline style and script by hash, so the text between their tags must
    // be exactly the hashed bytes. Even a newline added inside the style or script tag would make
    // the browser refuse it.
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src '" +
            std::string(kPageScriptHash) + "'; style-src '" + std::string(kPageStyleHash) +
            "'; base-uri 'none'; form-action 'none'\">\n"
            "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
            Html(title) + "</title>\n<style>" + std::string(kPageStyle) + "</style>\n</head>\n<body>\n";
    html += Heading(heading, result);
    html += "<main>\n";
    html += page::CountsSection(result, groups);
    html += page::CausesSection(result, groups);
    html += page::MatrixSection(groups);
    html += page::MoveListSection(groups, data.list);
    html += page::WarningsSection(result);
    // The filters, table, pager and dialog are left empty here for the script to fill, so their
    // ids must match those it looks up.
    html += "<section id=\"devices\">\n<h2>Devices</h2>\n"
            "<noscript><p>The table of devices and their reports are drawn by the page's script, which this "
            "viewer does not run; the sections above need none. <code>setupsim fleet --json</code> holds every "
            "row and report.</p></noscript>\n"
            "<div class=\"filters\" id=\"filters\"></div>\n"
            "<div class=\"scroll\"><table class=\"devices\" id=\"device-table\"></table></div>\n"
            "<nav class=\"pager\" id=\"pager\" aria-label=\"Pages of devices\"></nav>\n</section>\n</main>\n"
            "<dialog id=\"report\" aria-labelledby=\"report-title\"></dialog>\n";
    // The data stands before the script because an inline script runs as soon as it is parsed and
    // could not find an element further down. Browsers do not decode entities inside a script
    // element, so the JSON goes through ScriptData instead of Html.
    html += "<script type=\"application/json\" id=\"fleet-data\">" + page::ScriptData(data.json) + "</script>\n";
    html += "<script>" + std::string(kPageScript) + "</script>\n</body>\n</html>\n";
    return html;
}

// Opens the target's folder at construction, so an unusable path throws HostFailure before Write
// is called.
PageFile::PageFile(std::filesystem::path file) : file_(std::move(file)), folder_(std::make_unique<hostdoor::Beneath>())
{
    // A bare "page.html" has no parent path and is taken to lie in the current folder.
    std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    // A path such as "out/" has an empty filename, which leaves nothing to create.
    if (file_.filename().empty())
        throw HostFailure("cannot write the page " + Quoted(file_) + ": it names a folder, not a file");
    if (int error = hostdoor::Beneath::Open(folder, *folder_))
        throw HostFailure("cannot write the page " + Quoted(file_) + ": its folder cannot be opened: " +
                          std::strerror(error));
}

// Defined here, where hostdoor.h is included, because destroying the unique_ptr needs the complete
// Beneath type.
PageFile::~PageFile() = default;

void PageFile::Write(const std::string& html)
{
    // Only the file's last name is passed, resolved against the folder handle the constructor
    // opened.
    int error = hostdoor::WriteWhole(folder_->fd(), file_.filename().string(), 0644, true,
                                     [&](hostdoor::Handle file) { return hostdoor::WriteAll(file, html); });
    if (error != 0)
        throw HostFailure("cannot write the page " + Quoted(file_) + ": " + std::strerror(error));
}

}  // namespace sim::fleet
