// pe.h - a PE file's facts, read bounded: the headers, the sections, the
// export directory, the imports and the base relocations. The one reader
// of the format on the host: the cabinet checker asks it about a setup
// DLL, the device builds' boundary check about every field a device's
// loader looks at, the bridge which processor a DLL is for.
//
// Every offset is bounded by the file and every table by a limit of its
// own; a file that is not a PE image, or whose tables point outside it,
// gives a NotPe with the reason.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ce {

class NotPe : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr uint16_t kMachineArm = 0x1C0;
inline constexpr uint16_t kMachineThumb = 0x1C2;
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kSubsystemWindowsCeGui = 9;

inline constexpr uint32_t kSectionCode = 0x00000020;
inline constexpr uint32_t kSectionInitializedData = 0x00000040;
inline constexpr uint32_t kSectionDiscardable = 0x02000000;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

inline constexpr uint16_t kFileExecutable = 0x0002;
inline constexpr uint16_t kFileRelocsStripped = 0x0001;
inline constexpr uint16_t kFileDll = 0x2000;

struct PeSection {
    std::string name;
    uint32_t virtualSize = 0, address = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
};

struct PeImport {
    std::string dll;                 // as the descriptor spells it
    std::vector<std::string> names;  // by name; an ordinal import as "#N"
};

struct PeRelocation {
    uint32_t rva = 0;
    unsigned type = 0;  // 3 HIGHLOW, 10 DIR64; 0 (padding) is not listed
};

struct PeFacts {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t timestamp = 0;
    bool pe32Plus = false;
    uint32_t entryPoint = 0;
    uint64_t imageBase = 0;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    uint16_t osMajor = 0, osMinor = 0, subsystemMajor = 0, subsystemMinor = 0;
    uint32_t sizeOfImage = 0, sizeOfHeaders = 0, checksum = 0;
    uint16_t subsystem = 0;
    uint16_t dllCharacteristics = 0;
    std::vector<PeSection> sections;

    bool hasExports = false;
    std::string exportName;            // the export directory's own name
    std::vector<std::string> exports;  // exported names, in table order
    uint32_t exportTimestamp = 0;

    std::vector<PeImport> imports;
    std::vector<PeRelocation> relocations;
};

PeFacts ReadPe(std::string_view bytes);

// The image as a loader lays it out at its preferred base: the headers and
// each section's data at its RVA, sizeOfImage bytes. Throws NotPe.
std::string MapImage(std::string_view bytes, const PeFacts& facts);

std::string MachineName(uint16_t machine);
// The PE machine types that go with a cabinet's architecture; empty when
// none is known (or for 0, any).
std::vector<uint16_t> MachinesFor(uint32_t architecture);

}  // namespace ce
