// unpack.h - a cabinet written back as an .inf and the files it names, so
// that pack makes the same control file and members from them again.
//
//   Unpack   the cabinet (read and resolved) in; out: the .inf's text, the
//            members as files under their own names (a name that is no
//            plain file name on the host gets one that is), and notes on
//            what an .inf cannot carry, each naming its entry
//
// The .inf lists the files in the order of their ids, a CopyFiles section a
// run of files in one folder, and the values and shortcuts in the order of
// theirs: pack numbers everything as it first meets it, so a cabinet that
// pack made comes back byte for byte.
#pragma once

#include "sim/cab/cabinet.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inf {

struct Unpacked {
    std::string inf;  // UTF-8, with a byte-order mark when it holds more than ASCII
    std::vector<std::pair<std::string, std::string>> files;  // host name, bytes: every member
    std::vector<std::string> notes;                          // what the .inf cannot carry
};

// cabinetName names the cabinet in the .inf's first comment and gives the
// .inf its name (InfNameFor: "APP.cab" -> "APP.inf").
Unpacked Unpack(const cab::Cabinet& cabinet, std::string_view cabinetName, unsigned codePage);
std::string InfNameFor(std::string_view cabinetName);

}  // namespace inf
