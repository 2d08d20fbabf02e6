/*
 * pe_map.c - a Windows CE DLL mapped as the device's loader maps it, but
 * never at the base its headers ask for, so that its relocations are
 * proven every time.
 *
 *   zs_map_image    check the headers, map, copy, relocate, bind, protect,
 *                   find the hooks
 *   CheckHeaders    a PE32 DLL for this loader's processor, subsystem 9
 *   Relocate        the base relocation blocks (HIGHLOW only)
 *   Bind            COREDLL.dll's imports by name, to the bridge
 *   Protect         each section as its characteristics say, never
 *                   writable and executable at once
 *   FindHooks       the three hooks in the export directory
 *   zs_refresh_image  the writable sections as the file has them again,
 *                   relocated and bound: a fresh image of the DLL's data,
 *                   its code left as it is (and qemu's translation of it)
 *
 * Every offset and RVA is checked against the file or the image before it
 * is used: the DLL comes from a package, and a package comes from anyone.
 */
#include "ce/loader/loader.h"

/* Relocate, Protect and the header checks round and test by this size, so it must be a power of
   two and match the granularity of mprotect. */
#define PAGE 4096u
#define MAX_IMAGE_SIZE (64u << 20)
#define MAX_SECTIONS 96u
#define MAX_NAME 256u
#define MAX_IMPORTS 4096u
#define MAX_EXPORT_NAMES 65536u

#define MACHINE_I386 0x14Cu
#define MACHINE_ARM 0x1C0u
#define MACHINE_THUMB 0x1C2u
#define SUBSYSTEM_WINDOWS_CE_GUI 9u
#define FILE_EXECUTABLE 0x0002u
#define FILE_DLL 0x2000u
#define SCN_EXECUTE 0x20000000u
#define SCN_READ 0x40000000u
#define SCN_WRITE 0x80000000u
#define REL_ABSOLUTE 0u
#define REL_HIGHLOW 3u
#define DIR_EXPORT 0u
#define DIR_IMPORT 1u
#define DIR_BASERELOC 5u

struct Headers {
    const u8 *file;
    u32 fileSize;
    u32 machine;
    u32 sections;     /* file offset of the section table */
    u32 sectionCount;
    u32 entry;
    u32 imageBase;
    u32 sectionAlignment;
    u32 sizeOfImage;
    u32 sizeOfHeaders;
    u32 directoryCount;
    u32 directories;  /* file offset of the data directories */
};

/* Assembling the value byte by byte gives the little-endian reading at odd addresses too, where a
   direct load on older ARM cores can fault or return rotated bytes. The bytes 4C 01 give 0x14C. */
static u32 Read16(const u8 *at) { return (u32)at[0] | ((u32)at[1] << 8); }
static u32 Read32(const u8 *at) { return Read16(at) | (Read16(at + 2) << 16); }

/* The text of a refusal: pieces appended into why, always NUL-ended. */
struct Why {
    char *text;
    u32 size;
    /* Characters written so far, without the NUL. Say keeps it below size, so text[length] is a
       valid place for the terminator. */
    u32 length;
};

/* Appends at why->length and drops whatever does not fit. With size 8 and length 5, "abcd" adds
   only "ab" and the NUL lands at index 7. The size must be at least 1, since the NUL is written
   even when nothing else is. */
static void Say(struct Why *why, const char *piece)
{
    while (*piece != 0 && why->length + 1 < why->size)
        why->text[why->length++] = *piece++;
    why->text[why->length] = 0;
}

static void SayHex(struct Why *why, u32 value)
{
    /* Room for "0x", eight digits and the NUL. */
    char digits[11] = "0x";
    int at = 2;
    int shift = 28;
    /* Skips leading zero digits but stops at the last one, so 0x1C0 prints as "0x1C0" and 0 still
       prints as "0x0". */
    while (shift > 0 && ((value >> shift) & 0xFu) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        digits[at++] = "0123456789ABCDEF"[(value >> shift) & 0xFu];
    digits[at] = 0;
    Say(why, digits);
}

/* Callers may Say the start of a sentence first and let this finish it, as in "the DLL's machine
   type 0x8664 is not one this loader runs". */
static u32 Refuse(struct Why *why, const char *text)
{
    Say(why, text);
    return ZS_LOAD_REFUSED;
}

/* [offset, offset + length) lies within a region of size bytes. */
static int Within(u32 offset, u32 length, u32 size)
{
    /* Subtracting after the first test avoids a sum that could wrap: offset 0xFFFFFFF0 with length
       0x20 would add up to 0x10 and seem to fit. An empty range at offset == size passes. */
    return offset <= size && length <= size - offset;
}

/* The answer is fixed by the build: an i386 loader takes i386 alone, an ARMv4T one takes ARM and
   Thumb, and other builds take ARM alone. */
static int MachineRuns(u32 machine)
{
#if defined(__i386__)
    return machine == MACHINE_I386;
#elif defined(__ARM_ARCH_4T__)
    return machine == MACHINE_ARM || machine == MACHINE_THUMB;
#else
    return machine == MACHINE_ARM;
#endif
}

/* Fills h while it checks, so a refusal can leave it partly set. The later steps index the file
   and the image by these fields without testing them again, so this has to succeed before any of
   them runs. */
static u32 CheckHeaders(const u8 *file, u32 size, struct Headers *h, struct Why *why)
{
    h->file = file;
    h->fileSize = size;
    /* 64 bytes is the whole DOS header, which makes the read at 0x3C just below valid without a
       test of its own. */
    if (size < 64 || file[0] != 'M' || file[1] != 'Z')
        return Refuse(why, "not a PE file: it does not start with \"MZ\"");
    u32 pe = Read32(file + 0x3C);
    /* 24 bytes are the 4 of the signature and the 20 of the COFF header. The range test comes
       first because the signature is read through the same offset. */
    if (!Within(pe, 24, size) || Read32(file + pe) != 0x00004550u)
        return Refuse(why, "not a PE file: no \"PE\" signature where the DOS header points");
    const u8 *coff = file + pe + 4;
    h->machine = Read16(coff);
    h->sectionCount = Read16(coff + 2);
    u32 optionalSize = Read16(coff + 16);
    u32 characteristics = Read16(coff + 18);
    if (!MachineRuns(h->machine)) {
        Say(why, "the DLL's machine type ");
        SayHex(why, h->machine);
        return Refuse(why, " is not one this loader runs");
    }
    if ((characteristics & (FILE_DLL | FILE_EXECUTABLE)) != (FILE_DLL | FILE_EXECUTABLE))
        return Refuse(why, "the image is not marked an executable DLL");
    u32 optional = pe + 24;
    /* 96 bytes are the fixed PE32 fields; the last one read below is the directory count at 92,
       and the directories start right after it. */
    if (optionalSize < 96 || !Within(optional, optionalSize, size))
        return Refuse(why, "the optional header is cut short");
    const u8 *o = file + optional;
    if (Read16(o) != 0x10B)
        return Refuse(why, "the optional header is not PE32");
    h->entry = Read32(o + 16);
    h->imageBase = Read32(o + 28);
    h->sectionAlignment = Read32(o + 32);
    h->sizeOfImage = Read32(o + 56);
    h->sizeOfHeaders = Read32(o + 60);
    u32 subsystem = Read16(o + 68);
    h->directoryCount = Read32(o + 92);
    h->directories = optional + 96;
    if (subsystem != SUBSYSTEM_WINDOWS_CE_GUI) {
        Say(why, "not a Windows CE DLL: subsystem ");
        SayHex(why, subsystem);
        return Refuse(why, ", not 9 (WINDOWS_CE_GUI)");
    }
    /* The limit of 16 is tested first so that the product cannot wrap. A full set needs 96 + 8 *
       16 = 224 bytes of optional header. */
    if (h->directoryCount > 16 || 96 + 8 * h->directoryCount > optionalSize)
        return Refuse(why, "the data directories do not fit the optional header");
    /* Zero needs its own test, because 0 % PAGE is 0 and would pass as a whole number of pages. */
    if (h->sectionAlignment == 0 || h->sectionAlignment % PAGE != 0)
        return Refuse(why, "the section alignment is not a whole number of pages");
    if (h->sizeOfImage == 0 || h->sizeOfImage > MAX_IMAGE_SIZE || h->sizeOfImage % PAGE != 0)
        return Refuse(why, "the image size is zero, past 64 MiB, or not whole pages");
    /* CopySections copies this many bytes from the file into the image, so both must be large
       enough. */
    if (h->sizeOfHeaders > h->sizeOfImage || h->sizeOfHeaders > size)
        return Refuse(why, "the headers are larger than the image or the file");
    if (h->sectionCount == 0 || h->sectionCount > MAX_SECTIONS)
        return Refuse(why, "the image has no sections, or more than 96");
    /* The section table follows the optional header's declared size, not the last directory used.
       With at most 96 sections its length is at most 3840 bytes, so the product below cannot wrap. */
    h->sections = optional + optionalSize;
    if (!Within(h->sections, 40 * h->sectionCount, size))
        return Refuse(why, "the section table runs past the end of the file");
    return ZS_LOAD_OK;
}

/* i must be below sectionCount, the range CheckHeaders proved to be in the file. In the 40-byte
   entry, callers read the virtual size at 8, the address at 12, the raw size at 16, the raw offset
   at 20 and the characteristics at 36. */
static const u8 *Section(const struct Headers *h, u32 i)
{
    return h->file + h->sections + 40 * i;
}

/* Expects base to be a fresh zeroed mapping of sizeOfImage bytes: whatever is not copied stays
   zero. A section of virtual size 0x1800 with 0x400 raw bytes gets 0x400 copied and 0x1400 left as
   zeros. */
static u32 CopySections(const struct Headers *h, u8 *base, struct Why *why)
{
    memcpy(base, h->file, h->sizeOfHeaders);
    for (u32 i = 0; i < h->sectionCount; i++) {
        const u8 *s = Section(h, i);
        u32 virtualSize = Read32(s + 8);
        u32 address = Read32(s + 12);
        u32 rawSize = Read32(s + 16);
        u32 rawOffset = Read32(s + 20);
        u32 extent = virtualSize > rawSize ? virtualSize : rawSize;
        /* A page-aligned address at or past the headers' end shares no page with them. With 0x400
           bytes of headers the lowest address accepted is 0x1000, so Protect can make the header
           pages read-only without touching a section. */
        if (address % PAGE != 0 || address < h->sizeOfHeaders || !Within(address, extent, h->sizeOfImage))
            return Refuse(why, "a section lies outside the image or off a page boundary");
        u32 copy = rawSize < extent ? rawSize : extent;
        /* Raw data is often padded to the file alignment; the padding past the virtual size is
           dropped. Raw size 0x600 with virtual size 0x5A4 copies 0x5A4 bytes, while a virtual size
           of 0 lets the raw size count in full. */
        if (virtualSize != 0 && copy > virtualSize)
            copy = virtualSize;
        /* A section without raw data may carry any file offset, so the offset is tested only when
           something is copied. */
        if (copy != 0 && !Within(rawOffset, copy, h->fileSize))
            return Refuse(why, "a section's data runs past the end of the file");
        memcpy(base + address, h->file + rawOffset, copy);
    }
    return ZS_LOAD_OK;
}

/* A data directory's RVA and size, checked against the image; 0 when absent. */
static int Directory(const struct Headers *h, u32 index, u32 *rva, u32 *size)
{
    *rva = 0;
    *size = 0;
    /* A missing directory is a success with an RVA of 0; only one that leaves the image returns 0.
       Callers that need the table must test the RVA themselves. */
    if (index >= h->directoryCount)
        return 1;
    const u8 *d = h->file + h->directories + 8 * index;
    *rva = Read32(d);
    *size = Read32(d + 4);
    if (*rva == 0)
        return 1;
    return Within(*rva, *size, h->sizeOfImage);
}

/* The section that holds rva is writable. */
static int InWritable(const struct Headers *h, u32 rva);

/* Every relocation, or (writableOnly) those in writable sections alone. */
static u32 Relocate(const struct Headers *h, u8 *base, struct Why *why, int writableOnly)
{
    u32 rva, size;
    if (!Directory(h, DIR_BASERELOC, &rva, &size))
        return Refuse(why, "the base relocations lie outside the image");
    /* Unsigned arithmetic makes this right for a base below the preferred one as well. Mapped at
       0x40000000 instead of 0x10000000, the delta is 0x30000000 and a stored 0x10001234 becomes
       0x40001234. */
    u32 delta = (u32)(unsigned long)base - h->imageBase;
    u32 at = 0;
    while (at + 8 <= size) {
        u32 page = Read32(base + rva + at);
        u32 blockSize = Read32(base + rva + at + 4);
        /* A block counts its own 8-byte header. Demanding at least 8 guarantees that the outer
           loop moves forward, and an even size keeps the 2-byte entries whole. */
        if (blockSize < 8 || blockSize % 2 != 0 || !Within(at, blockSize, size))
            return Refuse(why, "a base relocation block runs past its directory");
        for (u32 e = at + 8; e + 2 <= at + blockSize; e += 2) {
            u32 entry = Read16(base + rva + e);
            /* The top four bits are the type, the low twelve an offset into the page: entry 0x3A10
               in the block for page 0x1000 is type 3 at RVA 0x1A10. */
            u32 type = entry >> 12;
            u32 target = page + (entry & 0xFFFu);
            /* Entries of this type only pad a block to its alignment and change nothing. */
            if (type == REL_ABSOLUTE)
                continue;
            if (type != REL_HIGHLOW) {
                Say(why, "a base relocation of type ");
                SayHex(why, type);
                return Refuse(why, ", which this loader does not apply");
            }
            /* target < page catches a sum that wrapped past 32 bits; the range test then covers
               all four bytes of the word. */
            if (target < page || !Within(target, 4, h->sizeOfImage))
                return Refuse(why, "a base relocation points outside the image");
            /* When refreshing, words outside the writable sections still hold their relocated
               values. Adding the delta again would spoil them, and Protect has made their pages
               read-only. */
            if (writableOnly && !InWritable(h, target))
                continue;
            u8 *word = base + target;
            u32 value = Read32(word) + delta;
            /* Stored byte by byte because a relocated word need not be aligned. */
            word[0] = (u8)value;
            word[1] = (u8)(value >> 8);
            word[2] = (u8)(value >> 16);
            word[3] = (u8)(value >> 24);
        }
        at += blockSize;
    }
    return ZS_LOAD_OK;
}

/* The NUL-ended name at rva, at most MAX_NAME bytes; 0 when it runs out. */
static const char *NameAt(const struct Headers *h, const u8 *base, u32 rva)
{
    /* The limit counts the NUL, so the longest name accepted has 255 characters. The result points
       into the image and lasts only as long as its mapping. */
    if (rva >= h->sizeOfImage)
        return 0;
    const char *name = (const char *)(base + rva);
    for (u32 i = 0; i < MAX_NAME && rva + i < h->sizeOfImage; i++)
        if (name[i] == 0)
            return name;
    return 0;
}

/* Ignores the case of ASCII letters, so "coredll.dll" matches "COREDLL.dll". Both strings must be
   NUL-ended. */
static int SameAscii(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = (*a >= 'a' && *a <= 'z') ? (char)(*a - 32) : *a;
        char y = (*b >= 'a' && *b <= 'z') ? (char)(*b - 32) : *b;
        if (x != y)
            return 0;
        if (x == 0)
            return 1;
    }
}

/* Exact comparison, used for export names, where case matters. */
static int Same(const char *a, const char *b)
{
    for (; *a == *b; a++, b++)
        if (*a == 0)
            return 1;
    return 0;
}

/* Reads the lookup entry and stores the bridge's address in the slot; both are RVAs whose four
   bytes Bind has checked. An import the bridge lacks is counted in unbound and added to why, with
   the introduction said only for the first, so one message can list several. */
static u32 BindOne(const struct Headers *h, u8 *base, u32 lookup, u32 slot, struct Why *why, u32 *unbound)
{
    u32 entry = Read32(base + lookup);
    /* The top bit marks an import by ordinal, held in the low 16 bits: 0x80000010 is reported as "
       ordinal 0x10". The bridge is asked by name, so such an import always ends up unbound. */
    if (entry & 0x80000000u) {
        if ((*unbound)++ == 0)
            Say(why, "it imports from COREDLL.dll what the bridge does not serve:");
        Say(why, " ordinal ");
        SayHex(why, entry & 0xFFFFu);
        return ZS_LOAD_UNBOUND;
    }
    /* The entry points at a 2-byte hint, which is skipped to reach the name. */
    const char *name = NameAt(h, base, entry + 2);
    if (entry + 2 < entry || name == 0)
        return Refuse(why, "an import's name lies outside the image");
    void *fn = zs_bridge_function(name);
    if (fn == 0) {
        if ((*unbound)++ == 0)
            Say(why, "it imports from COREDLL.dll what the bridge does not serve:");
        Say(why, " ");
        Say(why, name);
        return ZS_LOAD_UNBOUND;
    }
    u32 value = (u32)(unsigned long)fn;
    u8 *word = base + slot;
    word[0] = (u8)value;
    word[1] = (u8)(value >> 8);
    word[2] = (u8)(value >> 16);
    word[3] = (u8)(value >> 24);
    return ZS_LOAD_OK;
}

/* An unbound import does not stop the walk: the remaining ones are still tried, and
   ZS_LOAD_UNBOUND is returned at the closing descriptor. A refusal ends it at once. */
static u32 Bind(const struct Headers *h, u8 *base, struct Why *why)
{
    u32 rva, size;
    if (!Directory(h, DIR_IMPORT, &rva, &size))
        return Refuse(why, "the import directory lies outside the image");
    if (rva == 0)
        return ZS_LOAD_OK;
    u32 unbound = 0;
    /* The walk goes by descriptors of 20 bytes until the empty one, not by the directory's size;
       reaching the end of the image first is a refusal. */
    for (u32 d = rva; Within(d, 20, h->sizeOfImage); d += 20) {
        const u8 *descriptor = base + d;
        u32 lookup = Read32(descriptor);
        u32 nameRva = Read32(descriptor + 12);
        u32 slots = Read32(descriptor + 16);
        if (nameRva == 0 && slots == 0)
            return unbound ? ZS_LOAD_UNBOUND : ZS_LOAD_OK;
        const char *dll = NameAt(h, base, nameRva);
        if (dll == 0)
            return Refuse(why, "an imported DLL's name lies outside the image");
        if (!SameAscii(dll, "COREDLL.dll")) {
            Say(why, "it imports from ");
            Say(why, dll);
            return Refuse(why, ": the bridge serves COREDLL.dll alone");
        }
        /* Without a separate lookup table the slots themselves hold the name entries. BindOne
           reads an entry before overwriting it, so one table can serve as both. */
        if (lookup == 0)
            lookup = slots;
        for (u32 i = 0; i < MAX_IMPORTS; i++) {
            u32 l = lookup + 4 * i, s = slots + 4 * i;
            /* The comparisons with lookup and slots catch an RVA near the top of 32 bits wrapping
               round to a small one. */
            if (l < lookup || s < slots || !Within(l, 4, h->sizeOfImage) || !Within(s, 4, h->sizeOfImage))
                return Refuse(why, "an import table runs past the image");
            if (Read32(base + l) == 0)
                break;
            u32 bound = BindOne(h, base, l, s, why, &unbound);
            if (bound == ZS_LOAD_REFUSED)
                return bound;
        }
    }
    return Refuse(why, "the import directory runs past the image");
}

/* Has to come after Relocate, Bind and CopySections, since they write to pages that become
   read-only here. SCN_READ is not consulted: every section with an extent is made readable. */
static u32 Protect(const struct Headers *h, u8 *base, struct Why *why)
{
    if (!zs_protect(base, (h->sizeOfHeaders + PAGE - 1) & ~(PAGE - 1), 1, 0, 0))
        return Refuse(why, "the headers could not be made read-only");
    for (u32 i = 0; i < h->sectionCount; i++) {
        const u8 *s = Section(h, i);
        u32 virtualSize = Read32(s + 8);
        u32 rawSize = Read32(s + 16);
        u32 extent = virtualSize > rawSize ? virtualSize : rawSize;
        u32 flags = Read32(s + 36);
        int write = (flags & SCN_WRITE) != 0, execute = (flags & SCN_EXECUTE) != 0;
        if (write && execute)
            return Refuse(why, "a section is writable and executable");
        /* Rounds up to whole pages, so an extent of 0x1801 becomes 0x2000. A section without
           extent has no pages to protect and is skipped. */
        u32 pages = (extent + PAGE - 1) & ~(PAGE - 1);
        if (pages != 0 && !zs_protect(base + Read32(s + 12), pages, 1, write, execute))
            return Refuse(why, "a section's protection could not be set");
    }
    return ZS_LOAD_OK;
}

/* Takes the larger of the two sizes as the section's extent, as Protect does when it sets the
   pages' access. Testing rva >= address first keeps the subtraction from wrapping. */
static int InWritable(const struct Headers *h, u32 rva)
{
    for (u32 i = 0; i < h->sectionCount; i++) {
        const u8 *s = Section(h, i);
        u32 address = Read32(s + 12);
        u32 extent = Read32(s + 8) > Read32(s + 16) ? Read32(s + 8) : Read32(s + 16);
        if ((Read32(s + 36) & SCN_WRITE) && rva >= address && rva - address < extent)
            return 1;
    }
    return 0;
}

/* The RVA lies in an executable section. */
static int InCode(const struct Headers *h, u32 rva)
{
    /* Only the virtual size counts here, so padding in the raw data beyond it is not taken for
       code. */
    for (u32 i = 0; i < h->sectionCount; i++) {
        const u8 *s = Section(h, i);
        u32 virtualSize = Read32(s + 8);
        u32 address = Read32(s + 12);
        if ((Read32(s + 36) & SCN_EXECUTE) && rva >= address && rva - address < virtualSize)
            return 1;
    }
    return 0;
}

/* Goes from a name's index through the ordinal table to the function table: name 2 with ordinal 5
   takes the address at functionTable + 20. Expects copied sections and image->hooks zeroed by the
   caller. If a hook's name appears twice, the later entry wins. */
static u32 FindHooks(const struct Headers *h, u8 *base, struct ZsImage *image, struct Why *why)
{
    static const char *const kHooks[3] = {"Install_Init", "Install_Exit", "Uninstall_Init"};
    u32 rva, size;
    if (!Directory(h, DIR_EXPORT, &rva, &size) || (rva != 0 && !Within(rva, 40, h->sizeOfImage)))
        return Refuse(why, "the export directory lies outside the image");
    if (rva == 0)
        return Refuse(why, "the DLL exports nothing: the installer finds no Install_Init");
    const u8 *dir = base + rva;
    u32 functions = Read32(dir + 20), names = Read32(dir + 24);
    u32 functionTable = Read32(dir + 28), nameTable = Read32(dir + 32), ordinalTable = Read32(dir + 36);
    /* The counts are capped before they are multiplied: 4 * 65536 is 262144, far from wrapping. */
    if (names > MAX_EXPORT_NAMES || functions > MAX_EXPORT_NAMES || !Within(functionTable, 4 * functions, h->sizeOfImage) ||
        !Within(nameTable, 4 * names, h->sizeOfImage) || !Within(ordinalTable, 2 * names, h->sizeOfImage))
        return Refuse(why, "the export tables lie outside the image");
    for (u32 i = 0; i < names; i++) {
        const char *name = NameAt(h, base, Read32(base + nameTable + 4 * i));
        if (name == 0)
            return Refuse(why, "an export's name lies outside the image");
        for (u32 k = 0; k < 3; k++) {
            if (!Same(name, kHooks[k]))
                continue;
            u32 ordinal = Read16(base + ordinalTable + 2 * i);
            /* The ordinal table holds plain indexes into the function table, without the export
               base added. */
            if (ordinal >= functions)
                return Refuse(why, "a hook's ordinal lies past the export table");
            u32 target = Read32(base + functionTable + 4 * ordinal);
            /* On ARM, bit 0 of a code address marks Thumb code. It is cleared for the section test
               only; the stored hook keeps it, so that a branch through the pointer enters the
               right state. */
            if (!InCode(h, target & ~1u)) {
                Say(why, kHooks[k]);
                return Refuse(why, " is not code of the DLL (forwarded, or outside every executable section)");
            }
            image->hooks[k] = base + target;
        }
    }
    /* A null entry means that no export had that name, which relies on the array having started as
       zeros. */
    for (u32 k = 0; k < 3; k++)
        if (image->hooks[k] == 0) {
            Say(why, "the DLL does not export ");
            Say(why, kHooks[k]);
            return ZS_LOAD_REFUSED;
        }
    return ZS_LOAD_OK;
}

/* An anonymous mapping of size bytes anywhere but at avoid. */
static u8 *MapAwayFrom(u32 avoid, u32 size)
{
    u8 *first = (u8 *)zs_map(0, size);
    if (first == 0 || (u32)(unsigned long)first != avoid)
        return first;
    /* The first mapping is still held while the second is made, so the kernel cannot hand out the
       avoided address again. If the second fails, the first is released all the same and 0 is
       returned. */
    u8 *second = (u8 *)zs_map(0, size);
    zs_unmap(first, size);
    return second;
}

/* On success image->file keeps pointing at bytes, which must then stay in place and unchanged for
   zs_refresh_image. After a failure image->base is 0 and whyText says why; whySize must be at
   least 1. */
u32 zs_map_image(const u8 *bytes, u32 size, struct ZsImage *image, char *whyText, u32 whySize)
{
    struct Why why = {whyText, whySize, 0};
    struct Headers h;
    /* Zeroed so that image->machine reads 0 when the file is refused before its machine type was
       read. */
    memset(&h, 0, sizeof h);
    memset(image, 0, sizeof *image);
    whyText[0] = 0;
    u32 status = CheckHeaders(bytes, size, &h, &why);
    image->machine = h.machine;
    if (status != ZS_LOAD_OK)
        return status;
    /* An entry of 0 means the DLL has no entry point, and image->entry is then null. Bit 0 is the
       Thumb mark again. */
    if (h.entry != 0 && !InCode(&h, h.entry & ~1u))
        return Refuse(&why, "the entry point is not in an executable section");
    u8 *base = MapAwayFrom(h.imageBase, h.sizeOfImage);
    if (base == 0)
        return Refuse(&why, "no memory for the image");
    image->base = base;
    image->size = h.sizeOfImage;
    image->preferred = h.imageBase;
    /* The order matters: relocations, imports and exports are read from the copied sections, and
       protection closes the pages that the earlier steps write. The chain stops at the first
       status other than ZS_LOAD_OK, so unbound imports also end in the mapping being released. */
    if ((status = CopySections(&h, base, &why)) != ZS_LOAD_OK || (status = Relocate(&h, base, &why, 0)) != ZS_LOAD_OK ||
        (status = Bind(&h, base, &why)) != ZS_LOAD_OK || (status = FindHooks(&h, base, image, &why)) != ZS_LOAD_OK ||
        (status = Protect(&h, base, &why)) != ZS_LOAD_OK) {
        zs_unmap(base, h.sizeOfImage);
        image->base = 0;
        return status;
    }
    image->entry = h.entry != 0 ? base + h.entry : 0;
    image->file = bytes;
    image->fileSize = size;
    return ZS_LOAD_OK;
}

/* Needs an image that zs_map_image mapped successfully. The section ranges are not tested again,
   because CopySections proved them for the same file bytes. A failure after the headers can leave
   the data partly renewed. */
u32 zs_refresh_image(struct ZsImage *image, char *whyText, u32 whySize)
{
    struct Why why = {whyText, whySize, 0};
    struct Headers h;
    memset(&h, 0, sizeof h);
    whyText[0] = 0;
    u32 status = CheckHeaders(image->file, image->fileSize, &h, &why);
    if (status != ZS_LOAD_OK)
        return status;
    for (u32 i = 0; i < h.sectionCount; i++) {
        const u8 *s = Section(&h, i);
        /* Sections that are not writable are passed over: a write there would fault on the
           protection already set. */
        if (!(Read32(s + 36) & SCN_WRITE))
            continue;
        u32 virtualSize = Read32(s + 8), rawSize = Read32(s + 16);
        u32 extent = virtualSize > rawSize ? virtualSize : rawSize;
        u32 copy = rawSize < extent ? rawSize : extent;
        if (virtualSize != 0 && copy > virtualSize)
            copy = virtualSize;
        u8 *at = image->base + Read32(s + 12);
        /* The mapping is no longer fresh, so the zero-filled tail has to be cleared by hand;
           otherwise values from the earlier run would survive past the copied bytes. */
        memset(at, 0, extent);
        memcpy(at, h.file + Read32(s + 20), copy);
    }
    /* The file's bytes hold unrelocated addresses and unbound slots again, so both steps must
       follow the copy. */
    if ((status = Relocate(&h, image->base, &why, 1)) != ZS_LOAD_OK || (status = Bind(&h, image->base, &why)) != ZS_LOAD_OK)
        return status;
    return ZS_LOAD_OK;
}
