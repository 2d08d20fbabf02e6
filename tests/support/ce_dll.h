// ce_dll.h - small Windows CE DLLs for x86 made by the tests themselves:
// hooks of a few instructions each, for setup DLLs that misbehave on
// purpose (raw Linux system calls, endless loops and allocations, jumps
// out of the image, garbage on the bridge) and headers that lie.
//
//   Dll       what the DLL holds: machine, subsystem, imports, each hook's
//             code, relocations, an entry point, a size to pad to
//   Build     its bytes: .text (the code), .rdata (exports, import names),
//             .idata (the IAT), and .reloc when it has relocations
//   Code      i386 machine code for the hooks, each saving and restoring
//             what cdecl asks a callee to keep
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace cedll {

// ---- code ----
// Each piece is position-independent: data it needs follows its code and
// is found from the address a call pushes.
class Code {
public:
    // push ebx, esi, edi, ebp; mov ebp, esp; call $+5; pop esi (esi: the base)
    Code() { bytes_ = std::string("\x53\x56\x57\x55\x89\xE5\xE8\x00\x00\x00\x00\x5E", 12); }

    Code& Raw(const std::string& bytes) { bytes_ += bytes; return *this; }
    Code& MovEax(uint32_t v) { return Op("\xB8", v); }
    Code& MovEbx(uint32_t v) { return Op("\xBB", v); }
    Code& MovEcx(uint32_t v) { return Op("\xB9", v); }
    Code& MovEdx(uint32_t v) { return Op("\xBA", v); }
    Code& MovEsi(uint32_t v) { return Op("\xBE", v); }
    Code& MovEdi(uint32_t v) { return Op("\xBF", v); }
    Code& PushEbx() { return Raw("\x53"); }
    Code& SubEsp(uint32_t v) { return Op("\x81\xEC", v); }
    Code& MovEdxEax() { return Raw("\x89\xC2"); }
    // lea REG, [esi + offset of the data item]
    Code& LeaEbx(size_t item) { return Lea('\x9E', item); }
    Code& LeaEcx(size_t item) { return Lea('\x8E', item); }
    Code& PushImm(uint32_t v) { return Op("\x68", v); }
    Code& PushEax() { return Raw("\x50"); }
    Code& PushEcx() { return Raw("\x51"); }
    Code& PushEdx() { return Raw("\x52"); }
    Code& MovEcxEsp() { return Raw("\x89\xE1"); }
    Code& MovEdxEsp() { return Raw("\x89\xE2"); }
    Code& MovEbxEax() { return Raw("\x89\xC3"); }
    Code& MovEcxEax() { return Raw("\x89\xC1"); }
    Code& Int80() { return Raw("\xCD\x80"); }
    // A Linux system call: number in eax, arguments set before.
    Code& Syscall(uint32_t number) { return MovEax(number).Int80(); }
    Code& LoopForever() { return Raw("\xEB\xFE"); }
    // Where the next instruction goes, for a jump back to it.
    size_t Here() const { return bytes_.size(); }
    // A short jump (opcode: EB always, 75 if not zero, 77 if above) back to a place.
    Code& JumpBack(char opcode, size_t to)
    {
        bytes_ += opcode;
        bytes_ += static_cast<char>(static_cast<int>(to) - static_cast<int>(bytes_.size() + 1));
        return *this;
    }
    // test eax, eax; jnz over what follows up to Land(): the place to patch.
    size_t SkipIfEaxNonZero()
    {
        Raw("\x85\xC0\x75");
        bytes_ += '\0';
        return bytes_.size() - 1;
    }
    Code& Land(size_t patch)
    {
        bytes_[patch] = static_cast<char>(bytes_.size() - (patch + 1));
        return *this;
    }
    // A data item after the code; its index names it for Lea.
    size_t Data(const std::string& bytes)
    {
        data_.push_back(bytes);
        return data_.size() - 1;
    }
    // mov esp, ebp; pop ebp, edi, esi, ebx; mov eax, value; ret
    std::string Return(uint32_t value)
    {
        Raw("\x89\xEC\x5D\x5F\x5E\x5B");
        MovEax(value);
        Raw("\xC3");
        return Finish();
    }
    // For code that never returns.
    std::string End() { return Finish(); }

private:
    static constexpr size_t kBase = 11;  // the offset of the pop: what esi holds

    Code& Op(const char* opcode, uint32_t v)
    {
        bytes_ += opcode;
        bytes_.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Code& Lea(char modrm, size_t item)
    {
        bytes_ += '\x8D';
        bytes_ += modrm;
        fixups_.push_back({bytes_.size(), item});
        bytes_.append(4, '\0');
        return *this;
    }
    std::string Finish()
    {
        std::vector<size_t> at;
        std::string out = bytes_;
        for (const std::string& d : data_) {
            at.push_back(out.size());
            out += d;
        }
        for (auto [offset, item] : fixups_) {
            uint32_t disp = static_cast<uint32_t>(at[item] - kBase);
            std::memcpy(&out[offset], &disp, 4);
        }
        return out;
    }

    std::string bytes_;
    std::vector<std::string> data_;
    std::vector<std::pair<size_t, size_t>> fixups_;
};

// mov eax, value; ret
inline std::string Returns(uint32_t value)
{
    std::string code = "\xB8";
    code.append(reinterpret_cast<const char*>(&value), 4);
    return code + "\xC3";
}

// ---- the DLL ----
struct Dll {
    uint16_t machine = 0x14C;
    uint16_t subsystem = 9;
    std::string installInit = Returns(0);
    std::string installExit = Returns(0);
    std::string uninstallInit = Returns(1);
    std::string dllMain = Returns(1);
    std::vector<std::pair<std::string, std::vector<std::string>>> imports = {{"COREDLL.dll", {"GetLastError"}}};
    std::vector<uint32_t> relocations;  // HIGHLOW entries at these RVAs
    uint32_t entryPoint = 0;            // 0: DllMain's code
    bool endlessImports = false;        // a lookup table of 5,000 entries, each the first call again
    size_t padTo = 0;                   // the file's size, padded with zeros
};

namespace detail {

inline void Put(std::string& b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline size_t Align(size_t n, size_t a) { return (n + a - 1) / a * a; }

inline uint32_t Get32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

}  // namespace detail

inline std::string Build(const Dll& dll)
{
    using detail::Align;
    using detail::Get32;
    using detail::Put;
    constexpr uint32_t kText = 0x1000;
    constexpr size_t kHeaders = 0x400;

    // .text: each piece of code at a 16-byte boundary.
    std::string text;
    uint32_t at[4];
    const std::string* pieces[4] = {&dll.dllMain, &dll.installInit, &dll.installExit, &dll.uninstallInit};
    for (int i = 0; i < 4; i++) {
        text.resize(Align(text.size(), 16), '\xCC');
        at[i] = kText + static_cast<uint32_t>(text.size());
        text += *pieces[i];
    }

    // .idata (the IAT) after the code, then .rdata: export directory and
    // names, then the import descriptors, their lookup tables, names and
    // DLL names; each section at the next page.
    size_t slotsNeeded = 0;
    for (const auto& import : dll.imports)
        slotsNeeded += dll.endlessImports ? 5000 : import.second.size() + 1;
    const uint32_t kIdata = static_cast<uint32_t>(Align(kText + text.size(), 0x1000));
    const uint32_t kRdata = static_cast<uint32_t>(Align(kIdata + 4 * slotsNeeded, 0x1000));
    std::string rdata(40, '\0'), idata;
    auto rva = [&](size_t offset) { return kRdata + static_cast<uint32_t>(offset); };
    auto cstring = [&](const std::string& s) {
        size_t offset = rdata.size();
        rdata += s;
        rdata += '\0';
        return rva(offset);
    };
    const char* names[3] = {"Install_Exit", "Install_Init", "Uninstall_Init"};  // sorted
    uint32_t nameRva[3];
    uint32_t dllName = cstring("SETUP.dll");
    for (int i = 0; i < 3; i++)
        nameRva[i] = cstring(names[i]);
    rdata.resize(Align(rdata.size(), 4), '\0');
    size_t eat = rdata.size();
    rdata.append(12, '\0');
    Put(rdata, eat, at[1], 4);      // ordinal 1: Install_Init
    Put(rdata, eat + 4, at[2], 4);  // 2: Install_Exit
    Put(rdata, eat + 8, at[3], 4);  // 3: Uninstall_Init
    size_t nameTable = rdata.size();
    rdata.append(12, '\0');
    for (int i = 0; i < 3; i++)
        Put(rdata, nameTable + 4 * static_cast<size_t>(i), nameRva[i], 4);
    size_t ordinals = rdata.size();
    rdata.append(6, '\0');
    Put(rdata, ordinals, 1, 2);      // Install_Exit: index 1
    Put(rdata, ordinals + 2, 0, 2);  // Install_Init: index 0
    Put(rdata, ordinals + 4, 2, 2);  // Uninstall_Init: index 2
    Put(rdata, 12, dllName, 4);
    Put(rdata, 16, 1, 4);
    Put(rdata, 20, 3, 4);
    Put(rdata, 24, 3, 4);
    Put(rdata, 28, rva(eat), 4);
    Put(rdata, 32, rva(nameTable), 4);
    Put(rdata, 36, rva(ordinals), 4);
    size_t exportSize = rdata.size();

    rdata.resize(Align(rdata.size(), 4), '\0');
    size_t descriptors = rdata.size();
    rdata.append(20 * (dll.imports.size() + 1), '\0');
    for (size_t d = 0; d < dll.imports.size(); d++) {
        const auto& [name, calls] = dll.imports[d];
        size_t lookup = rdata.size();
        size_t entries = dll.endlessImports ? 5000 : calls.size() + 1;
        rdata.append(4 * entries, '\0');
        uint32_t slots = kIdata + static_cast<uint32_t>(idata.size());
        idata.append(4 * entries, '\0');
        for (size_t i = 0; i < calls.size(); i++) {
            rdata.resize(Align(rdata.size(), 2), '\0');
            uint32_t hint = rva(rdata.size());
            rdata.append(2, '\0');
            cstring(calls[i]);
            Put(rdata, lookup + 4 * i, hint, 4);
            Put(idata, slots - kIdata + 4 * i, hint, 4);
        }
        for (size_t i = calls.size(); dll.endlessImports && i < entries; i++) {
            Put(rdata, lookup + 4 * i, Get32(rdata, lookup), 4);
            Put(idata, slots - kIdata + 4 * i, Get32(rdata, lookup), 4);
        }
        size_t desc = descriptors + 20 * d;
        Put(rdata, desc, rva(lookup), 4);
        Put(rdata, desc + 12, cstring(name), 4);
        Put(rdata, desc + 16, slots, 4);
    }

    const uint32_t kReloc = static_cast<uint32_t>(Align(kRdata + rdata.size(), 0x1000));
    std::string reloc;
    if (!dll.relocations.empty()) {
        uint32_t page = dll.relocations.front() & ~0xFFFu;
        reloc.assign(8, '\0');
        Put(reloc, 0, page, 4);
        for (uint32_t r : dll.relocations) {
            std::string entry(2, '\0');
            Put(entry, 0, (3u << 12) | ((r - page) & 0xFFF), 2);
            reloc += entry;
        }
        reloc.resize(Align(reloc.size(), 4), '\0');
        Put(reloc, 4, reloc.size(), 4);
    }

    struct Section {
        const char* name;
        uint32_t address;
        const std::string* data;
        uint32_t flags;
    };
    std::vector<Section> sections = {{".text", kText, &text, 0x60000020},
                                     {".idata", kIdata, &idata, 0xC0000040},
                                     {".rdata", kRdata, &rdata, 0x40000040}};
    if (!reloc.empty())
        sections.push_back({".reloc", kReloc, &reloc, 0x42000040});
    const uint32_t kImage = static_cast<uint32_t>(
        Align(sections.back().address + std::max<size_t>(sections.back().data->size(), 1), 0x1000));

    std::string b(kHeaders, '\0');
    b[0] = 'M', b[1] = 'Z';
    Put(b, 0x3C, 0x40, 4);
    Put(b, 0x40, 0x00004550, 4);
    Put(b, 0x44, dll.machine, 2);
    Put(b, 0x46, sections.size(), 2);
    Put(b, 0x54, 224, 2);
    Put(b, 0x56, 0x2102, 2);  // executable, 32-bit, DLL
    size_t o = 0x58;
    Put(b, o, 0x10B, 2);
    Put(b, o + 16, dll.entryPoint ? dll.entryPoint : at[0], 4);
    Put(b, o + 28, 0x10000000, 4);
    Put(b, o + 32, 0x1000, 4);
    Put(b, o + 36, 0x200, 4);
    Put(b, o + 40, 4, 2), Put(b, o + 42, 20, 2);
    Put(b, o + 48, 4, 2), Put(b, o + 50, 20, 2);
    Put(b, o + 56, kImage, 4);
    Put(b, o + 60, kHeaders, 4);
    Put(b, o + 68, dll.subsystem, 2);
    Put(b, o + 92, 16, 4);
    Put(b, o + 96, kRdata, 4);  // export directory
    Put(b, o + 100, exportSize, 4);
    Put(b, o + 104, kRdata + descriptors, 4);  // imports
    Put(b, o + 108, 20 * (dll.imports.size() + 1), 4);
    if (!reloc.empty()) {
        Put(b, o + 96 + 40, kReloc, 4);
        Put(b, o + 96 + 44, reloc.size(), 4);
    }
    size_t table = o + 224;
    for (size_t i = 0; i < sections.size(); i++) {
        const Section& s = sections[i];
        size_t h = table + 40 * i;
        std::memcpy(&b[h], s.name, std::strlen(s.name));
        Put(b, h + 8, s.data->size(), 4);
        Put(b, h + 12, s.address, 4);
        Put(b, h + 16, Align(s.data->size(), 0x200), 4);
        Put(b, h + 20, b.size(), 4);
        Put(b, h + 36, s.flags, 4);
        std::string raw = *s.data;
        raw.resize(Align(raw.size(), 0x200), '\0');
        b += raw;
    }
    if (dll.padTo > b.size())
        b.resize(dll.padTo, '\0');
    return b;
}

}  // namespace cedll
