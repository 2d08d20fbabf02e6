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
#include "ce/loader/pe_image.h"

/* An anonymous mapping of size bytes anywhere but at avoid. */
static u8 *MapAwayFrom(u32 avoid, u32 size)
{
    u8 *first = (u8 *)zs_map(0, size);
    if (first == 0 || (u32)(unsigned long)first != avoid)
        return first;
    u8 *second = (u8 *)zs_map(0, size);
    zs_unmap(first, size);
    return second;
}

u32 zs_map_image(const u8 *bytes, u32 size, struct ZsImage *image, char *whyText, u32 whySize)
{
    struct Why why = {whyText, whySize, 0};
    struct Headers h;
    memset(&h, 0, sizeof h);
    memset(image, 0, sizeof *image);
    whyText[0] = 0;
    u32 status = CheckHeaders(bytes, size, &h, &why);
    image->machine = h.machine;
    if (status != ZS_LOAD_OK)
        return status;
    if (h.entry != 0 && !InCode(&h, h.entry & ~1u))
        return Refuse(&why, "the entry point is not in an executable section");
    u8 *base = MapAwayFrom(h.imageBase, h.sizeOfImage);
    if (base == 0)
        return Refuse(&why, "no memory for the image");
    image->base = base;
    image->size = h.sizeOfImage;
    image->preferred = h.imageBase;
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
        if (!(Read32(s + 36) & SCN_WRITE))
            continue;
        u32 virtualSize = Read32(s + 8), rawSize = Read32(s + 16);
        u32 extent = virtualSize > rawSize ? virtualSize : rawSize;
        u32 copy = rawSize < extent ? rawSize : extent;
        if (virtualSize != 0 && copy > virtualSize)
            copy = virtualSize;
        u8 *at = image->base + Read32(s + 12);
        memset(at, 0, extent);
        memcpy(at, h.file + Read32(s + 20), copy);
    }
    if ((status = Relocate(&h, image->base, &why, 1)) != ZS_LOAD_OK || (status = Bind(&h, image->base, &why)) != ZS_LOAD_OK)
        return status;
    return ZS_LOAD_OK;
}
