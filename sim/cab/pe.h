// pe.h - the few facts of a PE file (a setup DLL) the cabinet checker
// needs: machine, subsystem, and the export directory's name and names.
// Every offset is bounded by the file; a file that is not a PE image, or
// whose tables point outside it, gives a NotPe with the reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cab {

class NotPe : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kSubsystemWindowsCeGui = 9;

struct PeFacts {
    uint16_t machine = 0;
    uint16_t subsystem = 0;
    bool hasExports = false;
    std::string exportName;            // the export directory's own name
    std::vector<std::string> exports;  // exported names, in table order
};

PeFacts ReadPe(std::string_view bytes);

std::string MachineName(uint16_t machine);
// The PE machine types that go with a cabinet's architecture; empty when
// none is known (or for 0, any).
std::vector<uint16_t> MachinesFor(uint32_t architecture);

}  // namespace cab
