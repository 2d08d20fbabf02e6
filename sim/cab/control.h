// control.h - the control file of a CE installation cabinet (the member
// numbered .000), read and written byte for byte.
//
//   Control          the header's fields and the six sections as stored:
//                    strings as raw 8-bit text, lists of string ids
//   ParseControl     bytes in, a Control out whose every id, offset and
//                    length has been checked; BadCabinet names the entry
//   WriteControl     a Control out as bytes, header first, then the three
//                    header texts, then the sections in header order
//
// The layout is little-endian with a 100-byte header; entries are packed
// without padding and a list of string ids ends with id 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cab {

// A cabinet that cannot be read as one: truncated, corrupt or hostile.
// where names the member and entry ("ZENTROVA.000: FILES id 3"); the
// caller puts the cabinet's file name in front.
class BadCabinet : public std::runtime_error {
public:
    BadCabinet(std::string where, const std::string& message)
        : std::runtime_error(where.empty() ? message : where + ": " + message), where_(std::move(where))
    {
    }
    const std::string& where() const { return where_; }

private:
    std::string where_;
};

inline constexpr size_t kHeaderSize = 100;
inline constexpr char kSignature[] = "MSCE";

// FILES flags.
inline constexpr uint32_t kFileShared = 0x80000000;
inline constexpr uint32_t kFileIgnoreDate = 0x40000000;  // always overwrite
inline constexpr uint32_t kFileKeepNewer = 0x20000000;   // do not overwrite a newer file
inline constexpr uint32_t kFileSelfRegister = 0x10000000;
inline constexpr uint32_t kFileOnlyIfExists = 0x400;
inline constexpr uint32_t kFileNeverOverwrite = 0x10;
inline constexpr uint32_t kFileNoSkip = 0x2;
inline constexpr uint32_t kFileWarnIfSkipped = 0x1;

// REGKEYS type and flags.
inline constexpr uint32_t kValueTypeMask = 0x10001;
inline constexpr uint32_t kValueString = 0x00000;
inline constexpr uint32_t kValueMultiString = 0x10000;
inline constexpr uint32_t kValueBinary = 0x00001;
inline constexpr uint32_t kValueDword = 0x10001;
inline constexpr uint32_t kValueNoOverwrite = 0x2;
// An expandable string, as the Win32 Setup format's AddReg flags write one;
// the public description of the .000 lists it nowhere.
inline constexpr uint32_t kValueExpandString = 0x20000;
// The type bits, the expandable string's among them: the type is the one
// of the four above unless these bits are exactly kValueExpandString.
inline constexpr uint32_t kValueTypeBits = kValueTypeMask | kValueExpandString;

// Hive roots.
inline constexpr uint16_t kRootClasses = 1;
inline constexpr uint16_t kRootCurrentUser = 2;
inline constexpr uint16_t kRootLocalMachine = 3;
inline constexpr uint16_t kRootUsers = 4;

struct StringEntry {
    uint16_t id = 0;
    std::string text;  // without its NUL, in the device's code page
    bool operator==(const StringEntry&) const = default;
};

struct DirEntry {
    uint16_t id = 0;
    std::vector<uint16_t> parts;  // string ids, joined with '\'
    bool operator==(const DirEntry&) const = default;
};

struct FileEntry {
    uint16_t id = 0;  // the member's number
    uint16_t dir = 0;
    uint16_t unknown = 0;  // the same as id in every cabinet described
    uint32_t flags = 0;
    std::string name;  // the installed file's name, without its NUL
    bool operator==(const FileEntry&) const = default;
};

struct HiveEntry {
    uint16_t id = 0;
    uint16_t root = 0;
    uint16_t unknown = 0;
    std::vector<uint16_t> parts;  // string ids of the key path
    bool operator==(const HiveEntry&) const = default;
};

struct KeyEntry {
    uint16_t id = 0;
    uint16_t hive = 0;
    uint16_t substitute = 0;  // 1: expand %InstallDir% and %CEn% in the value
    uint32_t typeFlags = 0;
    std::string name;   // the value's name, without its NUL
    std::string value;  // the value's bytes as stored after the name's NUL
    bool operator==(const KeyEntry&) const = default;
};

struct LinkEntry {
    uint16_t id = 0;
    uint16_t unknown = 0;
    uint16_t base = 0;    // 0 the installation folder, n %CEn%
    uint16_t target = 0;  // a file id, or a dir id (0: the installation folder)
    uint16_t kind = 0;    // 0 a folder, 1 a file
    std::vector<uint16_t> parts;  // string ids of the shortcut's name
    bool operator==(const LinkEntry&) const = default;
};

// Where each id of a section stands, so that an id is found in one step
// whatever the section's size. Derived from the section, so it takes no part
// in comparing two control files.
class IdIndex {
public:
    // The first entry with that id, or nullptr; the index is made again
    // when the section's size has changed since it was made.
    template <typename Entry>
    const Entry* Find(const std::vector<Entry>& entries, uint16_t id) const
    {
        if (!built_ || count_ != entries.size())
            Build(entries);
        return id < positions_.size() && positions_[id] >= 0 ? &entries[static_cast<size_t>(positions_[id])] : nullptr;
    }
    bool operator==(const IdIndex&) const { return true; }

private:
    template <typename Entry>
    void Build(const std::vector<Entry>& entries) const
    {
        uint16_t top = 0;
        for (const Entry& entry : entries)
            top = std::max(top, entry.id);
        positions_.assign(entries.empty() ? 0 : size_t{top} + 1, -1);
        for (size_t i = entries.size(); i-- > 0;)
            positions_[entries[i].id] = static_cast<int32_t>(i);
        count_ = entries.size();
        built_ = true;
    }

    mutable std::vector<int32_t> positions_;
    mutable size_t count_ = 0;
    mutable bool built_ = false;
};

struct Control {
    uint32_t architecture = 0;
    uint32_t minMajor = 0, minMinor = 0, maxMajor = 0, maxMinor = 0;
    uint32_t minBuild = 0, maxBuild = 0;
    std::string appName;
    std::string provider;
    std::vector<std::string> unsupported;
    std::vector<StringEntry> strings;
    std::vector<DirEntry> dirs;
    std::vector<FileEntry> files;
    std::vector<HiveEntry> hives;
    std::vector<KeyEntry> keys;
    std::vector<LinkEntry> links;

    // By id, in one step each (IdIndex). An entry's id changed in place,
    // the section's size the same, is not seen: change ids by making the
    // section again.
    const StringEntry* String(uint16_t id) const { return stringIds_.Find(strings, id); }
    const DirEntry* Dir(uint16_t id) const { return dirIds_.Find(dirs, id); }
    const FileEntry* File(uint16_t id) const { return fileIds_.Find(files, id); }
    const HiveEntry* Hive(uint16_t id) const { return hiveIds_.Find(hives, id); }
    bool operator==(const Control&) const = default;

private:
    IdIndex stringIds_, dirIds_, fileIds_, hiveIds_;
};

// member names the control file in messages. Throws BadCabinet.
Control ParseControl(std::string_view bytes, const std::string& member = ".000");

// Throws std::length_error when a text, a list or the file would not fit
// the format's 16-bit lengths and counts.
std::string WriteControl(const Control& control);

}  // namespace cab
