// control.cpp - reading and writing the control file.
//
//   Reader        little-endian fields at a position, every read bounded
//                 by the file; a read past its end is a BadCabinet
//   sections      one reader per entry kind, each walking its count of
//                 entries from the section's offset
//   ids           unique within a section, and every id an entry names
//                 exists (string ids of lists, dirs of files, hives of keys,
//                 targets of links)
//   Writer        the same fields out, sizes checked against 16 bits
#include "sim/cab/control.h"

#include <algorithm>
#include <set>

namespace cab {
namespace {

// The order is shared by the header's counts and offsets, kSectionNames and the table of readers
// in ParseControl, all indexed by these values. Moving one enumerator without the others would
// read a section with the wrong reader.
enum Section { kStrings, kDirs, kFiles, kHives, kKeys, kLinks, kSectionCount };
constexpr const char* kSectionNames[kSectionCount] = {"STRINGS", "DIRS", "FILES", "REGHIVES", "REGKEYS", "LINKS"};
// The fixed part is a 4-byte signature and eleven 32-bit fields, 4 + 44 = 48. Six 16-bit counts
// follow, up to 60, then six 32-bit offsets, up to 84. The writer patches values at these
// positions.
constexpr size_t kCountsAt = 48;
constexpr size_t kOffsetsAt = 60;
constexpr size_t kTextsAt = 84;  // APPNAME, PROVIDER, UNSUPPORTED: u16 offset, u16 length each

// Holds the rule that at_ never exceeds bytes_.size(): Seek and Need test before at_ moves. The
// bytes are viewed, not copied, so the caller's buffer must outlive the reader and the views it
// hands out.
class Reader {
public:
    // member_ is declared before where_ and so is initialized first: the copy is taken before the
    // argument is moved from.
    Reader(std::string_view bytes, std::string member) : bytes_(bytes), member_(member), where_(std::move(member)) {}

    void Seek(uint64_t at, const std::string& what)
    {
        // A position equal to the file's size is accepted; the next read of one byte or more then
        // fails in Need.
        if (at > bytes_.size())
            Fail(what + " starts at byte " + std::to_string(at) + ", past the end of the file (" +
                 std::to_string(bytes_.size()) + " bytes)");
        at_ = static_cast<size_t>(at);
    }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    std::string_view Bytes(size_t count)
    {
        Need(count);
        std::string_view out = bytes_.substr(at_, count);
        at_ += count;
        return out;
    }
    // Replaces the previous place rather than adding to it, so each reader sets it again as it
    // moves on, and a failure names the entry being read at that moment.
    void SetWhere(const std::string& where) { where_ = member_ + ": " + where; }
    [[noreturn]] void Fail(const std::string& message) const { throw BadCabinet(where_, message); }

private:
    void Need(size_t count) const
    {
        // Written as a subtraction because at_ + count could wrap for a huge count, while
        // bytes_.size() - at_ cannot, at_ being at most the size.
        if (count > bytes_.size() - at_)
            Fail("needs " + std::to_string(count) + " bytes at byte " + std::to_string(at_) + ", past the end of the file (" +
                 std::to_string(bytes_.size()) + " bytes)");
    }
    uint64_t Take(size_t count)
    {
        Need(count);
        uint64_t value = 0;
        // The lowest byte comes first: bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234. The cast to
        // unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
        // bits.
        for (size_t i = 0; i < count; i++)
            value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += count;
        return value;
    }

    std::string_view bytes_;
    size_t at_ = 0;
    std::string member_;
    std::string where_;
};

// A text stored with its NUL, its length counting the NUL.
std::string Text(Reader& in, uint16_t length, const char* what)
{
    // Refused before the read because back() and remove_suffix(1) below need at least one byte.
    // Length 1 is valid and gives an empty text.
    if (length == 0)
        in.Fail(std::string(what) + " has length 0: it cannot hold even its NUL");
    std::string_view bytes = in.Bytes(length);
    if (bytes.back() != '\0')
        in.Fail(std::string(what) + " does not end with a NUL within its length of " + std::to_string(length));
    bytes.remove_suffix(1);
    if (bytes.find('\0') != std::string_view::npos)
        in.Fail(std::string(what) + " holds a NUL before its end");
    return std::string(bytes);
}

// A list of string ids of `length` bytes, ended by id 0.
std::vector<uint16_t> IdList(Reader& in, uint16_t length)
{
    // At least one id is guaranteed from here on, so back() and pop_back() are defined. A length
    // of 6 holding 5, 9, 0 comes out as {5, 9}; the closing 0 is checked and dropped.
    if (length < 2 || length % 2 != 0)
        in.Fail("a list of string ids of " + std::to_string(length) + " bytes: it must be a whole number of ids ending in 0");
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < length / 2u; i++)
        ids.push_back(in.U16());
    if (ids.back() != 0)
        in.Fail("the list of string ids does not end with id 0");
    ids.pop_back();
    // Looked for after the closing 0 is removed, so what is found here is a 0 in the middle, which
    // would leave the length and the terminator disagreeing about where the list ends.
    if (std::find(ids.begin(), ids.end(), 0) != ids.end())
        in.Fail("the list of string ids holds id 0 before its end");
    if (ids.empty())
        in.Fail("the list of string ids is empty");
    return ids;
}

// Counts from 1, and serves until the entry's id has been read; from then on the messages name the
// id instead.
std::string EntryName(Section section, size_t index) { return std::string(kSectionNames[section]) + " entry " + std::to_string(index + 1); }

// Needed just while parsing: these counts and offsets do not go into Control, since WriteControl
// works them out again from the vectors and the output's size.
struct Header {
    uint32_t length = 0;
    uint16_t counts[kSectionCount] = {};
    uint32_t offsets[kSectionCount] = {};
};

// Takes the fields strictly in stored order, each read moving the position on, so adding, dropping
// or swapping a read shifts every field after it. It ends at byte 84, where the header texts'
// offsets and lengths begin.
Header ReadHeader(Reader& in, Control& control, size_t size)
{
    in.SetWhere("header");
    if (size < kHeaderSize)
        in.Fail("the file holds " + std::to_string(size) + " bytes, less than the 100-byte header");
    // The length 4 is given because kSignature is an array that also carries a closing NUL, which
    // the file does not store.
    if (in.Bytes(4) != std::string_view(kSignature, 4))
        in.Fail("the signature is not \"MSCE\"");
    Header header;
    // Read for its four bytes alone, to reach the length at byte 8; the value is dropped, as are
    // the two fields after the length.
    in.U32();
    header.length = in.U32();
    // Both a truncated file and one with bytes added after its end stop here, before any offset is
    // followed.
    if (header.length != size)
        in.Fail("the header gives the file's length as " + std::to_string(header.length) + " bytes, but it holds " +
                std::to_string(size));
    in.U32();
    in.U32();
    control.architecture = in.U32();
    control.minMajor = in.U32();
    control.minMinor = in.U32();
    control.maxMajor = in.U32();
    control.maxMinor = in.U32();
    control.minBuild = in.U32();
    control.maxBuild = in.U32();
    for (uint16_t& count : header.counts)
        count = in.U16();
    for (uint32_t& offset : header.offsets)
        offset = in.U32();
    return header;
}

void ReadHeaderTexts(Reader& in, Control& control)
{
    const char* names[] = {"APPNAME", "PROVIDER", "UNSUPPORTED"};
    uint16_t offsets[3], lengths[3];
    in.SetWhere("header");
    in.Seek(kTextsAt, "the header texts");
    // All three pairs are collected before any text is read, because seeking to a text moves the
    // position away from the table.
    for (int i = 0; i < 3; i++) {
        offsets[i] = in.U16();
        lengths[i] = in.U16();
    }
    for (int i = 0; i < 3; i++) {
        // Length 0 means the text is absent: its offset is not looked at and the field in Control
        // stays empty.
        if (lengths[i] == 0)
            continue;
        in.SetWhere(names[i]);
        in.Seek(offsets[i], names[i]);
        if (i < 2) {
            (i == 0 ? control.appName : control.provider) = Text(in, lengths[i], names[i]);
            continue;
        }
        std::string_view list = in.Bytes(lengths[i]);
        // With the last byte known to be a NUL, the find in the loop below always succeeds, so end
        // is never npos and start moves past a NUL each round until it reaches the list's size.
        if (list.back() != '\0')
            in.Fail("the list of unsupported platforms does not end with a NUL");
        for (size_t start = 0; start < list.size();) {
            size_t end = list.find('\0', start);
            // Two NULs in a row give an empty name, which is skipped: "A", NUL, NUL, "B", NUL
            // yields the two names A and B.
            if (end > start)
                control.unsupported.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
}

void ReadStrings(Reader& in, size_t count, Control& control)
{
    // Entries have no fixed size, so one is found just by having read those before it; the
    // section's offset leads to the first. The other section readers walk the same way.
    for (size_t i = 0; i < count; i++) {
        in.SetWhere(EntryName(kStrings, i));
        StringEntry entry;
        entry.id = in.U16();
        in.SetWhere("STRINGS id " + std::to_string(entry.id));
        uint16_t length = in.U16();
        entry.text = Text(in, length, "the string");
        control.strings.push_back(std::move(entry));
    }
}

void ReadDirs(Reader& in, size_t count, Control& control)
{
    for (size_t i = 0; i < count; i++) {
        in.SetWhere(EntryName(kDirs, i));
        DirEntry entry;
        entry.id = in.U16();
        in.SetWhere("DIRS id " + std::to_string(entry.id));
        entry.parts = IdList(in, in.U16());
        control.dirs.push_back(std::move(entry));
    }
}

void ReadFiles(Reader& in, size_t count, Control& control)
{
    for (size_t i = 0; i < count; i++) {
        in.SetWhere(EntryName(kFiles, i));
        FileEntry entry;
        entry.id = in.U16();
        in.SetWhere("FILES id " + std::to_string(entry.id));
        entry.dir = in.U16();
        entry.unknown = in.U16();
        entry.flags = in.U32();
        entry.name = Text(in, in.U16(), "the file name");
        control.files.push_back(std::move(entry));
    }
}

void ReadHives(Reader& in, size_t count, Control& control)
{
    for (size_t i = 0; i < count; i++) {
        in.SetWhere(EntryName(kHives, i));
        HiveEntry entry;
        entry.id = in.U16();
        in.SetWhere("REGHIVES id " + std::to_string(entry.id));
        entry.root = in.U16();
        entry.unknown = in.U16();
        entry.parts = IdList(in, in.U16());
        control.hives.push_back(std::move(entry));
    }
}

void ReadKeys(Reader& in, size_t count, Control& control)
{
    for (size_t i = 0; i < count; i++) {
        in.SetWhere(EntryName(kKeys, i));
        KeyEntry entry;
        entry.id = in.U16();
        in.SetWhere("REGKEYS id " + std::to_string(entry.id));
        entry.hive = in.U16();
        entry.substitute = in.U16();
        entry.typeFlags = in.U32();
        std::string_view data = in.Bytes(in.U16());
        // One length covers name, NUL and value together. The first NUL is the split; later ones
        // belong to the value, which may hold any bytes. With length 6, "Run", NUL, 1, 0 gives the
        // name "Run" and a two-byte value.
        size_t nul = data.find('\0');
        if (nul == std::string_view::npos)
            in.Fail("the value's name does not end with a NUL within the entry");
        entry.name = std::string(data.substr(0, nul));
        entry.value = std::string(data.substr(nul + 1));
        control.keys.push_back(std::move(entry));
    }
}

void ReadLinks(Reader& in, size_t count, Control& control)
{
    for (size_t i = 0; i < count; i++) {
        in.SetWhere(EntryName(kLinks, i));
        LinkEntry entry;
        entry.id = in.U16();
        in.SetWhere("LINKS id " + std::to_string(entry.id));
        entry.unknown = in.U16();
        entry.base = in.U16();
        entry.target = in.U16();
        entry.kind = in.U16();
        entry.parts = IdList(in, in.U16());
        control.links.push_back(std::move(entry));
    }
}

// Works for every entry type that has a 16-bit id. Once it has passed, a lookup by id has at most
// one answer and looking up id 0 finds nothing, which the reference checks rely on.
template <typename Entry>
void CheckUnique(const std::vector<Entry>& entries, const std::string& member, const char* section)
{
    std::set<uint16_t> seen;
    for (const Entry& entry : entries) {
        std::string where = member + ": " + section + " id " + std::to_string(entry.id);
        if (entry.id == 0)
            throw BadCabinet(where, "id 0 is not an id (it ends lists)");
        if (!seen.insert(entry.id).second)
            throw BadCabinet(where, "the id is given to two entries");
    }
}

void CheckStringIds(const Control& control, const std::vector<uint16_t>& parts, const std::string& where)
{
    for (uint16_t id : parts)
        if (!control.String(id))
            throw BadCabinet(where, "names string id " + std::to_string(id) + ", which STRINGS does not hold");
}

// Must run after all sections are read, as DIRS may name strings and LINKS may name files wherever
// those sections stand in the file. Uniqueness comes first. The first lookup also builds each id
// index, which is then over the finished section.
void CheckReferences(const Control& control, const std::string& member)
{
    CheckUnique(control.strings, member, "STRINGS");
    CheckUnique(control.dirs, member, "DIRS");
    CheckUnique(control.files, member, "FILES");
    CheckUnique(control.hives, member, "REGHIVES");
    CheckUnique(control.keys, member, "REGKEYS");
    CheckUnique(control.links, member, "LINKS");
    for (const DirEntry& dir : control.dirs)
        CheckStringIds(control, dir.parts, member + ": DIRS id " + std::to_string(dir.id));
    for (const FileEntry& file : control.files)
        if (!control.Dir(file.dir))
            throw BadCabinet(member + ": FILES id " + std::to_string(file.id),
                             "names dir id " + std::to_string(file.dir) + ", which DIRS does not hold");
    for (const HiveEntry& hive : control.hives)
        CheckStringIds(control, hive.parts, member + ": REGHIVES id " + std::to_string(hive.id));
    for (const KeyEntry& key : control.keys)
        if (!control.Hive(key.hive))
            throw BadCabinet(member + ": REGKEYS id " + std::to_string(key.id),
                             "names hive id " + std::to_string(key.hive) + ", which REGHIVES does not hold");
    for (const LinkEntry& link : control.links) {
        std::string where = member + ": LINKS id " + std::to_string(link.id);
        CheckStringIds(control, link.parts, where);
        // Kind 1 is looked up among the files, where target 0 fails since no file has id 0. Other
        // kinds are looked up among the dirs, and there 0 is accepted as the installation folder.
        bool found = link.kind == 1 ? control.File(link.target) != nullptr
                                    : link.target == 0 || control.Dir(link.target) != nullptr;
        if (!found)
            throw BadCabinet(where, std::string("its target, ") + (link.kind == 1 ? "file" : "dir") + " id " +
                                        std::to_string(link.target) + ", does not exist");
    }
}

}  // namespace

Control ParseControl(std::string_view bytes, const std::string& member)
{
    Control control;
    Reader in(bytes, member);
    Header header = ReadHeader(in, control, bytes.size());
    ReadHeaderTexts(in, control);
    using SectionReader = void (*)(Reader&, size_t, Control&);
    // Must stay in the order of the Section enum, as s picks the reader, the count, the offset and
    // the name alike.
    const SectionReader readers[kSectionCount] = {ReadStrings, ReadDirs, ReadFiles, ReadHives, ReadKeys, ReadLinks};
    for (int s = 0; s < kSectionCount; s++) {
        // An empty section's offset is not followed, which matches SectionOut writing 0 there.
        if (header.counts[s] == 0)
            continue;
        in.SetWhere(std::string(kSectionNames[s]));
        in.Seek(header.offsets[s], std::string("the section ") + kSectionNames[s]);
        readers[s](in, header.counts[s], control);
    }
    CheckReferences(control, member);
    return control;
}

// ---- writing ----
namespace {

// Appends fields to a string and patches earlier ones once their values are known. A patch
// overwrites bytes already written, so the header has to be laid down in full before the first
// one.
class Writer {
public:
    void U16(size_t value, const char* what)
    {
        if (value > 0xFFFF)
            throw std::length_error(std::string(what) + " does not fit in 16 bits (" + std::to_string(value) + ")");
        Put(value, 2);
    }
    void U32(uint64_t value) { Put(value, 4); }
    void Bytes(std::string_view bytes) { out_ += bytes; }
    void PatchU16(size_t at, size_t value, const char* what)
    {
        if (value > 0xFFFF)
            throw std::length_error(std::string(what) + " does not fit in 16 bits (" + std::to_string(value) + ")");
        out_[at] = static_cast<char>(value & 0xFF);
        out_[at + 1] = static_cast<char>(value >> 8);
    }
    void PatchU32(size_t at, uint64_t value)
    {
        for (int i = 0; i < 4; i++)
            out_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    size_t Size() const { return out_.size(); }
    // Moves the buffer out, so it has to be the last call on the writer.
    std::string Take() { return std::move(out_); }

private:
    void Put(uint64_t value, int count)
    {
        for (int i = 0; i < count; i++)
            out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    std::string out_;
};

void IdListOut(Writer& out, const std::vector<uint16_t>& parts)
{
    // The length is in bytes and counts the closing 0: two ids give (2 + 1) * 2 = 6. The largest
    // list that fits has 32766 ids, 65534 bytes.
    out.U16((parts.size() + 1) * 2, "a list of string ids");
    for (uint16_t id : parts)
        out.U16(id, "a string id");
    out.U16(0, "the list's end");
}

void TextOut(Writer& out, const std::string& text, const char* what)
{
    // The NUL is counted, as Text expects, so the longest text that fits is 65534 bytes.
    out.U16(text.size() + 1, what);
    out.Bytes(text);
    // The explicit length 1 is needed: a view made from the literal alone would stop at the NUL
    // and be empty.
    out.Bytes(std::string_view("\0", 1));
}

// One section's entries; the header's count and offset patched in.
template <typename Entry, typename Emit>
void SectionOut(Writer& out, int section, const std::vector<Entry>& entries, Emit emit)
{
    // Has to come before the entries are emitted, while Size() is still the section's start. For
    // kFiles, index 2, the count goes to 48 + 4 = 52 and the offset to 60 + 8 = 68.
    out.PatchU16(kCountsAt + 2 * section, entries.size(), kSectionNames[section]);
    out.PatchU32(kOffsetsAt + 4 * section, entries.empty() ? 0 : out.Size());
    for (const Entry& entry : entries)
        emit(entry);
}

void HeaderTextOut(Writer& out, int index, std::string_view bytes, const char* what)
{
    if (bytes.empty())
        return;
    // The offset has just 16 bits, so these texts are written straight after the header, ahead of
    // the sections, whose offsets have 32. An app name "Demo" gets offset 100 and length 5, and
    // the provider then starts at 105.
    out.PatchU16(kTextsAt + 4 * index, out.Size(), what);
    out.PatchU16(kTextsAt + 4 * index + 2, bytes.size(), what);
    out.Bytes(bytes);
}

}  // namespace

std::string WriteControl(const Control& c)
{
    Writer out;
    out.Bytes(std::string_view(kSignature, 4));
    // In stored order after the signature. The second zero, at byte 8, holds the place of the
    // file's length, which is patched at the end.
    for (uint64_t field : {0u, 0u, 0u, 1u, c.architecture, c.minMajor, c.minMinor, c.maxMajor, c.maxMinor, c.minBuild,
                           c.maxBuild})
        out.U32(field);
    // Signature and fields make 48 bytes; 26 zero pairs bring the header to 100, giving the later
    // patches of counts, offsets and texts bytes to overwrite.
    while (out.Size() < kHeaderSize)
        out.U16(0, "padding");
    // The NUL is added before the call, so an empty name is still written, as one byte of length
    // 1, and reads back as empty. An empty list of platforms has no bytes and leaves offset and
    // length at 0.
    HeaderTextOut(out, 0, c.appName + '\0', "APPNAME");
    HeaderTextOut(out, 1, c.provider + '\0', "PROVIDER");
    std::string unsupported;
    for (const std::string& name : c.unsupported)
        unsupported += name + '\0';
    HeaderTextOut(out, 2, unsupported, "UNSUPPORTED");
    // The section calls follow header order, and each lambda writes its fields in exactly the
    // order the matching reader takes them; a change to one needs the same change in the other.
    SectionOut(out, kStrings, c.strings, [&](const StringEntry& e) {
        out.U16(e.id, "a string id");
        TextOut(out, e.text, "a string");
    });
    SectionOut(out, kDirs, c.dirs, [&](const DirEntry& e) {
        out.U16(e.id, "a dir id");
        IdListOut(out, e.parts);
    });
    SectionOut(out, kFiles, c.files, [&](const FileEntry& e) {
        out.U16(e.id, "a file id");
        out.U16(e.dir, "a dir id");
        out.U16(e.unknown, "a file id");
        out.U32(e.flags);
        TextOut(out, e.name, "a file name");
    });
    SectionOut(out, kHives, c.hives, [&](const HiveEntry& e) {
        out.U16(e.id, "a hive id");
        out.U16(e.root, "a hive root");
        out.U16(e.unknown, "a hive field");
        IdListOut(out, e.parts);
    });
    SectionOut(out, kKeys, c.keys, [&](const KeyEntry& e) {
        out.U16(e.id, "a key id");
        out.U16(e.hive, "a hive id");
        out.U16(e.substitute, "a substitute flag");
        out.U32(e.typeFlags);
        // The length spans name, NUL and value, so the three together must fit in 65535 bytes. The
        // value's own length is not stored; the reader gets it as what is left after the first
        // NUL.
        out.U16(e.name.size() + 1 + e.value.size(), "a registry value");
        out.Bytes(e.name);
        out.Bytes(std::string_view("\0", 1));
        out.Bytes(e.value);
    });
    SectionOut(out, kLinks, c.links, [&](const LinkEntry& e) {
        out.U16(e.id, "a link id");
        out.U16(e.unknown, "a link field");
        out.U16(e.base, "a link base");
        out.U16(e.target, "a link target");
        out.U16(e.kind, "a link kind");
        IdListOut(out, e.parts);
    });
    // Last, because the size is final only now. ReadHeader refuses a file whose length field
    // differs from its size.
    out.PatchU32(8, out.Size());
    return out.Take();
}

}  // namespace cab
