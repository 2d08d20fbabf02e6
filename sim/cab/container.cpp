// container.cpp - cabinets through libmspack (reading) and libgcab
// (writing), both kept to memory.
//
//   MemorySystem   libmspack's file layer over memory: the cabinet is one
//                  read-only buffer, each member is extracted into a string
//                  that refuses to grow past its bound
//   ReadContainer  open, walk the files, refuse duplicates, oversized
//                  members and folders that would unpack past the bound,
//                  then extract each folder's members in the order of their
//                  bytes, so that each folder is unpacked once
//   WriteContainer one libgcab folder, fixed dates, written to a memory
//                  stream, then read back here and compared member by member
#include "sim/cab/container.h"

#include "sim/cab/ascii.h"
#include <mspack.h>

#include <libgcab.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

namespace cab {
namespace {

// What libmspack's "file name" points at: a buffer to read, or a string to
// fill. The name is never a path.
struct MemoryTarget {
    std::string_view input;
    // Null marks a target to read from: MemoryOpen tells the two kinds apart by this pointer
    // alone. The string belongs to the caller and must outlive the handle.
    std::string* output = nullptr;
    // The most bytes the output may hold in all, not per write; it has no part in reading.
    uint64_t limit = 0;
};

// One open handle. It borrows its target and owns nothing but its position, so several handles may
// read the same buffer independently.
struct MemoryFile {
    MemoryTarget* target;
    size_t at = 0;
};

// Undoes the cast made by AsName. A mode that does not fit the target gives null, which is how
// libmspack expects a failed open, so the input buffer cannot be opened for writing nor a member's
// string for reading.
mspack_file* MemoryOpen(mspack_system*, const char* name, int mode)
{
    auto* target = reinterpret_cast<MemoryTarget*>(const_cast<char*>(name));
    bool writing = mode == MSPACK_SYS_OPEN_WRITE;
    if (writing != (target->output != nullptr))
        return nullptr;
    return reinterpret_cast<mspack_file*>(new MemoryFile{target});
}

// Frees the handle without looking at its target. That matters in ReadContainer, where the input
// target is declared after the Decompressor and so is already gone when the Decompressor's
// destructor closes handles still open on it.
void MemoryClose(mspack_file* file) { delete reinterpret_cast<MemoryFile*>(file); }

// A read near the end comes back short, and one at the end gives 0; libmspack decides whether that
// is an error. With 10 bytes left, a request for 64 copies 10 and returns 10.
int MemoryRead(mspack_file* handle, void* buffer, int bytes)
{
    auto* file = reinterpret_cast<MemoryFile*>(handle);
    if (bytes < 0)
        return -1;
    std::string_view input = file->target->input;
    // The subtraction cannot wrap while reading, because MemorySeek and this function keep the
    // position at or below the input's size.
    size_t count = std::min(static_cast<size_t>(bytes), input.size() - file->at);
    std::memcpy(buffer, input.data() + file->at, count);
    file->at += count;
    return static_cast<int>(count);
}

// Appends to the string and ignores the handle's position. A write that would pass the limit is
// refused whole, with nothing appended, so a member that unpacks to more than it states stops here
// rather than growing in memory.
int MemoryWrite(mspack_file* handle, void* buffer, int bytes)
{
    auto* file = reinterpret_cast<MemoryFile*>(handle);
    MemoryTarget* target = file->target;
    if (bytes < 0 || !target->output || target->output->size() + static_cast<uint64_t>(bytes) > target->limit)
        return -1;
    target->output->append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
    return bytes;
}

// Positions run from 0 to the size inclusive: standing exactly at the end is allowed, one past it
// is not. A refused seek leaves the position as it was.
int MemorySeek(mspack_file* handle, off_t offset, int mode)
{
    auto* file = reinterpret_cast<MemoryFile*>(handle);
    size_t size = file->target->output ? file->target->output->size() : file->target->input.size();
    int64_t base = mode == MSPACK_SYS_SEEK_START ? 0 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<int64_t>(file->at)
                                                                                    : static_cast<int64_t>(size);
    // Worked out in signed 64 bits, so that a negative offset from the current position or the end
    // shows as a negative result and is refused, instead of wrapping to a huge position.
    int64_t to = base + offset;
    if (to < 0 || to > static_cast<int64_t>(size))
        return -1;
    file->at = static_cast<size_t>(to);
    return 0;
}

off_t MemoryTell(mspack_file* handle) { return static_cast<off_t>(reinterpret_cast<MemoryFile*>(handle)->at); }

void MemoryMessage(mspack_file*, const char*, ...) {}

void* MemoryAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void MemoryFree(void* buffer) { std::free(buffer); }
// libmspack passes the source first and the destination second, the reverse of memmove, hence the
// swapped arguments.
void MemoryCopy(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

// The initialisers are positional and must follow the order of the fields in mspack_system. The
// closing null is the field that libmspack requires to be null.
mspack_system MemorySystem()
{
    return mspack_system{MemoryOpen,  MemoryClose, MemoryRead,  MemoryWrite, MemorySeek, MemoryTell,
                         MemoryMessage, MemoryAlloc, MemoryFree, MemoryCopy, nullptr};
}

const char* AsName(MemoryTarget& target) { return reinterpret_cast<const char*>(&target); }

std::string ErrorText(int code)
{
    switch (code) {
    case MSPACK_ERR_READ: return "a read went past the end of the cabinet";
    case MSPACK_ERR_SIGNATURE: return "it is not a cabinet (no \"MSCF\" signature)";
    case MSPACK_ERR_DATAFORMAT: return "the cabinet's structure is corrupt";
    case MSPACK_ERR_CHECKSUM: return "a data block's checksum does not match";
    case MSPACK_ERR_DECRUNCH: return "the compressed data is corrupt";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    // MemoryWrite fails when the limit is passed, and Extract sets that limit to the stated
    // length, so the general write error can be told as this particular one.
    case MSPACK_ERR_WRITE: return "the member is longer than its stated length";
    default: return "libmspack error " + std::to_string(code);
    }
}

// Owns the libmspack reader and the cabinet opened with it. The reader keeps the address of
// system, so system is declared first and the object must stay where it was made. The cabinet is
// closed before the reader that made it is destroyed; either may be null after a failed start or
// open.
struct Decompressor {
    mspack_system system = MemorySystem();
    mscab_decompressor* cabd = mspack_create_cab_decompressor(&system);
    mscabd_cabinet* cabinet = nullptr;
    ~Decompressor()
    {
        if (cabinet)
            cabd->close(cabd, cabinet);
        if (cabd)
            mspack_destroy_cab_decompressor(cabd);
    }
};


// Rounds down to whole MiB: 1,572,864 bytes reads as 1 MiB.
std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The members as stored, each length and name checked before anything is
// allocated for it.
std::vector<mscabd_file*> CheckMemberList(const mscabd_cabinet* cabinet)
{
    std::vector<mscabd_file*> files;
    std::set<std::string> names;
    std::array<bool, 1000> numbers{};
    uint64_t total = 0;
    for (mscabd_file* file = cabinet->files; file; file = file->next) {
        std::string name = file->filename ? file->filename : "";
        // Checked before the member is added, so exactly kMaxMembers are accepted and the next one
        // is refused.
        if (files.size() == kMaxMembers)
            throw BadCabinet(name, "the cabinet holds more than " + std::to_string(kMaxMembers) + " members");
        if (file->length > kMaxMemberBytes)
            throw BadCabinet(name, "its stated length of " + std::to_string(file->length) + " bytes is past the bound of " +
                                       MiB(kMaxMemberBytes));
        total += file->length;
        if (total > kMaxUnpackedBytes)
            throw BadCabinet(name, "the members together pass the bound of " + MiB(kMaxUnpackedBytes));
        // Names are compared without regard to ASCII case, so Setup.000 and SETUP.000 count as the
        // same name.
        if (!names.insert(AsciiLower(name)).second)
            throw BadCabinet(name, "the member is named twice");
        int number = MemberNumber(name);
        // MemberNumber gives at most 999, which fits the array's 1000 entries. The exchange marks
        // the number and returns whether it was already taken, so A.001 and B.001 clash although
        // their names differ. This is what makes the answer of Container::Find unique for a
        // number.
        if (number >= 0 && std::exchange(numbers[static_cast<size_t>(number)], true))
            throw BadCabinet(name, "another member has the same number ." + std::string(name.substr(name.size() - 3)));
        files.push_back(file);
    }
    return files;
}

// The order members are unpacked in: folder by folder, each folder's
// members by where their bytes start, so that libmspack unpacks each folder
// once, going on from where the member before ended. (Asked for a member
// that starts before where it stands, it starts the folder again from its
// first byte.) Empty members come first in their folder: they unpack
// nothing.
std::vector<size_t> UnpackingOrder(const mscabd_cabinet* cabinet, const std::vector<mscabd_file*>& files)
{
    std::map<const mscabd_folder*, size_t> folderIndex;
    for (const mscabd_folder* folder = cabinet->folders; folder; folder = folder->next)
        folderIndex.emplace(folder, folderIndex.size());
    auto key = [&](size_t i) {
        const mscabd_file* file = files[i];
        // Tuples compare from left to right and false sorts before true, which puts empty members
        // first in their folder. Length comes last so that exact copies end up side by side, where
        // CheckUnpacking and ReadContainer look for them.
        return std::make_tuple(folderIndex[file->folder], file->length > 0, file->offset, file->length);
    };
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    // Sorts indices rather than the files, so that callers can still put each member in its stored
    // place. Stability keeps exact copies in stored order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    return order;
}

// What unpacking costs is bounded before it starts: each folder is
// unpacked up to the end of its last member, the folders together at most
// kMaxUnpackedBytes, whatever lies before the members. A member's bytes are
// its own: two members share bytes only as exact copies.
void CheckUnpacking(const std::vector<mscabd_file*>& files, const std::vector<size_t>& order)
{
    // Counts gaps as well as members. In one folder, a member at 0 of 100 bytes adds 100; the
    // next, at 300 of 50 bytes, ends at 350 and adds 250, for 350 in all. An exact copy ends where
    // the one before did and adds nothing.
    uint64_t unpacked = 0;
    const mscabd_file* before = nullptr;  // the member before in the same folder, if it has bytes
    for (size_t i : order) {
        const mscabd_file* file = files[i];
        if (before && before->folder != file->folder)
            before = nullptr;
        if (file->length == 0)
            continue;
        // Widened to 64 bits before adding, since a 32-bit offset plus a 32-bit length could wrap
        // and slip under the bound.
        uint64_t start = file->offset, end = start + file->length;
        uint64_t reached = before ? before->offset + uint64_t{before->length} : 0;
        bool copy = before && before->offset == file->offset && before->length == file->length;
        // Comparing with one neighbour is enough: the order is by start and earlier overlaps were
        // refused, so that neighbour reaches as far as any before it. After a member covering 0 to
        // 100, one starting at 40 is refused and one starting at 100 passes.
        if (before && start < reached && !copy)
            throw BadCabinet(file->filename, "its bytes overlap those of " + std::string(before->filename) +
                                                 " in their folder: a member's bytes are its own");
        if (end > reached)
            unpacked += end - reached;
        if (unpacked > kMaxUnpackedBytes)
            throw BadCabinet(file->filename, "its bytes end " + std::to_string(end) +
                                                 " bytes into its folder's data, all of which are unpacked to reach "
                                                 "it: the cabinet's folders pass the bound of " +
                                                 MiB(kMaxUnpackedBytes) + " unpacked");
        before = file;
    }
}

// Reads the stored fields as UTC, so the result does not depend on the host's time zone. std::tm
// counts years from 1900 and months from 0: midnight on 1 January 2000 becomes year 100, month 0,
// and gives 946684800.
int64_t StoredDate(const mscabd_file& file)
{
    std::tm when{};
    when.tm_year = file.date_y - 1900;
    when.tm_mon = file.date_m - 1;
    when.tm_mday = file.date_d;
    when.tm_hour = file.time_h;
    when.tm_min = file.time_m;
    when.tm_sec = file.time_s;
    return static_cast<int64_t>(timegm(&when));
}

// Empty members are left out, as there is nothing to save by copying them; they go through
// Extract.
bool SameBytes(const mscabd_file& a, const mscabd_file& b)
{
    return a.folder == b.folder && a.length > 0 && a.offset == b.offset && a.length == b.length;
}

// Fills member.bytes and holds it to the stated length from both sides: the target's limit makes a
// longer member fail while it is being written, and the size check afterwards catches a shorter
// one. Expects member.name to be set already, for the messages.
void Extract(Decompressor& d, mscabd_file* file, Member& member)
{
    member.bytes.reserve(file->length);  // bounded by CheckMemberList
    MemoryTarget output{{}, &member.bytes, file->length};
    int error = d.cabd->extract(d.cabd, file, AsName(output));
    if (error != MSPACK_ERR_OK)
        throw BadCabinet(member.name, ErrorText(error));
    if (member.bytes.size() != file->length)
        throw BadCabinet(member.name, "the member holds " + std::to_string(member.bytes.size()) + " bytes, not its stated " +
                                          std::to_string(file->length));
}

}  // namespace

std::string_view CompressionName(Compression compression)
{
    switch (compression) {
    case Compression::None: return "NONE";
    case Compression::MsZip: return "MSZIP";
    case Compression::Quantum: return "Quantum";
    case Compression::Lzx: return "LZX";
    }
    // Reached for method values outside the enumeration, which ReadContainer can store because it
    // casts the cabinet's four bits unchecked.
    return "unknown";
}

// The number is the extension when that is exactly three digits, so the result is 0 to 999, or -1
// otherwise. For "app.042" the last dot is at 3 and the size is 7, the difference is 4, and the
// digits build up to 42; "_setup.xml" fails at its first letter.
int MemberNumber(std::string_view name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot != 4)
        return -1;
    int number = 0;
    for (char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The pointer goes into members and lasts only while that vector is left unchanged. Members
// without a number carry -1, so asking for -1 finds the first of those.
const Member* Container::Find(int number) const
{
    for (const Member& member : members)
        if (member.number == number)
            return &member;
    return nullptr;
}

// All the checks on the list run before the first byte is unpacked, and they must stay in this
// order: CheckUnpacking relies on the sorting done by UnpackingOrder. Members come back in stored
// order although they are unpacked in another. Any failure throws BadCabinet, and the Decompressor
// cleans up on the way out.
Container ReadContainer(std::string_view bytes)
{
    if (bytes.size() > kMaxCabinetBytes)
        throw BadCabinet("", "the cabinet is larger than the bound of " + MiB(kMaxCabinetBytes));
    Decompressor d;
    if (!d.cabd)
        throw BadCabinet("", "cannot start libmspack's cabinet reader");
    // Salvage mode would have libmspack carry on past damage; off, a damaged cabinet is reported
    // as an error.
    d.cabd->set_param(d.cabd, MSCABD_PARAM_SALVAGE, 0);
    // Must live through the last Extract: libmspack keeps this "name" and opens it again when it
    // unpacks.
    MemoryTarget input{bytes};
    d.cabinet = d.cabd->open(d.cabd, AsName(input));
    if (!d.cabinet)
        throw BadCabinet("", ErrorText(d.cabd->last_error(d.cabd)));
    if (d.cabinet->prevcab || d.cabinet->nextcab || (d.cabinet->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)))
        throw BadCabinet("", "the cabinet is one of a set spanning several files; an installation cabinet is one file");
    std::vector<mscabd_file*> files = CheckMemberList(d.cabinet);
    std::vector<size_t> order = UnpackingOrder(d.cabinet, files);
    CheckUnpacking(files, order);
    Container container;
    // Sized once, so that references and pointers into the members hold while the loop fills them
    // out of order.
    container.members.resize(files.size());
    // One past the last index stands for "none yet".
    size_t previous = files.size();  // the member unpacked just before
    for (size_t i : order) {
        const mscabd_file* file = files[i];
        Member& member = container.members[i];
        member.name = file->filename;
        member.number = MemberNumber(member.name);
        // The low four bits are the method; the higher bits carry its settings, such as the LZX
        // window size. So 0x1503 becomes 3.
        member.compression = static_cast<Compression>(file->folder->comp_type & 0x000F);
        member.date = StoredDate(*file);
        // Copies sit next to each other in the unpacking order, so looking one back finds them.
        // Extracting a copy would ask for an offset already passed and make libmspack start the
        // folder again.
        if (previous < files.size() && SameBytes(*files[previous], *file))
            member.bytes = container.members[previous].bytes;
        else
            Extract(d, files[i], member);
        previous = i;
    }
    return container;
}

// ---- writing ----
namespace {

// Gives up one reference. Objects handed on to libgcab stay alive through the references it takes
// itself.
template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// The date every member carries, so that a build is reproducible.
GDateTime* FixedDate() { return g_date_time_new_utc(2000, 1, 1, 0, 0, 0); }

// Reads the result back through ReadContainer, so whatever that refuses, such as two members of
// one name or a total past the bounds, also fails the writing. BadCabinet is turned into a
// runtime_error because the fault lies in the writing, not in a cabinet someone supplied.
void CheckWritten(std::string_view written, const std::vector<MemberToWrite>& members, Compression compression)
{
    Container back;
    try {
        back = ReadContainer(written);
    } catch (const BadCabinet& e) {
        throw std::runtime_error(std::string("libgcab wrote a cabinet that does not read back: ") + e.what());
    }
    if (back.members.size() != members.size())
        throw std::runtime_error("libgcab wrote " + std::to_string(back.members.size()) + " members, not " +
                                 std::to_string(members.size()));
    for (size_t i = 0; i < members.size(); i++) {
        const Member& got = back.members[i];
        // Compared index by index, so the order of the members is checked along with their
        // contents.
        if (got.name != members[i].name || got.bytes != members[i].bytes || got.compression != compression)
            throw std::runtime_error("libgcab wrote the member " + members[i].name + " other than asked (name, bytes or " +
                                     "compression)");
    }
}

}  // namespace

std::string WriteContainer(const std::vector<MemberToWrite>& members, Compression compression)
{
    if (compression != Compression::None && compression != Compression::MsZip)
        throw std::runtime_error("libgcab writes only NONE and MSZIP");
    GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    GPtr<GCabFolder> folder(gcab_folder_new(static_cast<int>(compression)));
    GDateTime* date = FixedDate();
    for (const MemberToWrite& member : members) {
        // g_bytes_new copies the data, and the file takes its own reference, so the one held here
        // can be dropped straight after.
        GBytes* bytes = g_bytes_new(member.bytes.data(), member.bytes.size());
        GPtr<GCabFile> file(gcab_file_new_with_bytes(member.name.c_str(), bytes));
        g_bytes_unref(bytes);
        gcab_file_set_date_time(file.get(), date);
        gcab_file_set_attributes(file.get(), 0x20);  // archive, as an authoring tool leaves it
        if (!gcab_folder_add_file(folder.get(), file.get(), FALSE, nullptr, nullptr))
            throw std::runtime_error("libgcab refused the member " + member.name);
    }
    g_date_time_unref(date);
    GError* error = nullptr;
    if (!gcab_cabinet_add_folder(cabinet.get(), folder.get(), &error)) {
        // The text belongs to the error, so it is copied before the error is cleared. Clearing
        // also sets the pointer back to null.
        std::string message = error ? error->message : "no reason given";
        g_clear_error(&error);
        throw std::runtime_error("libgcab: " + message);
    }
    GPtr<GOutputStream> stream(g_memory_output_stream_new_resizable());
    gboolean written = gcab_cabinet_write_simple(cabinet.get(), stream.get(), nullptr, nullptr, nullptr, &error);
    if (!written || error) {
        std::string message = error ? error->message : "it failed without saying why";
        g_clear_error(&error);
        throw std::runtime_error("libgcab could not write the cabinet: " + message);
    }
    g_output_stream_close(stream.get(), nullptr, nullptr);
    auto* memory = G_MEMORY_OUTPUT_STREAM(stream.get());
    // Copied out because the stream frees its buffer when it is released. The data size is the
    // count of bytes written, whereas the stream's plain size is what it has allocated and may be
    // larger.
    std::string out(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                    g_memory_output_stream_get_data_size(memory));
    CheckWritten(out, members, compression);
    return out;
}

}  // namespace cab
