// pe.cpp - reading a PE file's headers and tables, bounded.
//
//   ReadPe     headers, sections, then each directory the facts hold
//   Image      bounded reads, and RVAs turned into file offsets
//   MapImage   the image laid out at its RVAs
#include "ce/pe.h"

#include <algorithm>
#include <cstdio>

namespace ce {
namespace {

// These limits cap how much a small file can make the reader collect, since the counts come from
// the file itself.
constexpr size_t kMaxExports = 4096;
constexpr size_t kMaxName = 256;
constexpr size_t kMaxSections = 96;
constexpr size_t kMaxImportDlls = 64;
constexpr size_t kMaxImportNames = 4096;
constexpr uint32_t kMaxImageSize = 64u << 20;

// Holds a view, not a copy, so the caller's bytes must outlive it.
class Image {
public:
    explicit Image(std::string_view bytes) : bytes_(bytes) {}

    // Reads size bytes, at most 8, as a little-endian number by starting from the last: 50 45 00
    // 00 gives 0x4550. Offsets are 64-bit so that sums of 32-bit header fields do not wrap before
    // the range test.
    uint64_t U(uint64_t at, int size) const
    {
        if (at + static_cast<uint64_t>(size) > bytes_.size())
            throw NotPe("a header field lies past the end of the file");
        uint64_t v = 0;
        for (int i = size - 1; i >= 0; i--)
            v = (v << 8) | static_cast<unsigned char>(bytes_[static_cast<size_t>(at) + static_cast<size_t>(i)]);
        return v;
    }
    uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(U(at, 2)); }
    uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(U(at, 4)); }
    uint64_t U64(uint64_t at) const { return U(at, 8); }

    // Null until ReadPe has read the section table. Offset, and Name through it, dereference this,
    // so neither may be called earlier.
    std::vector<PeSection>* sections = nullptr;

    // The file offset of a relative virtual address, in what table.
    uint64_t Offset(uint32_t rva, const char* table) const
    {
        // An RVA in a section's zero-filled tail has no byte in the file and is refused. With
        // address 0x1000 and raw offset 0x400, RVA 0x1010 gives file offset 0x410. The result may
        // still lie past the end of the file, which U and Name test when they read.
        for (const PeSection& s : *sections) {
            uint32_t extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.address && rva - s.address < extent && rva - s.address < s.rawSize)
                return static_cast<uint64_t>(s.rawOffset) + (rva - s.address);
        }
        throw NotPe(std::string("the ") + table + " points outside every section");
    }

    std::string Name(uint32_t rva, const char* table) const
    {
        uint64_t at = Offset(rva, table);
        std::string name;
        while (true) {
            if (at >= bytes_.size())
                throw NotPe(std::string("a name in the ") + table + " runs past the end of the file");
            char c = bytes_[static_cast<size_t>(at++)];
            if (c == '\0')
                return name;
            // The NUL is looked for first, so a name of exactly 256 characters is accepted and one
            // more character throws.
            if (name.size() == kMaxName)
                throw NotPe(std::string("a name in the ") + table + " is longer than " + std::to_string(kMaxName) +
                            " bytes");
            name += c;
        }
    }

private:
    std::string_view bytes_;
};

struct Directory {
    uint32_t rva = 0, size = 0;
};

// Collects the exported names in table order; functions exported by ordinal alone do not appear.
// The table's RVA is resolved only inside the loop, so an export table without names may leave it
// 0.
void ReadExports(const Image& image, Directory dir, PeFacts& facts)
{
    if (dir.rva == 0)
        return;
    facts.hasExports = true;
    uint64_t at = image.Offset(dir.rva, "export table");
    facts.exportTimestamp = image.U32(at + 4);
    facts.exportName = image.Name(image.U32(at + 12), "export table");
    uint32_t names = image.U32(at + 24);
    if (names > kMaxExports)
        throw NotPe("the export table claims " + std::to_string(names) + " names");
    uint32_t table = image.U32(at + 32);
    for (uint32_t i = 0; i < names; i++)
        facts.exports.push_back(image.Name(image.U32(image.Offset(table, "export table") + 4ull * i), "export table"));
}

// Walks 20-byte descriptors up to the one whose name and slots are both 0, and does not consult
// the directory's size.
void ReadImports(const Image& image, Directory dir, PeFacts& facts)
{
    if (dir.rva == 0)
        return;
    uint64_t at = image.Offset(dir.rva, "import table");
    for (size_t d = 0;; d++, at += 20) {
        if (d == kMaxImportDlls)
            throw NotPe("the import table names more than " + std::to_string(kMaxImportDlls) + " DLLs");
        uint32_t lookup = image.U32(at), name = image.U32(at + 12), slots = image.U32(at + 16);
        if (name == 0 && slots == 0)
            return;
        PeImport import;
        import.dll = image.Name(name, "import table");
        // Some images have no separate lookup table; in the file the slots then still hold the
        // same entries.
        uint64_t entry = image.Offset(lookup != 0 ? lookup : slots, "import table");
        uint64_t width = facts.pe32Plus ? 8 : 4;
        for (size_t i = 0;; i++, entry += width) {
            if (i == kMaxImportNames)
                throw NotPe("an import table names more than " + std::to_string(kMaxImportNames) + " calls");
            uint64_t value = facts.pe32Plus ? image.U64(entry) : image.U32(entry);
            if (value == 0)
                break;
            // The flag is the top bit of an entry, whose width differs between PE32 and PE32+. An
            // ordinal is recorded in decimal: 0x80000011 becomes "#17".
            uint64_t ordinalFlag = facts.pe32Plus ? (1ull << 63) : (1ull << 31);
            if (value & ordinalFlag)
                import.names.push_back("#" + std::to_string(value & 0xFFFF));
            else
                import.names.push_back(image.Name(static_cast<uint32_t>(value) + 2, "import table"));
        }
        facts.imports.push_back(std::move(import));
    }
}

// Records the types as they stand, without judging whether they can be applied. Entry 0xA010 in
// the block for page 0x2000 becomes RVA 0x2010 with type 10.
void ReadRelocations(const Image& image, Directory dir, PeFacts& facts)
{
    if (dir.rva == 0)
        return;
    uint64_t start = image.Offset(dir.rva, "base relocation table");
    for (uint64_t at = 0; at + 8 <= dir.size;) {
        uint32_t page = image.U32(start + at), blockSize = image.U32(start + at + 4);
        // The minimum of 8, the block's own header, also guarantees that the loop advances.
        if (blockSize < 8 || blockSize % 2 != 0 || at + blockSize > dir.size)
            throw NotPe("a base relocation block runs past its directory");
        for (uint64_t e = 8; e + 2 <= blockSize; e += 2) {
            uint16_t entry = image.U16(start + at + e);
            // Type 0 is padding and is left out of the facts.
            if (entry >> 12 != 0)
                facts.relocations.push_back({page + (entry & 0xFFFu), static_cast<unsigned>(entry >> 12)});
        }
        at += blockSize;
    }
}

}  // namespace

// The sections must be read before the directories, because the directories hold RVAs that can be
// turned into file offsets only through them. Whatever does not add up throws NotPe, so a caller
// gets complete facts or none.
PeFacts ReadPe(std::string_view bytes)
{
    Image image(bytes);
    // 64 bytes cover the DOS header, including the field at 0x3C read next.
    if (bytes.size() < 64 || bytes.substr(0, 2) != "MZ")
        throw NotPe("it does not start with \"MZ\"");
    uint32_t pe = image.U32(0x3C);
    if (image.U32(pe) != 0x00004550)
        throw NotPe("no \"PE\" signature where the DOS header points");
    PeFacts facts;
    uint64_t coff = static_cast<uint64_t>(pe) + 4;
    facts.machine = image.U16(coff);
    uint16_t sectionCount = image.U16(coff + 2);
    facts.timestamp = image.U32(coff + 4);
    uint16_t optionalSize = image.U16(coff + 16);
    facts.characteristics = image.U16(coff + 18);
    uint64_t optional = coff + 20;
    uint16_t magic = image.U16(optional);
    if (magic != 0x10B && magic != 0x20B)
        throw NotPe("the optional header is neither PE32 nor PE32+");
    facts.pe32Plus = magic == 0x20B;
    facts.entryPoint = image.U32(optional + 16);
    // PE32+ widens the image base to 8 bytes and starts it at 24, over a field that only PE32 has.
    // The fields from 32 to 70 read below have the same offsets in both forms.
    facts.imageBase = facts.pe32Plus ? image.U64(optional + 24) : image.U32(optional + 28);
    facts.sectionAlignment = image.U32(optional + 32);
    facts.fileAlignment = image.U32(optional + 36);
    facts.osMajor = image.U16(optional + 40);
    facts.osMinor = image.U16(optional + 42);
    facts.subsystemMajor = image.U16(optional + 48);
    facts.subsystemMinor = image.U16(optional + 50);
    facts.sizeOfImage = image.U32(optional + 56);
    facts.sizeOfHeaders = image.U32(optional + 60);
    facts.checksum = image.U32(optional + 64);
    facts.subsystem = image.U16(optional + 68);
    facts.dllCharacteristics = image.U16(optional + 70);
    // Four stack and heap sizes are 8 bytes instead of 4 in PE32+, which moves the directories 16
    // bytes further. Their count is the 4 bytes just before them in both forms.
    uint64_t directories = optional + (facts.pe32Plus ? 112 : 96);
    uint32_t directoryCount = image.U32(directories - 4);
    if (sectionCount > kMaxSections)
        throw NotPe("the image claims " + std::to_string(sectionCount) + " sections");
    for (uint64_t i = 0; i < sectionCount; i++) {
        uint64_t at = optional + optionalSize + i * 40;
        PeSection s;
        // A name that fills all 8 bytes has no NUL, so the count ends the loop as well.
        for (uint64_t c = 0; c < 8 && image.U(at + c, 1) != 0; c++)
            s.name += static_cast<char>(image.U(at + c, 1));
        s.virtualSize = image.U32(at + 8);
        s.address = image.U32(at + 12);
        s.rawSize = image.U32(at + 16);
        s.rawOffset = image.U32(at + 20);
        s.characteristics = image.U32(at + 36);
        facts.sections.push_back(std::move(s));
    }
    // From here on RVAs can be resolved, which the three readers below depend on.
    image.sections = &facts.sections;
    auto directory = [&](uint32_t index) {
        // A directory the header does not hold comes back with RVA 0, which the readers take as
        // absent.
        if (index >= directoryCount || index >= 16)
            return Directory{};
        return Directory{image.U32(directories + 8ull * index), image.U32(directories + 8ull * index + 4)};
    };
    ReadExports(image, directory(0), facts);
    ReadImports(image, directory(1), facts);
    ReadRelocations(image, directory(5), facts);
    return facts;
}

// facts must come from ReadPe on the same bytes. The result is as the file has it, neither
// relocated nor bound, and bytes that no section supplies stay zero.
std::string MapImage(std::string_view bytes, const PeFacts& facts)
{
    if (facts.sizeOfImage > kMaxImageSize || facts.sizeOfHeaders > facts.sizeOfImage ||
        facts.sizeOfHeaders > bytes.size())
        throw NotPe("the image's size or its headers' do not add up");
    std::string image(facts.sizeOfImage, '\0');
    image.replace(0, facts.sizeOfHeaders, bytes.substr(0, facts.sizeOfHeaders));
    for (const PeSection& s : facts.sections) {
        // A virtual size of 0 lets the raw size stand; otherwise the smaller one is copied. Raw
        // size 0x600 with virtual size 0x5A4 copies 0x5A4 bytes.
        uint64_t copy = std::min(s.rawSize, s.virtualSize != 0 ? s.virtualSize : s.rawSize);
        // The sums are made in 64 bits so that two large 32-bit fields cannot wrap. A raw offset
        // past the end is caught here even when nothing is copied, before substr could throw an
        // exception of its own.
        if (static_cast<uint64_t>(s.rawOffset) + copy > bytes.size() ||
            static_cast<uint64_t>(s.address) + copy > image.size())
            throw NotPe("the section " + s.name + " lies outside the file or the image");
        image.replace(s.address, copy, bytes.substr(s.rawOffset, copy));
    }
    return image;
}

std::string MachineName(uint16_t machine)
{
    switch (machine) {
    case kMachineI386: return "i386";
    case kMachineAmd64: return "AMD64";
    case kMachineArm: return "ARM";
    case kMachineThumb: return "ARM Thumb";
    case 0x1A2: return "SH3";
    case 0x1A6: return "SH4";
    case 0x166: return "MIPS R4000";
    }
    // A type without a name is given in hexadecimal; 16 bits need at most "0xFFFF", which fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", machine);
    return text;
}

// Gives the PE machine types accepted for an architecture number; an unknown number gives an empty
// list. The ARM numbers accept both ARM and Thumb images.
std::vector<uint16_t> MachinesFor(uint32_t architecture)
{
    switch (architecture) {
    case 103: case 10003: case 10004: return {0x1A2};
    case 104: case 10005: return {0x1A6};
    case 386: case 486: case 586: return {kMachineI386};
    case 1824: case 2080: case 2336: case 2577: case 70001: return {kMachineArm, kMachineThumb};
    case 4000: return {0x166};
    }
    return {};
}

}  // namespace ce
