/*
 * pe.ld - lays the module and pe_layout.S out as a PE image: each output
 * section at ZS_IMAGE_BASE plus a page-aligned RVA (its virtual address)
 * and at a 512-byte aligned file offset (its load address, which
 * llvm-objcopy -O binary writes by). It defines the RVAs and sizes the
 * headers name, and refuses what the layout has no room for: writable data
 * of the module's own, or a thunk page that is not at the start of .text.
 *
 * ZS_IMAGE_BASE comes from the command line (--defsym).
 */
ENTRY(DllMain)

SECTIONS
{
    . = ZS_IMAGE_BASE;
    __ImageBase = .;
    .headers : AT(0) { KEEP(*(.zs.headers)) }
    __file_headers = 0;

    . = ALIGN(0x1000);
    .text : AT(ALIGN(LOADADDR(.headers) + SIZEOF(.headers), 0x200)) {
        KEEP(*(.zs.thunks))
        *(.text .text.*)
    }

    . = ALIGN(0x1000);
    .rdata : AT(ALIGN(LOADADDR(.text) + SIZEOF(.text), 0x200)) {
        *(.rodata .rodata.*)
        KEEP(*(.zs.edata))
    }

    . = ALIGN(0x1000);
    .idata : AT(ALIGN(LOADADDR(.rdata) + SIZEOF(.rdata), 0x200)) {
        KEEP(*(.zs.import))
        KEEP(*(.zs.ilt))
        KEEP(*(.zs.iat))
        KEEP(*(.zs.names))
    }

    . = ALIGN(0x1000);
    .reloc : AT(ALIGN(LOADADDR(.idata) + SIZEOF(.idata), 0x200)) {
        KEEP(*(.zs.reloc))
        /* the file ends at a whole FileAlignment unit, as SizeOfRawData says */
        __reloc_end = .;
        . = ALIGN(0x200);
    }
    __image_end = ALIGN(0x1000);

    /* The module keeps nothing between calls and allocates nothing. */
    .data : { *(.data .data.* .bss .bss.* COMMON .got .got.*) }

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .ARM.attributes) }
}

ASSERT(SIZEOF(.data) == 0, "the module has writable data or a GOT: the PE layout has no room for either")
ASSERT(zs_thunks == ADDR(.text), "the thunks must open .text: their relocation block covers its first page")
ASSERT(zs_thunks_end - zs_thunks <= 0x1000, "the thunks outgrow the one page their relocation block covers")
ASSERT(SIZEOF(.headers) % 0x200 == 0, "the headers must fill whole FileAlignment units")

__raw_headers = SIZEOF(.headers);

__rva_text = ADDR(.text) - __ImageBase;
__size_text = SIZEOF(.text);
__raw_text = ALIGN(SIZEOF(.text), 0x200);
__file_text = LOADADDR(.text);

__rva_rdata = ADDR(.rdata) - __ImageBase;
__size_rdata = SIZEOF(.rdata);
__raw_rdata = ALIGN(SIZEOF(.rdata), 0x200);
__file_rdata = LOADADDR(.rdata);

__rva_idata = ADDR(.idata) - __ImageBase;
__size_idata = SIZEOF(.idata);
__raw_idata = ALIGN(SIZEOF(.idata), 0x200);
__file_idata = LOADADDR(.idata);

__rva_reloc = ADDR(.reloc) - __ImageBase;
__size_reloc = __reloc_end - ADDR(.reloc);
__raw_reloc = SIZEOF(.reloc);
__file_reloc = LOADADDR(.reloc);

__raw_data = __raw_rdata + __raw_idata + __raw_reloc;
__size_image = __image_end - __ImageBase;

__rva_zs_thunks = zs_thunks - __ImageBase;
__rva_zs_edata = zs_edata - __ImageBase;
__rva_zs_import = zs_import - __ImageBase;
__rva_zs_ilt = zs_ilt - __ImageBase;
__rva_zs_iat = zs_iat - __ImageBase;
__rva_zs_names = zs_names - __ImageBase;
__rva_zs_reloc = zs_reloc - __ImageBase;

__rva_DllMain = DllMain - __ImageBase;
__rva_Install_Init = Install_Init - __ImageBase;
__rva_Install_Exit = Install_Exit - __ImageBase;
__rva_Uninstall_Init = Uninstall_Init - __ImageBase;
