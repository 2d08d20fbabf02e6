/*
 * pe_image.h - what the loader's reading of a PE file shares: the header
 * fields it keeps, the text of a refusal, and the steps zs_map_image takes
 * (pe_headers.c: the headers, sections and protections; pe_bind.c: the
 * relocations, imports and exports).
 */
#ifndef ZS_PE_IMAGE_H
#define ZS_PE_IMAGE_H

#include "ce/loader/loader.h"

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

static inline u32 Read16(const u8 *at) { return (u32)at[0] | ((u32)at[1] << 8); }
static inline u32 Read32(const u8 *at) { return Read16(at) | (Read16(at + 2) << 16); }

/* The text of a refusal: pieces appended into why, always NUL-ended. */
struct Why {
    char *text;
    u32 size;
    u32 length;
};

void Say(struct Why *why, const char *piece);
void SayHex(struct Why *why, u32 value);
u32 Refuse(struct Why *why, const char *text);  /* says text; ZS_LOAD_REFUSED */

/* [offset, offset + length) lies within a region of size bytes. */
int Within(u32 offset, u32 length, u32 size);
/* The section table's entry i. */
const u8 *Section(const struct Headers *h, u32 i);
/* A data directory's RVA and size, checked against the image; 0 when absent. */
int Directory(const struct Headers *h, u32 index, u32 *rva, u32 *size);
/* The section that holds rva is writable, or executable. */
int InWritable(const struct Headers *h, u32 rva);
int InCode(const struct Headers *h, u32 rva);

/* The steps of zs_map_image, each ZS_LOAD_OK or a refusal said in why. */
u32 CheckHeaders(const u8 *file, u32 size, struct Headers *h, struct Why *why);
u32 CopySections(const struct Headers *h, u8 *base, struct Why *why);
/* Every relocation, or (writableOnly) those in writable sections alone. */
u32 Relocate(const struct Headers *h, u8 *base, struct Why *why, int writableOnly);
u32 Bind(const struct Headers *h, u8 *base, struct Why *why);
u32 FindHooks(const struct Headers *h, u8 *base, struct ZsImage *image, struct Why *why);
u32 Protect(const struct Headers *h, u8 *base, struct Why *why);

#endif
