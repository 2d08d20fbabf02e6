/*
 * pe_headers.c - a PE file's headers checked, its sections copied into the
 * image and protected as their characteristics say; the refusal's text.
 */
#include "ce/loader/pe_image.h"

/* Appends to the refusal's text and drops what does not fit, keeping one byte for the NUL: a size
   of 8 holds 7 characters. The size must be at least 1, since the NUL is written even when nothing
   else is. */
void Say(struct Why *why, const char *piece)
{
    while (*piece != 0 && why->length + 1 < why->size)
        why->text[why->length++] = *piece++;
    why->text[why->length] = 0;
}

/* Leading zeros are dropped, but the last digit stays: 0x1C4 starts at shift 8 and gives "0x1C4",
   while 0 gives "0x0". Eleven bytes hold the prefix, eight digits and the NUL. */
void SayHex(struct Why *why, u32 value)
{
    char digits[11] = "0x";
    int at = 2;
    int shift = 28;
    while (shift > 0 && ((value >> shift) & 0xFu) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        digits[at++] = "0123456789ABCDEF"[(value >> shift) & 0xFu];
    digits[at] = 0;
    Say(why, digits);
}

/* Appends rather than replaces, so a caller can build the start of the sentence with Say and
   SayHex and end it here. */
u32 Refuse(struct Why *why, const char *text)
{
    Say(why, text);
    return ZS_LOAD_REFUSED;
}

/* [offset, offset + length) lies within a region of size bytes. */
int Within(u32 offset, u32 length, u32 size)
{
    /* Subtracting avoids a sum that could wrap: offset 0xFFFFFFF0 plus length 0x20 would come to
       0x10 and seem to fit. */
    return offset <= size && length <= size - offset;
}

/* The DLL's code is called directly in this process, so the answer depends on the processor the
   loader was built for. */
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

/* Fills h step by step, each check clearing the way for the reads after it; after a refusal h is
   only partly set. Section and Directory read through h->file later, so the file's bytes must
   outlive h. */
u32 CheckHeaders(const u8 *file, u32 size, struct Headers *h, struct Why *why)
{
    h->file = file;
    h->fileSize = size;
    if (size < 64 || file[0] != 'M' || file[1] != 'Z')
        return Refuse(why, "not a PE file: it does not start with \"MZ\"");
    u32 pe = Read32(file + 0x3C);
    /* The 24 bytes are the four-byte signature and the 20-byte COFF header read next. */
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
    /* In PE32 the fixed fields take 96 bytes and the data directories follow, so the reads up to o
       + 92 are covered. */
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
    /* The limit of 16 is tested first, as 8 * 0x20000000 would wrap to 0 and pass. Sixteen
       directories need 96 + 128 = 224 bytes. */
    if (h->directoryCount > 16 || 96 + 8 * h->directoryCount > optionalSize)
        return Refuse(why, "the data directories do not fit the optional header");
    if (h->sectionAlignment == 0 || h->sectionAlignment % PAGE != 0)
        return Refuse(why, "the section alignment is not a whole number of pages");
    if (h->sizeOfImage == 0 || h->sizeOfImage > MAX_IMAGE_SIZE || h->sizeOfImage % PAGE != 0)
        return Refuse(why, "the image size is zero, past 64 MiB, or not whole pages");
    /* CopySections copies this many bytes from the file into the image, so both bounds matter. */
    if (h->sizeOfHeaders > h->sizeOfImage || h->sizeOfHeaders > size)
        return Refuse(why, "the headers are larger than the image or the file");
    if (h->sectionCount == 0 || h->sectionCount > MAX_SECTIONS)
        return Refuse(why, "the image has no sections, or more than 96");
    /* The section table starts where the optional header's stated size ends, not after the last
       directory. */
    h->sections = optional + optionalSize;
    if (!Within(h->sections, 40 * h->sectionCount, size))
        return Refuse(why, "the section table runs past the end of the file");
    return ZS_LOAD_OK;
}

/* The 40-byte section header i, unchecked: i must be below sectionCount. Its callers read the
   virtual size at 8, address at 12, raw size at 16, raw offset at 20 and flags at 36. */
const u8 *Section(const struct Headers *h, u32 i)
{
    return h->file + h->sections + 40 * i;
}

/* Needs sizeOfImage writable bytes at base. Bytes past a section's file data are not touched, so
   they are zero only if the memory was. */
u32 CopySections(const struct Headers *h, u8 *base, struct Why *why)
{
    memcpy(base, h->file, h->sizeOfHeaders);
    for (u32 i = 0; i < h->sectionCount; i++) {
        const u8 *s = Section(h, i);
        u32 virtualSize = Read32(s + 8);
        u32 address = Read32(s + 12);
        u32 rawSize = Read32(s + 16);
        u32 rawOffset = Read32(s + 20);
        u32 extent = virtualSize > rawSize ? virtualSize : rawSize;
        if (address % PAGE != 0 || address < h->sizeOfHeaders || !Within(address, extent, h->sizeOfImage))
            return Refuse(why, "a section lies outside the image or off a page boundary");
        u32 copy = rawSize < extent ? rawSize : extent;
        /* File padding past the virtual size is left out: virtual 0x1234 and raw 0x1400 copy
           0x1234 bytes. With a virtual size of 0 the raw size counts. */
        if (virtualSize != 0 && copy > virtualSize)
            copy = virtualSize;
        if (copy != 0 && !Within(rawOffset, copy, h->fileSize))
            return Refuse(why, "a section's data runs past the end of the file");
        memcpy(base + address, h->file + rawOffset, copy);
    }
    return ZS_LOAD_OK;
}

/* A data directory's RVA and size, checked against the image; 0 when absent. */
int Directory(const struct Headers *h, u32 index, u32 *rva, u32 *size)
{
    *rva = 0;
    *size = 0;
    /* Absence is no error: the result is 1 with an RVA of 0, which callers test for themselves. A
       result of 0 means a range outside the image. */
    if (index >= h->directoryCount)
        return 1;
    const u8 *d = h->file + h->directories + 8 * index;
    *rva = Read32(d);
    *size = Read32(d + 4);
    if (*rva == 0)
        return 1;
    return Within(*rva, *size, h->sizeOfImage);
}

/* Measures a section by the larger of its two sizes, the same extent that Protect makes writable. */
int InWritable(const struct Headers *h, u32 rva)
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
int InCode(const struct Headers *h, u32 rva)
{
    for (u32 i = 0; i < h->sectionCount; i++) {
        const u8 *s = Section(h, i);
        u32 virtualSize = Read32(s + 8);
        u32 address = Read32(s + 12);
        /* Comparing with address first keeps the subtraction from wrapping. */
        if ((Read32(s + 36) & SCN_EXECUTE) && rva >= address && rva - address < virtualSize)
            return 1;
    }
    return 0;
}

/* Must come after relocating and binding, which write into sections that may turn read-only here. */
u32 Protect(const struct Headers *h, u8 *base, struct Why *why)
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
        /* Rounds up to whole pages: with pages of 0x1000, an extent of 0x1234 becomes 0x2000. */
        u32 pages = (extent + PAGE - 1) & ~(PAGE - 1);
        /* Sections are made readable whatever their flags say; an empty one is skipped. */
        if (pages != 0 && !zs_protect(base + Read32(s + 12), pages, 1, write, execute))
            return Refuse(why, "a section's protection could not be set");
    }
    return ZS_LOAD_OK;
}
