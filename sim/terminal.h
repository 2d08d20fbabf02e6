// terminal.h - a message box drawn in the terminal as the user sees it.
#pragma once

#include "coredll/host/device.h"

#include <string>

namespace sim {
std::string DrawBox(const device::MessageBox& box);
}
