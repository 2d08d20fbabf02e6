// check_device_dll.cpp - the boundary of a device build of SETUP.dll: what a
// Windows CE loader reads before it runs a line of the module.
//
//   check_device_dll --machine 0x1C0 --ce-version 3.00 SETUP.dll REBASED.dll SETUP.dll.map
//
// REBASED.dll is the same link at another base; the map is the linker's,
// for where DllMain lies. Each check prints PASS or FAIL with what it saw;
// the exit status is 1 when one failed, 2 on bad usage.
#include "ce/pe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each entry of the call list becomes its name as a string literal with a comma after it, so
// including the list inside the braces fills the set. The other two macro arguments are dropped
// here.
#define COREDLL_CALL(name, desktopDll, desktopName) #name,
const std::set<std::string> kCalls = {
#include "coredll/calls.h"
};
#undef COREDLL_CALL

// CheckTables compares the export table with this set for equality, so a missing hook and an extra
// export both fail.
const std::set<std::string> kHooks = {"Install_Exit", "Install_Init", "Uninstall_Init"};

// Raised only by Check; main turns any count above zero into exit status 1.
int gFailed = 0;

// A failed check is counted and the run goes on, so one run reports every check it reaches.
void Check(const std::string& what, bool ok, const std::string& saw)
{
    std::cout << (ok ? "PASS " : "FAIL ") << what << ": " << saw << "\n";
    gFailed += ok ? 0 : 1;
}

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Join(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : " ") + n;
    return text.empty() ? "(none)" : text;
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Throws when the file can't be opened; main catches that and reports it as a FAIL.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The VA of DllMain in a linker map: the line whose last word is the name,
// its first word the address (ld.lld's map and GNU ld's alike).
uint64_t DllMainInMap(const std::string& map)
{
    std::istringstream lines(map);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // The size test comes first because back() on an empty line is undefined. A line such as
        // "10001000 DllMain" gives 0x10001000; the first match wins, and a name with a leading
        // underscore counts too.
        if (w.size() >= 2 && (w.back() == "DllMain" || w.back() == "_DllMain") && w.size() <= 5)
            return std::stoull(w.front(), nullptr, 16);
    }
    // Zero means not found, and CheckTables fails the entry point on it.
    return 0;
}

// The result points into pe.sections, so it lives no longer than pe. An address in the headers or
// in a gap gives nullptr.
const ce::PeSection* SectionAt(const ce::PeFacts& pe, uint32_t rva)
{
    for (const ce::PeSection& s : pe.sections)
        if (rva >= s.address && rva - s.address < std::max(s.virtualSize, s.rawSize))
            return &s;
    return nullptr;
}

void CheckHeaders(const ce::PeFacts& pe, uint16_t machine, uint16_t major, uint16_t minor)
{
    Check("machine", pe.machine == machine, ce::MachineName(pe.machine) + " " + Hex(pe.machine));
    Check("subsystem", pe.subsystem == ce::kSubsystemWindowsCeGui, std::to_string(pe.subsystem) + " (9 is WINDOWS_CE_GUI)");
    // Pads the minor number to two digits as versions are written: 3 and 0 give "3.00".
    auto version = [](uint16_t a, uint16_t b) {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%02u", a, b);
        return std::string(text);
    };
    Check("CE version", pe.osMajor == major && pe.osMinor == minor && pe.subsystemMajor == major &&
                            pe.subsystemMinor == minor,
          "operating system " + version(pe.osMajor, pe.osMinor) + ", subsystem " +
              version(pe.subsystemMajor, pe.subsystemMinor));
    bool dll = (pe.characteristics & ce::kFileDll) && (pe.characteristics & ce::kFileExecutable) &&
               !(pe.characteristics & ce::kFileRelocsStripped);
    Check("a relocatable DLL", dll, "characteristics " + Hex(pe.characteristics));
    Check("no timestamp", pe.timestamp == 0 && pe.exportTimestamp == 0,
          "file " + Hex(pe.timestamp) + ", export directory " + Hex(pe.exportTimestamp));
    Check("no desktop DLL characteristics", pe.dllCharacteristics == 0, Hex(pe.dllCharacteristics));
}

void CheckLayout(const ce::PeFacts& pe)
{
    bool aligned = pe.sectionAlignment == 0x1000 && pe.fileAlignment == 0x200 && pe.sizeOfHeaders % 0x200 == 0;
    Check("alignment", aligned,
          "sections " + Hex(pe.sectionAlignment) + ", file " + Hex(pe.fileAlignment) + ", headers " +
              Hex(pe.sizeOfHeaders));
    std::string saw;
    bool ok = !pe.sections.empty();
    // Where the previous section ends, rounded up to a page. The next one must start there or
    // later, which rules out overlap and disorder.
    uint32_t end = 0;
    for (const ce::PeSection& s : pe.sections) {
        uint32_t f = s.characteristics;
        bool execute = f & ce::kSectionExecute, write = f & ce::kSectionWrite;
        // Code must be readable and never writable; any other section must be readable,
        // initialized data.
        bool kindOk = execute ? (f & ce::kSectionCode) && (f & ce::kSectionRead) && !write
                              : (f & ce::kSectionInitializedData) && (f & ce::kSectionRead);
        if (s.name == ".reloc")
            kindOk = kindOk && (f & ce::kSectionDiscardable) && !write;
        // Raw size must reach the virtual size, so no section relies on the loader to fill a tail
        // with zeros.
        bool placed = s.address % 0x1000 == 0 && s.address >= end && s.rawOffset % 0x200 == 0 &&
                      s.rawSize % 0x200 == 0 && s.rawSize >= s.virtualSize;
        ok = ok && kindOk && placed;
        // Rounds the size up to whole pages: a section at 0x1000 of 0x1234 bytes takes 0x2000 and
        // ends at 0x3000.
        end = s.address + ((std::max(s.virtualSize, s.rawSize) + 0xFFFu) & ~0xFFFu);
        saw += (saw.empty() ? "" : ", ") + s.name + " " + Hex(f) + (kindOk && placed ? "" : " (wrong)");
    }
    Check("sections as a conventional linker writes them", ok && pe.sizeOfImage == end,
          saw + "; image " + Hex(pe.sizeOfImage) + ", sections end at " + Hex(end));
}

void CheckTables(const ce::PeFacts& pe, uint64_t dllMain)
{
    std::set<std::string> dlls, names;
    bool byName = true;
    for (const ce::PeImport& import : pe.imports) {
        dlls.insert(Upper(import.dll));
        for (const std::string& n : import.names) {
            names.insert(n);
            byName = byName && n[0] != '#';
        }
    }
    // The set folds repeats together, so the count is tested as well: two import entries for the
    // same DLL fail.
    Check("import DLLs", dlls == std::set<std::string>{"COREDLL.DLL"} && pe.imports.size() == 1, Join(dlls));
    Check("imports by name", byName && names == kCalls, Join(names));

    std::set<std::string> exports(pe.exports.begin(), pe.exports.end());
    Check("export directory name", pe.exportName == "SETUP.dll", pe.exportName);
    Check("exports", exports == kHooks && pe.exports.size() == 3, Join(exports));

    const ce::PeSection* entry = SectionAt(pe, pe.entryPoint);
    // The map gives a virtual address and the header an offset from the image base, so the base is
    // added before comparing.
    bool isDllMain = dllMain != 0 && pe.imageBase + pe.entryPoint == dllMain;
    Check("entry point DllMain", isDllMain && entry && (entry->characteristics & ce::kSectionExecute),
          Hex(pe.entryPoint) + " (DllMain at " + Hex(dllMain - pe.imageBase) + ")");
}

// The two links, each laid out at its own base, differ exactly where a base
// relocation says: apply them to the first and the two are the same.
void CheckRelocations(std::string_view bytes, const ce::PeFacts& pe, std::string_view otherBytes)
{
    ce::PeFacts other = ce::ReadPe(otherBytes);
    std::string image = ce::MapImage(bytes, pe), otherImage = ce::MapImage(otherBytes, other);
    // With equal bases the delta would be zero and the comparison would prove nothing about
    // relocations; with unequal sizes the bytes can't be paired.
    if (image.size() != otherImage.size() || other.imageBase == pe.imageBase) {
        Check("base relocations cover every absolute address", false,
              "the second link is not the same image at another base");
        return;
    }
    // Unsigned on purpose of the arithmetic below: a lower second base wraps, and adding the
    // wrapped delta still gives the right low bytes.
    uint64_t delta = other.imageBase - pe.imageBase;
    bool typesOk = true;
    for (const ce::PeRelocation& r : pe.relocations) {
        // Type 3 patches 32 bits and type 10 patches 64. Any other type gets width 0 and fails the
        // check, as does a width that doesn't fit the image's format.
        unsigned width = r.type == 3 ? 4 : r.type == 10 ? 8 : 0;
        typesOk = typesOk && width != 0 && (width == 4) != pe.pe32Plus && r.rva + width <= image.size();
        // The failure is already held in typesOk; skipping keeps the copies below inside the
        // image.
        if (width == 0 || r.rva + width > image.size())
            continue;
        uint64_t value = 0;
        std::memcpy(&value, image.data() + r.rva, width);
        // From base 0x10000000 to 0x00400000, a stored 0x10001234 becomes 0x00401234; the carry
        // above 32 bits is lost when only four bytes are written back.
        value += delta;
        std::memcpy(image.data() + r.rva, &value, width);
    }
    // What the headers say of the base, and the checksum that follows from it.
    uint32_t peOffset = 0;
    std::memcpy(&peOffset, image.data() + 0x3C, 4);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    size_t optional = static_cast<size_t>(peOffset) + 24;
    size_t baseField = optional + (pe.pe32Plus ? 24 : 28), baseWidth = pe.pe32Plus ? 8 : 4;
    for (std::string* im : {&image, &otherImage}) {
        // Both fields differ between the links without any relocation covering them, so they are
        // blanked in both images. The replacement has the same length, which keeps later offsets
        // in place.
        im->replace(baseField, baseWidth, baseWidth, '\0');
        im->replace(optional + 64, 4, 4, '\0');
    }
    size_t differ = 0;
    std::string first;
    for (size_t i = 0; i < image.size(); i++)
        if (image[i] != otherImage[i] && differ++ == 0)
            first = " first at RVA " + Hex(i);
    Check("base relocations cover every absolute address", typesOk && differ == 0,
          std::to_string(pe.relocations.size()) + " relocations; " + std::to_string(differ) +
              " bytes differ once they are applied" + first);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: check_device_dll --machine 0x1C0 --ce-version 4.20 SETUP.dll REBASED.dll SETUP.dll.map\n";
    uint16_t machine = 0;
    unsigned major = 0, minor = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--machine" && i + 1 < argc)
            machine = static_cast<uint16_t>(std::stoul(argv[++i], nullptr, 16));
        else if (arg == "--ce-version" && i + 1 < argc && std::sscanf(argv[++i], "%u.%u", &major, &minor) == 2) {
        } else if (arg == "--help") {
            std::cout << usage;
            return 0;
        } else
            files.push_back(arg);
    }
    if (machine == 0 || files.size() != 3) {
        std::cerr << usage;
        return 2;
    }
    try {
        std::string bytes = ReadFile(files[0]), rebased = ReadFile(files[1]), map = ReadFile(files[2]);
        ce::PeFacts pe = ce::ReadPe(bytes);
        CheckHeaders(pe, machine, static_cast<uint16_t>(major), static_cast<uint16_t>(minor));
        CheckLayout(pe);
        CheckTables(pe, DllMainInMap(map));
        CheckRelocations(bytes, pe, rebased);
    } catch (const std::exception& e) {
        // An unreadable file or a PE that can't be parsed counts as a failed check, not as bad
        // usage.
        std::cout << "FAIL " << files[0] << ": " << e.what() << "\n";
        return 1;
    }
    return gFailed == 0 ? 0 : 1;
}
