// served.h - what the bridge serves a device DLL: COREDLL.dll's calls in
// coredll/calls.h, by name, and nothing else. The loader binds an import to
// the bridge only when it is one of these.
#pragma once

#include "ce/pe.h"

#include <string>
#include <vector>

namespace ce {

// The calls of a DLL's import table that the bridge does not serve, as
// "DLL!name" ("KERNEL32.dll!Sleep", "COREDLL.dll!#42" for an ordinal);
// empty when it serves them all.
std::vector<std::string> UnservedImports(const PeFacts& pe);
// Those calls in a line: the first eight, and how many more.
std::string UnservedText(const std::vector<std::string>& unserved);

}  // namespace ce
