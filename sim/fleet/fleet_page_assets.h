// fleet_page_assets.h - the fleet page's style sheet and script, compiled
// in from sim/fleet/page/ by cmake/embed_page.cmake, and the hashes by which
// the page's Content-Security-Policy allows exactly them ("sha256-...").
#pragma once

#include <string_view>

namespace sim::fleet {

extern const std::string_view kPageStyle;
extern const std::string_view kPageStyleHash;
extern const std::string_view kPageScript;
extern const std::string_view kPageScriptHash;

}  // namespace sim::fleet
