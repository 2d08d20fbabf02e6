/*
 * pe_layout.S - the parts of a Windows CE DLL for ARM that no Debian linker
 * writes: the DOS and PE headers, the section table, the import table of
 * COREDLL.dll with a thunk for each call, the export directory of
 * "SETUP.dll" and the base relocations of the thunks.
 *
 * ld.lld links the module's position-independent code with this file under
 * pe.ld, which places the sections at their virtual addresses (page-aligned
 * RVAs from ZS_IMAGE_BASE) and their file offsets (512-byte aligned), and
 * defines the RVAs and sizes used here (__rva_*, __size_*, __raw_*, __file_*).
 * llvm-objcopy -O binary then writes the image by file offset.
 *
 * Every RVA written here is an absolute symbol of pe.ld, or a distance
 * within one section of this file added to one, so nothing in the headers
 * is an address that a loader would have to move. The thunks' literals are
 * the image's only absolute addresses; the .reloc block lists each.
 *
 *   ZS_CE_MACHINE      0x1C0 (ARM, ARMv4) or 0x1C2 (THUMB, ARMv4I)
 *   ZS_CE_INTERWORK    1 where the thunks branch with bx (ARMv4I)
 *   ZS_CE_MAJOR/MINOR  the Windows CE version in the headers
 */

#ifndef ZS_CE_MACHINE
#error "ZS_CE_MACHINE is the PE machine type (0x1C0 or 0x1C2)"
#endif

#define SECTIONS_COUNT 4
#define OPTIONAL_HEADER_SIZE 224
#define DLL_CHARACTERISTICS 0x210E /* executable, no line numbers or local symbols, 32-bit, DLL */
#define SUBSYSTEM_WINDOWS_CE_GUI 9
#define TEXT_FLAGS 0x60000020      /* code, execute, read */
#define RDATA_FLAGS 0x40000040     /* initialized data, read */
#define IDATA_FLAGS 0xC0000040     /* initialized data, read, write: the loader binds the IAT */
#define RELOC_FLAGS 0x42000040     /* initialized data, discardable, read */
#define REL_BASED_HIGHLOW 3

/* The labels pe.ld places and measures. */
        .globl  zs_thunks, zs_thunks_end, zs_edata, zs_import, zs_ilt, zs_iat, zs_names, zs_reloc
        .hidden zs_thunks, zs_thunks_end, zs_edata, zs_import, zs_ilt, zs_iat, zs_names, zs_reloc

/* ---- headers: DOS header and stub, PE signature, COFF and optional headers, sections ---- */
        .section .zs.headers, "a", %progbits
zs_headers:
        .ascii  "MZ"
        .short  0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0
        .fill   4, 2, 0                 /* e_res */
        .short  0, 0                    /* e_oemid, e_oeminfo */
        .fill   10, 2, 0                /* e_res2 */
        .word   zs_pe - zs_headers      /* e_lfanew */
zs_dos_stub:                            /* 16-bit: print the line below and end with 1 */
        .byte   0x0E, 0x1F, 0xBA
        .short  zs_dos_text - zs_dos_stub
        .byte   0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21
zs_dos_text:
        .ascii  "A Windows CE DLL: it runs on the device.\r\n$"
        .balign 16, 0

zs_pe:
        .ascii  "PE\0\0"
        .short  ZS_CE_MACHINE
        .short  SECTIONS_COUNT
        .word   0                       /* no timestamp: the same input gives the same bytes */
        .word   0, 0                    /* no symbol table */
        .short  OPTIONAL_HEADER_SIZE
        .short  DLL_CHARACTERISTICS

zs_optional:
        .short  0x10B                   /* PE32 */
        .byte   2, 0                    /* linker version */
        .word   __raw_text              /* SizeOfCode */
        .word   __raw_data              /* SizeOfInitializedData */
        .word   0                       /* no uninitialized data */
        .word   __rva_DllMain           /* entry point */
        .word   __rva_text              /* BaseOfCode */
        .word   __rva_rdata             /* BaseOfData */
        .word   ZS_IMAGE_BASE
        .word   0x1000                  /* SectionAlignment */
        .word   0x200                   /* FileAlignment */
        .short  ZS_CE_MAJOR, ZS_CE_MINOR /* operating system */
        .short  0, 0                    /* image version */
        .short  ZS_CE_MAJOR, ZS_CE_MINOR /* subsystem */
        .word   0                       /* Win32VersionValue */
        .word   __size_image
        .word   __raw_headers           /* SizeOfHeaders */
        .word   0                       /* CheckSum */
        .short  SUBSYSTEM_WINDOWS_CE_GUI
        .short  0                       /* DllCharacteristics */
        .word   0x10000, 0x1000         /* stack reserve, commit */
        .word   0x100000, 0x1000        /* heap reserve, commit */
        .word   0                       /* LoaderFlags */
        .word   16                      /* data directories */
        .word   __rva_zs_edata, zs_edata_end - zs_edata              /* 0 export */
        .word   __rva_zs_import, zs_import_end - zs_import           /* 1 import */
        .word   0, 0, 0, 0, 0, 0                                     /* 2-4 */
        .word   __rva_zs_reloc, zs_reloc_end - zs_reloc              /* 5 base relocations */
        .word   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                   /* 6-11 */
        .word   __rva_zs_iat, zs_iat_end - zs_iat                    /* 12 IAT */
        .word   0, 0, 0, 0, 0, 0                                     /* 13-15 */

.macro SECTION_HEADER name, id, flags
        .ascii  "\name"                /* eight bytes, NUL-padded */
        .word   __size_\id, __rva_\id, __raw_\id, __file_\id
        .word   0, 0                    /* no COFF relocations or line numbers */
        .short  0, 0
        .word   \flags
.endm
        SECTION_HEADER ".text\0\0\0", text, TEXT_FLAGS
        SECTION_HEADER ".rdata\0\0", rdata, RDATA_FLAGS
        SECTION_HEADER ".idata\0\0", idata, IDATA_FLAGS
        SECTION_HEADER ".reloc\0\0", reloc, RELOC_FLAGS
        .balign 0x200, 0

/* ---- imports: one descriptor for COREDLL.dll; ILT and IAT by name ---- */
        .section .zs.import, "a", %progbits
zs_import:
        .word   __rva_zs_ilt            /* OriginalFirstThunk */
        .word   0, 0                    /* TimeDateStamp, ForwarderChain */
        .word   __rva_zs_names + (zs_dll_name - zs_names)
        .word   __rva_zs_iat            /* FirstThunk */
        .fill   5, 4, 0                 /* the closing descriptor */
zs_import_end:

        .section .zs.ilt, "a", %progbits
zs_ilt:
        .section .zs.iat, "a", %progbits
zs_iat:
        .section .zs.names, "a", %progbits
zs_names:
zs_dll_name:
        .asciz  "COREDLL.dll"
        .balign 2, 0

        .section .zs.thunks, "ax", %progbits
        .arm
zs_thunks:

/* One import: its hint and name, its ILT and IAT slots (both the name's
 * RVA until the loader binds the IAT), and the thunk the module calls. */
.macro IMPORT name
        .section .zs.names, "a", %progbits
zs_name_\name:
        .short  0                       /* hint: none, the loader looks the name up */
        .asciz  "\name"
        .balign 2, 0
        .section .zs.ilt, "a", %progbits
        .word   __rva_zs_names + (zs_name_\name - zs_names)
        .section .zs.iat, "a", %progbits
zs_iat_\name:
        .word   __rva_zs_names + (zs_name_\name - zs_names)
        .section .zs.thunks, "ax", %progbits
        .global \name
        .hidden \name
        .type   \name, %function
        .balign 4
\name:
        ldr     ip, zs_literal_\name
        ldr     ip, [ip]
#if ZS_CE_INTERWORK
        bx      ip
#else
        mov     pc, ip
#endif
zs_literal_\name:
        .word   zs_iat_\name            /* absolute: in the .reloc block below */
        .size   \name, . - \name
.endm

#define COREDLL_CALL(name, desktopDll, desktopName) IMPORT name
#include "coredll/calls.h"
#undef COREDLL_CALL

        .section .zs.ilt, "a", %progbits
        .word   0
        .section .zs.iat, "a", %progbits
        .word   0
zs_iat_end:
        .section .zs.thunks, "ax", %progbits
zs_thunks_end:

/* ---- exports: "SETUP.dll" and its three hooks ---- */
        .section .zs.edata, "a", %progbits
        .balign 4
zs_edata:
        .word   0, 0                    /* Characteristics, TimeDateStamp */
        .short  0, 0                    /* version */
        .word   __rva_zs_edata + (zs_export_name - zs_edata)
        .word   1                       /* ordinal base */
        .word   3, 3                    /* functions, names */
        .word   __rva_zs_edata + (zs_eat - zs_edata)
        .word   __rva_zs_edata + (zs_export_names - zs_edata)
        .word   __rva_zs_edata + (zs_export_ordinals - zs_edata)
zs_eat:                                 /* by ordinal: 1, 2, 3 */
        .word   __rva_Install_Init, __rva_Install_Exit, __rva_Uninstall_Init
zs_export_names:                        /* sorted, as the loader's binary search wants */
        .word   __rva_zs_edata + (zs_name_exit - zs_edata)
        .word   __rva_zs_edata + (zs_name_init - zs_edata)
        .word   __rva_zs_edata + (zs_name_uninit - zs_edata)
zs_export_ordinals:
        .short  1, 0, 2
zs_export_name:
        .asciz  "SETUP.dll"
zs_name_exit:
        .asciz  "Install_Exit"
zs_name_init:
        .asciz  "Install_Init"
zs_name_uninit:
        .asciz  "Uninstall_Init"
zs_edata_end:

/* ---- base relocations: one block, the page of the thunks ---- */
.macro RELOCATE name
        .short  (REL_BASED_HIGHLOW << 12) + (zs_literal_\name - zs_thunks)
.endm
        .section .zs.reloc, "a", %progbits
        .balign 4
zs_reloc:
        .word   __rva_zs_thunks
        .word   zs_reloc_end - zs_reloc
#define COREDLL_CALL(name, desktopDll, desktopName) RELOCATE name
#include "coredll/calls.h"
#undef COREDLL_CALL
        .balign 4, 0                    /* a type-0 entry pads the block */
zs_reloc_end:
