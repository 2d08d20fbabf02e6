/*
 * pe_bind.c - the image relocated, its COREDLL.dll imports bound to the
 * bridge by name, and its hooks found among its exports.
 */
#include "ce/loader/pe_image.h"

/* Every relocation, or (writableOnly) those in writable sections alone. */
u32 Relocate(const struct Headers *h, u8 *base, struct Why *why, int writableOnly)
{
    u32 rva, size;
    if (!Directory(h, DIR_BASERELOC, &rva, &size))
        return Refuse(why, "the base relocations lie outside the image");
    /* Unsigned wraparound makes one addition serve both directions. With imageBase 0x10000000 and
       base 0x40000000, delta is 0x30000000 and a word 0x10001234 becomes 0x40001234; a base below
       imageBase wraps to the right result too. */
    u32 delta = (u32)(unsigned long)base - h->imageBase;
    u32 at = 0;
    while (at + 8 <= size) {
        u32 page = Read32(base + rva + at);
        u32 blockSize = Read32(base + rva + at + 4);
        /* The minimum of 8, the block's own header, also keeps the outer loop advancing: a size of
           0 would leave at where it is for ever. */
        if (blockSize < 8 || blockSize % 2 != 0 || !Within(at, blockSize, size))
            return Refuse(why, "a base relocation block runs past its directory");
        for (u32 e = at + 8; e + 2 <= at + blockSize; e += 2) {
            u32 entry = Read16(base + rva + e);
            /* The top four bits are the type, the low twelve an offset into the page: entry 0x3A10
               in the block for page 0x2000 is type 3 at RVA 0x2A10. */
            u32 type = entry >> 12;
            u32 target = page + (entry & 0xFFFu);
            /* Padding that rounds a block up to a multiple of four bytes; it names no word to
               change. */
            if (type == REL_ABSOLUTE)
                continue;
            if (type != REL_HIGHLOW) {
                Say(why, "a base relocation of type ");
                SayHex(why, type);
                return Refuse(why, ", which this loader does not apply");
            }
            if (target < page || !Within(target, 4, h->sizeOfImage))
                return Refuse(why, "a base relocation points outside the image");
            /* Adding delta twice would spoil a word, so a pass over sections copied afresh must
               leave alone the others, whose words already carry it. */
            if (writableOnly && !InWritable(h, target))
                continue;
            u8 *word = base + target;
            /* Written byte by byte, low byte first, because a relocated word need not lie on a
               four-byte boundary. */
            u32 value = Read32(word) + delta;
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
    if (rva >= h->sizeOfImage)
        return 0;
    const char *name = (const char *)(base + rva);
    for (u32 i = 0; i < MAX_NAME && rva + i < h->sizeOfImage; i++)
        if (name[i] == 0)
            return name;
    return 0;
}

/* Windows DLL names ignore case, so coredll.dll and COREDLL.dll are one name. Only a to z are
   folded. */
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

/* Export names are case-sensitive. A mere prefix does not match, since its NUL differs from the
   other's next character. */
static int Same(const char *a, const char *b)
{
    for (; *a == *b; a++, b++)
        if (*a == 0)
            return 1;
    return 0;
}

/* Resolves one import and writes its address into slot. An import the bridge lacks is added to the
   text and counted, the slot left as it was, and the caller goes on; only the first one writes the
   opening phrase. */
static u32 BindOne(const struct Headers *h, u8 *base, u32 lookup, u32 slot, struct Why *why, u32 *unbound)
{
    u32 entry = Read32(base + lookup);
    /* A set top bit means import by number: 0x80000010 is ordinal 0x10. The bridge looks up names
       alone, so these count as unbound. */
    if (entry & 0x80000000u) {
        if ((*unbound)++ == 0)
            Say(why, "it imports from COREDLL.dll what the bridge does not serve:");
        Say(why, " ordinal ");
        SayHex(why, entry & 0xFFFFu);
        return ZS_LOAD_UNBOUND;
    }
    /* A 16-bit hint precedes the name and is skipped. */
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

/* Binds descriptor by descriptor. A malformed table or a foreign DLL ends the walk at once, while
   unbound imports are gathered to the end, so that one refusal lists them together as far as why
   has room. */
u32 Bind(const struct Headers *h, u8 *base, struct Why *why)
{
    u32 rva, size;
    if (!Directory(h, DIR_IMPORT, &rva, &size))
        return Refuse(why, "the import directory lies outside the image");
    if (rva == 0)
        return ZS_LOAD_OK;
    u32 unbound = 0;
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
        /* Without a separate lookup table the slots themselves hold the name RVAs until they are
           bound. Binding such a table again needs the file's contents back in the slots first, or
           function addresses would be read as names. */
        if (lookup == 0)
            lookup = slots;
        for (u32 i = 0; i < MAX_IMPORTS; i++) {
            u32 l = lookup + 4 * i, s = slots + 4 * i;
            if (l < lookup || s < slots || !Within(l, 4, h->sizeOfImage) || !Within(s, 4, h->sizeOfImage))
                return Refuse(why, "an import table runs past the image");
            if (Read32(base + l) == 0)
                break;
            u32 bound = BindOne(h, base, l, s, why, &unbound);
            if (bound == ZS_LOAD_REFUSED)
                return bound;
        }
    }
    /* Reached only when no terminating descriptor, with name and slots both zero, came before the
       end of the image. */
    return Refuse(why, "the import directory runs past the image");
}

/* Fills image->hooks from the export names. The slots must be 0 on entry: one still 0 at the end
   is how a missing hook is noticed. */
u32 FindHooks(const struct Headers *h, u8 *base, struct ZsImage *image, struct Why *why)
{
    /* The order is that of the hook numbers, by which RunHook indexes image->hooks. */
    static const char *const kHooks[3] = {"Install_Init", "Install_Exit", "Uninstall_Init"};
    u32 rva, size;
    if (!Directory(h, DIR_EXPORT, &rva, &size) || (rva != 0 && !Within(rva, 40, h->sizeOfImage)))
        return Refuse(why, "the export directory lies outside the image");
    if (rva == 0)
        return Refuse(why, "the DLL exports nothing: the installer finds no Install_Init");
    const u8 *dir = base + rva;
    u32 functions = Read32(dir + 20), names = Read32(dir + 24);
    u32 functionTable = Read32(dir + 28), nameTable = Read32(dir + 32), ordinalTable = Read32(dir + 36);
    /* The counts are capped before they are multiplied into table sizes. */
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
            /* Names and ordinals run in parallel, and the ordinal indexes the function table: if
               name 2 has ordinal entry 5, its code is at functionTable + 20. */
            u32 ordinal = Read16(base + ordinalTable + 2 * i);
            if (ordinal >= functions)
                return Refuse(why, "a hook's ordinal lies past the export table");
            u32 target = Read32(base + functionTable + 4 * ordinal);
            /* Bit 0 of an ARM code address marks Thumb code. It is cleared for the range check but
               kept in the stored pointer, where an interworking call reads it. */
            if (!InCode(h, target & ~1u)) {
                Say(why, kHooks[k]);
                return Refuse(why, " is not code of the DLL (forwarded, or outside every executable section)");
            }
            image->hooks[k] = base + target;
        }
    }
    for (u32 k = 0; k < 3; k++)
        if (image->hooks[k] == 0) {
            Say(why, "the DLL does not export ");
            Say(why, kHooks[k]);
            return ZS_LOAD_REFUSED;
        }
    return ZS_LOAD_OK;
}
