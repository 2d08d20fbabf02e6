// fleet_rows.h - a device's row as a fleet carries it: texts from a device
// image on one line, and the row as bytes from a worker to the parent.
#pragma once

#include "sim/fleet/fleet_model.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim::fleet {

// A text from a device image on one line, as every report can carry it.
std::string OneLine(std::string_view text);
// text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

// The row as a worker sends it; RowFromBytes reads it back, nullopt for
// bytes that are no whole row.
std::string RowBytes(const DeviceRow& row);
std::optional<DeviceRow> RowFromBytes(std::string_view bytes);

}  // namespace sim::fleet
