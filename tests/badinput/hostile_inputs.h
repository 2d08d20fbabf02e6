// hostile_inputs.h - cabinets and registry files that are well formed and
// only large or deep. The bad-input table's rows, the benchmarks' inputs and
// the cabinet step's fuzz seeds are made here when they are needed, so that
// no megabyte of them is committed.
//
//   AppControl         a control file for "Zentrova": APP.DLL to
//                      %CE1%\Zentrova, InWcopy.ini (W,APP.DLL) to %CE2%
//   Deep..., Many...   that control file grown one way: a key path, a
//                      string used again and again, ids, values, files
//   Cabinet            a control file with its setup DLL and payload
//   ZeroFolderCabinet  one MSZIP folder of zeros with the members at its
//                      end, stored at descending offsets: a few megabytes
//                      that unpack to two gigabytes
//   Registry...        registry files grown from a device's own
#pragma once

#include "sim/cab/container.h"
#include "sim/cab/control.h"
#include "tests/cab/base_control.h"
#include "tests/cab/pe_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace hostileinputs {

inline const std::string kList = "W,APP.DLL\r\n";

inline cab::Control AppControl()
{
    cab::Control c = cabtest::BaseControl();
    c.files = {{1, 1, 1, cab::kFileIgnoreDate, "APP.DLL"}, {2, 2, 2, cab::kFileIgnoreDate, "InWcopy.ini"}};
    return c;
}

inline std::string Printed(const char* format, unsigned n)
{
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// REGHIVES 1 (HKLM) a key path of `levels` components "K", with one value.
inline cab::Control DeepHive(size_t levels)
{
    cab::Control c = AppControl();
    c.strings.push_back({4, "K"});
    c.hives = {{1, cab::kRootLocalMachine, 0, std::vector<uint16_t>(levels, 4)}};
    c.keys = {{1, 1, 0, cab::kValueDword, "Depth", std::string("\x01\x00\x00\x00", 4)}};
    return c;
}

// One string of `length` characters used `times` times: in DIRS 3 after
// %CE1%, or as the key path of REGHIVES 1.
inline cab::Control RepeatedString(size_t length, size_t times, bool inHive)
{
    cab::Control c = AppControl();
    c.strings.push_back({4, std::string(length, 'S')});
    std::vector<uint16_t> parts(times, 4);
    if (inHive) {
        c.hives = {{1, cab::kRootLocalMachine, 0, parts}};
        c.keys = {{1, 1, 0, cab::kValueDword, "Long", std::string("\x01\x00\x00\x00", 4)}};
    } else {
        parts.insert(parts.begin(), 1);
        c.dirs.push_back({3, parts});
    }
    return c;
}

// `strings` strings in all (65,535 at most), and `lists` DIRS entries of
// `ids` string ids each under %CE1%, every lookup a different id.
inline cab::Control ManyIds(size_t lists, size_t ids, unsigned strings = 0xFFFF)
{
    cab::Control c = AppControl();
    for (unsigned id = 4; id <= strings; id++)
        c.strings.push_back({static_cast<uint16_t>(id), std::string(1, static_cast<char>('a' + id % 26))});
    unsigned next = 4;
    for (size_t list = 0; list < lists; list++) {
        std::vector<uint16_t> parts{1};
        for (size_t i = 1; i < ids; i++, next = next == strings ? 4 : next + 1)
            parts.push_back(static_cast<uint16_t>(next));
        c.dirs.push_back({static_cast<uint16_t>(3 + list), parts});
    }
    return c;
}

// `count` DWORD values V00001... in HKLM\Software\Zentrova.
inline cab::Control ManyValues(size_t count)
{
    cab::Control c = AppControl();
    c.strings.push_back({4, "Software"});
    c.hives = {{1, cab::kRootLocalMachine, 0, {4, 2}}};
    for (size_t i = 1; i <= count; i++)
        c.keys.push_back({static_cast<uint16_t>(i), 1, 0, cab::kValueDword, Printed("V%05u", static_cast<unsigned>(i)),
                          std::string("\x2A\x00\x00\x00", 4)});
    return c;
}

// `count` payload files: APP.DLL, InWcopy.ini, then F003.DLL... in %CE1%\Zentrova.
inline cab::Control ManyFiles(size_t count)
{
    cab::Control c = AppControl();
    for (unsigned id = 3; id <= count; id++)
        c.files.push_back({static_cast<uint16_t>(id), 1, static_cast<uint16_t>(id), cab::kFileIgnoreDate,
                           Printed("F%03u.DLL", id)});
    return c;
}

using Members = std::vector<std::pair<std::string, std::string>>;

// The members of a cabinet in the order pack writes them: the .000, the
// .999, then the payload by descending number. InWcopy.ini carries kList;
// every other file `payloadBytes` bytes of its own name repeated.
inline Members MembersOf(const cab::Control& control, size_t payloadBytes = 10)
{
    Members members{{"ZENTROVA.000", cab::WriteControl(control)}, {"ZENTROVA.999", cabtest::DevicePe()}};
    for (auto file = control.files.rbegin(); file != control.files.rend(); ++file) {
        std::string bytes = file->name == "InWcopy.ini" ? kList : std::string();
        while (file->name != "InWcopy.ini" && bytes.size() < payloadBytes)
            bytes += file->name;
        if (file->name != "InWcopy.ini")
            bytes.resize(payloadBytes);
        members.push_back({Printed("ZENTROVA.%03u", file->id), bytes});
    }
    return members;
}

inline std::string Cabinet(const Members& members, cab::Compression compression = cab::Compression::MsZip)
{
    std::vector<cab::MemberToWrite> write;
    for (const auto& [name, bytes] : members)
        write.push_back({name, bytes});
    return cab::WriteContainer(write, compression);
}

inline std::string Cabinet(const cab::Control& control) { return Cabinet(MembersOf(control)); }

namespace detail {

inline void Put(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Deflate's bits: fields from their lowest bit, Huffman codes from their highest.
class Bits {
public:
    void Field(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++)
            Bit((value >> i) & 1);
    }
    void Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            Bit((code >> i) & 1);
    }
    std::string Done()
    {
        if (used_)
            out_ += static_cast<char>(byte_);
        return out_;
    }

private:
    void Bit(uint32_t bit)
    {
        byte_ |= bit << used_;
        if (++used_ == 8) {
            out_ += static_cast<char>(byte_);
            byte_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    uint32_t byte_ = 0;
    int used_ = 0;
};

constexpr size_t kFrame = 32768;  // what an MSZIP block unpacks to, the last one of a folder aside

// 32 KiB of zeros in 1,042 bits: one literal 0, 127 copies of 258 bytes at
// distance 1, one literal 0, the end of the block (fixed Huffman codes).
inline std::string ZeroFrame()
{
    Bits bits;
    bits.Field(1, 1);  // the last block of this frame
    bits.Field(1, 2);  // fixed Huffman codes
    bits.Code(0x30, 8);
    for (int i = 0; i < 127; i++) {
        bits.Code(0xC5, 8);  // length 258
        bits.Code(0, 5);     // distance 1
    }
    bits.Code(0x30, 8);
    bits.Code(0, 7);  // end of block
    return "CK" + bits.Done();
}

inline std::string StoredFrame(std::string_view bytes)
{
    std::string frame = "CK\x01";
    Put(frame, bytes.size(), 2);
    Put(frame, ~bytes.size() & 0xFFFF, 2);
    return frame + std::string(bytes);
}

inline void DataBlock(std::string& out, const std::string& frame, size_t unpacked)
{
    Put(out, 0, 4);  // no checksum
    Put(out, frame.size(), 2);
    Put(out, unpacked, 2);
    out += frame;
}

}  // namespace detail

// One MSZIP folder: `zeroFrames` blocks of 32 KiB of zeros, then the
// members' bytes, laid out so that the members as stored (in the order
// given) stand at descending offsets. At most 65,535 blocks in all.
inline std::string ZeroFolderCabinet(size_t zeroFrames, const Members& members)
{
    std::string tail;
    std::vector<uint64_t> offsets(members.size());
    for (size_t i = members.size(); i-- > 0;) {
        offsets[i] = zeroFrames * detail::kFrame + tail.size();
        tail += members[i].second;
    }
    std::string records;
    for (size_t i = 0; i < members.size(); i++) {
        detail::Put(records, members[i].second.size(), 4);
        detail::Put(records, offsets[i], 4);
        detail::Put(records, 0, 2);       // the folder
        detail::Put(records, 0x2821, 2);  // 2000-01-01
        detail::Put(records, 0, 2);
        detail::Put(records, 0x20, 2);
        records += members[i].first + '\0';
    }
    std::string data;
    std::string zero = detail::ZeroFrame();
    for (size_t i = 0; i < zeroFrames; i++)
        detail::DataBlock(data, zero, detail::kFrame);
    size_t blocks = zeroFrames;
    for (size_t at = 0; at < tail.size(); at += detail::kFrame, blocks++) {
        std::string_view part = std::string_view(tail).substr(at, detail::kFrame);
        detail::DataBlock(data, detail::StoredFrame(part), part.size());
    }
    const size_t headerSize = 36, folderSize = 8;
    std::string cabinet = "MSCF";
    detail::Put(cabinet, 0, 4);
    detail::Put(cabinet, headerSize + folderSize + records.size() + data.size(), 4);
    detail::Put(cabinet, 0, 4);
    detail::Put(cabinet, headerSize + folderSize, 4);  // the first file record
    detail::Put(cabinet, 0, 4);
    detail::Put(cabinet, 3, 1);  // version 1.3
    detail::Put(cabinet, 1, 1);
    detail::Put(cabinet, 1, 2);  // one folder
    detail::Put(cabinet, members.size(), 2);
    detail::Put(cabinet, 0, 6);  // flags, set id, index in the set
    detail::Put(cabinet, headerSize + folderSize + records.size(), 4);
    detail::Put(cabinet, blocks, 2);
    detail::Put(cabinet, 1, 2);  // MSZIP
    return cabinet + records + data;
}

// ---- registry files, grown from a device's own (REGEDIT4) ----

// `count` DWORD values in one key, about 19 bytes a value.
inline std::string RegistryWithValues(std::string registry, size_t count)
{
    registry += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Many]\r\n";
    for (size_t i = 0; i < count; i++)
        registry += Printed("\"V%06u\"=dword:", static_cast<unsigned>(i)) + "0123456789abcdef"[i % 16] + "\r\n";
    return registry;
}

// A binary value whose name is `nameBytes` long and whose data goes on over
// `lines` lines ended by a backslash.
inline std::string RegistryWithContinuedValue(std::string registry, size_t nameBytes, size_t lines)
{
    registry += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Long]\r\n\"" + std::string(nameBytes, 'N') + "\"=hex:";
    for (size_t i = 0; i < lines; i++)
        registry += "01,02,\\\r\n  ";
    return registry + "03\r\n";
}

// Two bytes that code page 1252 leaves undefined, in a name and in a text.
inline std::string RegistryWithUndefinedBytes(std::string registry)
{
    return registry + "\r\n[HKEY_LOCAL_MACHINE\\Software\\Odd]\r\n\"A\x81\"=\"x\x8Dy\"\r\n";
}

// Comment lines up to `bytes` in all.
inline std::string RegistryOfSize(std::string registry, size_t bytes)
{
    registry += "\r\n";
    while (registry.size() < bytes) {
        size_t room = bytes - registry.size();
        registry += room >= 4 ? ";" + std::string(std::min<size_t>(room - 3, 1000), '-') + "\r\n" : std::string(room, ' ');
    }
    return registry;
}

}  // namespace hostileinputs
