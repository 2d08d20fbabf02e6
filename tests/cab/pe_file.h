// pe_file.h - a small PE file with a chosen export table, for cabinets the
// tests build: the setup DLL (.999) without a Windows toolchain.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cabtest {

// A PE file of the given machine and subsystem whose export directory has
// the given name and names (PE32+ for AMD64).
inline std::string MakePe(uint16_t machine, uint16_t subsystem, const std::string& exportName,
                          const std::vector<std::string>& names)
{
    bool plus = machine == 0x8664;
    size_t optionalSize = plus ? 240 : 224;
    std::string b(0x400, '\0');
    auto put = [&b](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; i++)
            b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'M', b[1] = 'Z';
    put(0x3C, 64, 4);
    put(64, 0x00004550, 4);
    put(68, machine, 2);
    put(70, 1, 2);                // one section
    put(84, optionalSize, 2);
    size_t opt = 88;
    put(opt, plus ? 0x20B : 0x10B, 2);
    put(opt + 68, subsystem, 2);
    size_t dirs = opt + (plus ? 112 : 96);
    put(dirs - 4, 16, 4);
    put(dirs, 0x1000, 4);         // the export directory's RVA
    put(dirs + 4, 0x100, 4);
    size_t section = opt + optionalSize;
    std::memcpy(&b[section], ".edata", 6);
    put(section + 8, 0x200, 4);   // virtual size
    put(section + 12, 0x1000, 4); // virtual address
    put(section + 16, 0x200, 4);  // raw size
    put(section + 20, 0x200, 4);  // raw offset
    size_t ed = 0x200;            // file offset of RVA 0x1000
    size_t nameTable = ed + 40, text = nameTable + 4 * names.size();
    auto rva = [](size_t offset) { return 0x1000 + (offset - 0x200); };
    put(ed + 12, rva(text), 4);
    std::memcpy(&b[text], exportName.c_str(), exportName.size() + 1);
    text += exportName.size() + 1;
    put(ed + 24, names.size(), 4);
    put(ed + 32, rva(nameTable), 4);
    for (size_t i = 0; i < names.size(); i++) {
        put(nameTable + 4 * i, rva(text), 4);
        std::memcpy(&b[text], names[i].c_str(), names[i].size() + 1);
        text += names[i].size() + 1;
    }
    return b;
}

inline std::string DevicePe()
{
    return MakePe(0x14C, 9, "SETUP.dll", {"Install_Exit", "Install_Init", "Uninstall_Init"});
}

}  // namespace cabtest
