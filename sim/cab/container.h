// container.h - the cabinet around the members: read through libmspack into
// memory, written through libgcab from memory.
//
//   ReadContainer    a cabinet's bytes in, its members (name, number, bytes,
//                    compression) out in stored order; every length bounded
//                    before anything is allocated for it, each folder
//                    unpacked once whatever order its members are stored in
//   WriteContainer   members out as one cabinet folder, NONE or MSZIP, with
//                    one fixed date, so the same input gives the same bytes
//   MemberNumber     "ZENTROVA.004" -> 4; -1 without a three-digit number
//
// Neither ever turns a member's name into a host path: members are read to
// and written from memory only.
#pragma once

#include "sim/cab/control.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cab {

// What a cabinet may hold before it is refused as hostile: bounds that
// keep reading, checking and installing one within 2 seconds and 256 MiB.
inline constexpr uint64_t kMaxCabinetBytes = 32ull << 20;
inline constexpr uint64_t kMaxMemberBytes = 32ull << 20;
// All members together, and all that is unpacked to reach them: a member
// at the end of a folder costs every byte of the folder before it.
inline constexpr uint64_t kMaxUnpackedBytes = 32ull << 20;
inline constexpr size_t kMaxMembers = 1000;  // .000, 998 payload files, .999

enum class Compression { None = 0, MsZip = 1, Quantum = 2, Lzx = 3 };
std::string_view CompressionName(Compression compression);

struct Member {
    std::string name;
    int number = -1;  // from the name's extension
    Compression compression = Compression::None;
    int64_t date = 0;  // seconds since 1970 of its stored date and time, read as UTC
    std::string bytes;
};

struct Container {
    std::vector<Member> members;  // in stored order
    const Member* Find(int number) const;
};

int MemberNumber(std::string_view name);

// Throws BadCabinet naming the member at fault.
Container ReadContainer(std::string_view bytes);

struct MemberToWrite {
    std::string name;
    std::string_view bytes;
};
// Members in the order given. Throws std::runtime_error when libgcab fails
// or writes something other than what was asked for.
std::string WriteContainer(const std::vector<MemberToWrite>& members, Compression compression);

}  // namespace cab
