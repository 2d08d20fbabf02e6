// device_state.h - a scenario's device on the host stand-in.
#pragma once

#include "scenario.h"

#include <string>

namespace scenario {

// Sets the stand-in up from the scenario: root, folders, files, keys,
// the move list, code page and faults. An empty root lays the device down in
// memory (the door's second implementation). Throws std::runtime_error.
void LayDown(const Scenario& s, const std::string& root);

// Reads the stand-in after a run.
DeviceView HostDeviceView();

}  // namespace scenario
