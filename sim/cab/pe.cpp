// pe.cpp - reading a PE file's headers and export directory, bounded.
#include "sim/cab/pe.h"

#include <algorithm>
#include <cstdio>

namespace cab {
namespace {

// Reads selected facts from a PE image held in memory. ReadPe checks the signatures, takes the
// machine and subsystem, and loads the section table into Image, which then turns the export
// directory's virtual addresses into file offsets. The sections must therefore be loaded before
// Offset or Name is called. A failed check throws NotPe, so a caller gets no half-filled facts.
// Two plain tables at the end name machine types and match them to cabinet architectures.
constexpr size_t kMaxExports = 4096;
constexpr size_t kMaxName = 256;

class Image {
public:
    explicit Image(std::string_view bytes) : bytes_(bytes) {}

    // Reads a little-endian number of up to four bytes, highest byte first: 4C 01 gives 0x01, then
    // 0x014C. The 64-bit position keeps sums of 32-bit header values from wrapping past the bounds
    // check.
    uint32_t U(uint64_t at, int size) const
    {
        if (at + static_cast<uint64_t>(size) > bytes_.size())
            throw NotPe("a header field lies past the end of the file");
        uint32_t v = 0;
        for (int i = size - 1; i >= 0; i--)
            v = (v << 8) | static_cast<unsigned char>(bytes_[static_cast<size_t>(at) + static_cast<size_t>(i)]);
        return v;
    }
    uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(U(at, 2)); }
    uint32_t U32(uint64_t at) const { return U(at, 4); }

    struct Section {
        uint32_t address, size, fileOffset, fileSize;
    };
    std::vector<Section> sections;

    // The file offset of a relative virtual address.
    uint64_t Offset(uint32_t rva) const
    {
        for (const Section& s : sections) {
            uint32_t extent = std::max(s.size, s.fileSize);
            // The first test keeps the unsigned subtraction from wrapping. Only bytes stored in
            // the file count: with address 0x1000, fileSize 0x200 and fileOffset 0x400, 0x1010
            // maps to 0x410, while 0x1200 matches nothing here.
            if (rva >= s.address && rva - s.address < extent && rva - s.address < s.fileSize)
                return static_cast<uint64_t>(s.fileOffset) + (rva - s.address);
        }
        throw NotPe("the export table points outside every section");
    }

    std::string Name(uint32_t rva) const
    {
        uint64_t at = Offset(rva);
        std::string name;
        while (true) {
            if (at >= bytes_.size())
                throw NotPe("a name in the export table runs past the end of the file");
            char c = bytes_[static_cast<size_t>(at++)];
            if (c == '\0')
                return name;
            // Tested before appending, so a name of exactly 256 bytes passes and a 257th byte
            // throws. This bounds the work on data without a NUL.
            if (name.size() == kMaxName)
                throw NotPe("a name in the export table is longer than " + std::to_string(kMaxName) + " bytes");
            name += c;
        }
    }

private:
    std::string_view bytes_;
};

}  // namespace

PeFacts ReadPe(std::string_view bytes)
{
    Image image(bytes);
    // 64 bytes is the DOS header's size, so the field at 0x3C is certain to be present.
    if (bytes.size() < 64 || bytes.substr(0, 2) != "MZ")
        throw NotPe("it does not start with \"MZ\"");
    uint32_t pe = image.U32(0x3C);
    if (image.U32(pe) != 0x00004550)
        throw NotPe("no \"PE\" signature where the DOS header points");
    PeFacts facts;
    uint64_t coff = static_cast<uint64_t>(pe) + 4;
    facts.machine = image.U16(coff);
    uint16_t sectionCount = image.U16(coff + 2);
    uint16_t optionalSize = image.U16(coff + 16);
    uint64_t optional = coff + 20;
    uint16_t magic = image.U16(optional);
    if (magic != 0x10B && magic != 0x20B)
        throw NotPe("the optional header is neither PE32 nor PE32+");
    facts.subsystem = image.U16(optional + 68);
    // The data directories start at 96 in PE32 and 112 in PE32+, whose header has wider fields. In
    // both, their count is the four bytes just before them.
    uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
    uint32_t directoryCount = image.U32(directories - 4);
    for (uint64_t i = 0; i < sectionCount; i++) {
        // The section table follows the optional header at its stated size, not at a fixed place;
        // entries are 40 bytes apart.
        uint64_t at = optional + optionalSize + i * 40;
        image.sections.push_back({image.U32(at + 12), image.U32(at + 8), image.U32(at + 20), image.U32(at + 16)});
    }
    if (directoryCount == 0)
        return facts;
    uint32_t exportRva = image.U32(directories);
    // No export directory is a valid answer: the facts are returned with hasExports false.
    if (exportRva == 0)
        return facts;
    facts.hasExports = true;
    uint64_t dir = image.Offset(exportRva);
    facts.exportName = image.Name(image.U32(dir + 12));
    uint32_t names = image.U32(dir + 24);
    // Checked before the loop, so a false count cannot make it run or allocate without bound.
    if (names > kMaxExports)
        throw NotPe("the export table claims " + std::to_string(names) + " names");
    uint32_t table = image.U32(dir + 32);
    // The table holds one 4-byte address per name. With no names its own address is never looked
    // up, so it may then be zero.
    for (uint32_t i = 0; i < names; i++)
        facts.exports.push_back(image.Name(image.U32(image.Offset(table) + 4ull * i)));
    return facts;
}

std::string MachineName(uint16_t machine)
{
    switch (machine) {
    case 0x14C: return "i386";
    case 0x8664: return "AMD64";
    case 0x1C0: return "ARM";
    case 0x1C2: return "ARM Thumb";
    case 0x1A2: return "SH3";
    case 0x1A6: return "SH4";
    case 0x166: return "MIPS R4000";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", machine);
    return text;
}

std::vector<uint16_t> MachinesFor(uint32_t architecture)
{
    switch (architecture) {
    case 103: case 10003: case 10004: return {0x1A2};
    case 104: case 10005: return {0x1A6};
    case 386: case 486: case 586: return {kMachineI386};
    // A DLL for these processors may be marked as ARM or as Thumb, so both are accepted.
    case 1824: case 2080: case 2336: case 2577: case 70001: return {0x1C0, 0x1C2};
    case 4000: return {0x166};
    }
    return {};
}

}  // namespace cab
