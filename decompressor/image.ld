/*
 * Layout of the boot image. The image is linked at 0 and is at once a raw ARM boot image
 * (entered at offset 0) and a PE32 UEFI application whose sections sit at file offsets equal
 * to their RVAs. Every header word below is computed here from the link, so the file needs
 * no patching and carries no relocation records.
 *
 * Inputs from the builder: the payload object (section .payload with payload_start,
 * __size_word and payload_end) and the symbol kernel_bss_bytes (--defsym).
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_entry)
EXTERN(image_entry uefi_app_entry)

KERNEL_RAM_OFFSET = 0x8000;
STACK_BYTES = 0x1000;
BOOT_HEAP_BYTES = 0x10000;
PE_FILE_ALIGN = 0x200;
PE_SECTION_ALIGN = 0x1000;
HEADERS_END = 0x1000;

SECTIONS
{
  . = 0;
  .header : {
    /* EOR r5, r5, #0x4d000 twice: "MZ" for a PE reader, no effect when executed. */
    LONG(0xe2255a4d) LONG(0xe2255a4d)
    LONG(0xe1a00000) LONG(0xe1a00000) LONG(0xe1a00000)
    LONG(0xe1a00000) LONG(0xe1a00000) LONG(0xe1a00000)
    /* B image_entry: the offset counts words from this instruction + 8. */
    LONG(0xea000000 | (((image_entry - (0x20 + 8)) >> 2) & 0x00ffffff))

    /* boot_image_header at 0x24 */
    LONG(0x016f2818)
    LONG(0)
    LONG(__image_end)
    LONG(0x04030201)
    LONG(0x45454545)
    LONG(extension_table)
    LONG(__pe_header)

    /* "PE\0\0" at 0x40, then the COFF file header */
    __pe_header = .;
    LONG(0x00004550)
    SHORT(0x01c2)                 /* Machine: 32-bit ARM */
    SHORT(2)                      /* NumberOfSections */
    LONG(0)                       /* TimeDateStamp */
    LONG(0) LONG(0)               /* PointerToSymbolTable, NumberOfSymbols */
    SHORT(__section_table - __optional_header)
    SHORT(0x0306)                 /* executable, 32-bit, line numbers and debug stripped */

    /* PE32 optional header at 0x58 */
    __optional_header = .;
    SHORT(0x010b)
    BYTE(2) BYTE(20)              /* linker version */
    LONG(__data_start - HEADERS_END)   /* SizeOfCode */
    LONG(__data_virtual_size)     /* SizeOfInitializedData */
    LONG(0)                       /* SizeOfUninitializedData */
    LONG(uefi_app_entry)          /* AddressOfEntryPoint */
    LONG(HEADERS_END)             /* BaseOfCode */
    LONG(__data_start)            /* BaseOfData */
    LONG(0)                       /* ImageBase */
    LONG(PE_SECTION_ALIGN)
    LONG(PE_FILE_ALIGN)
    SHORT(0) SHORT(0)             /* operating system version */
    SHORT(3) SHORT(0)             /* image version */
    SHORT(0) SHORT(0)             /* subsystem version */
    LONG(0)                       /* Win32VersionValue */
    LONG(__data_start + __data_virtual_size)   /* SizeOfImage */
    LONG(HEADERS_END)             /* SizeOfHeaders */
    LONG(0)                       /* CheckSum */
    SHORT(10)                     /* Subsystem: EFI application */
    SHORT(0)                      /* DllCharacteristics */
    LONG(0) LONG(0) LONG(0) LONG(0)    /* stack and heap reserve/commit */
    LONG(0)                       /* LoaderFlags */
    LONG(6)                       /* NumberOfRvaAndSizes */
    LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)    /* export, import, resource */
    LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)    /* exception, certificate, relocation */

    /* Section table at 0xe8 */
    __section_table = .;
    LONG(0x7865742e) LONG(0x00000074)  /* ".text" */
    LONG(__data_start - HEADERS_END)   /* VirtualSize */
    LONG(HEADERS_END)                  /* VirtualAddress */
    LONG(__data_start - HEADERS_END)   /* SizeOfRawData */
    LONG(HEADERS_END)                  /* PointerToRawData */
    LONG(0) LONG(0) SHORT(0) SHORT(0)  /* relocations, line numbers */
    LONG(0x60000020)                   /* code, execute, read */

    LONG(0x7461642e) LONG(0x00000061)  /* ".data" */
    LONG(__data_virtual_size)
    LONG(__data_start)
    LONG(__image_end - __data_start)
    LONG(__data_start)
    LONG(0) LONG(0) SHORT(0) SHORT(0)
    LONG(0xc0000040)                   /* initialised data, read, write */

    LONG(0xe320f000) LONG(0xe320f000)  /* NOP, NOP */
    . = HEADERS_END;
  } =0

  .text HEADERS_END : {
    __text_start = .;
    KEEP(*(.text.boot_entry))
    /* Cache-on, cache operations, hand-over and the EFI-way entry, together and in this
       order: the EFI-way entry cleans them from the cache as one range. */
    KEEP(*(SORT_BY_NAME(.text.cpu_1*)))
    KEEP(*(SORT_BY_NAME(.text.cpu_2*)))
    __cache_ops_end = .;
    KEEP(*(SORT_BY_NAME(.text.cpu_3*)))
    KEEP(*(SORT_BY_NAME(.text.cpu_*)))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    . = ALIGN(4);
    __code_end = .;

    /* Read by boot loaders: one kernel-size entry and the terminating 0. */
    extension_table = .;
    LONG(6)
    LONG(0x5a534c4b)                   /* "KLSZ" */
    LONG(__size_word)
    LONG(kernel_bss_bytes)
    LONG(KERNEL_RAM_OFFSET)
    LONG(BOOT_HEAP_BYTES)
    LONG(0)

    *(.rodata .rodata.* .rodata1)
    KEEP(*(.payload))
    . = ALIGN(PE_SECTION_ALIGN);
  } =0

  /* The global offset table comes first, then the initialised data; the file ends at the
     next multiple of the file alignment. The linker's three reserved .got.plt words serve only
     a dynamic loader: they go last, outside the table that the entry code adjusts. */
  .data : {
    __data_start = .;
    __got_start = .;
    *(.got) *(.igot)
    __got_end = .;
    *(.data .data.* .data1)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got.plt) *(.igot.plt)
    . = ALIGN(PE_FILE_ALIGN);
    __image_end = .;
  } =0

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }

  .stack (NOLOAD) : {
    . = ALIGN(8);
    __stack_start = .;
    . += STACK_BYTES;
    __stack_end = .;
    __boot_heap_start = .;
    . += BOOT_HEAP_BYTES;
    __boot_heap_end = .;
  }

  __data_virtual_size = ALIGN(__stack_end - __data_start, PE_FILE_ALIGN);

  /* The code that may run with the caches on: from the restart point, where the early
     cache-on returns, to the end of the code. build_section_table maps all of it as RAM. */
  __cached_code_start = recheck_placement;

  /* Sections that would leave work for a run-time loader or a C library: none may appear. */
  .must_be_empty (INFO) : {
    KEEP(*(.init_array* .fini_array* .ctors* .dtors* .preinit_array* .init .fini))
    *(.rel.got .rel.iplt .rel.dyn* .rela.* .dynamic .dynsym .dynstr .hash .gnu.hash .interp .plt .iplt)
    *(.tbss* .tdata*)
  }
  ASSERT(SIZEOF(.must_be_empty) == 0,
         "image: constructor, dynamic-link or thread-local sections in the link")

  ASSERT(__pe_header == 0x40, "image: PE header must start at 0x40")
  ASSERT(__section_table == 0xe8, "image: section table must start at 0xe8")
  ASSERT(image_entry == HEADERS_END, "image: image_entry must be the first instruction of the code")
  ASSERT(uefi_app_entry >= HEADERS_END && uefi_app_entry < __code_end, "image: uefi_app_entry outside the code")
  /* After the self-copy the loaded image still runs the cache clean before it jumps into the
     copy. The copy starts at least 0x802 bytes above fixup_and_decompress (the kernel's end,
     past the common path, plus 0x900, rounded down to 256), so everything the clean runs must
     end within 0x800 bytes of it or the copy overwrites it while it runs. */
  ASSERT(__cache_ops_end - fixup_and_decompress <= 0x800,
         "image: the cache operations lie too far above the common path for the self-copy")
  ASSERT(__cached_code_start <= build_section_table && build_section_table < __code_end,
         "image: the table builder must lie inside the code that runs with the caches on")
  ASSERT(payload_end == __size_word + 4, "image: the size word must follow the payload")
  ASSERT(kernel_bss_bytes >= 0 && kernel_bss_bytes <= 0xffffffff, "image: kernel_bss_bytes out of range")

  /* Non-loaded sections kept in the ELF file only. */
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_str 0 : { *(.debug_str) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_macro 0 : { *(.debug_macro) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_types 0 : { *(.debug_types) }
  .debug_names 0 : { *(.debug_names) }
  .debug_macinfo 0 : { *(.debug_macinfo) }
  .stab 0 : { *(.stab) }
  .stabstr 0 : { *(.stabstr) }

  /* Unwind tables (division helpers of libgcc carry some) and notes are not part of the image. */
  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.* .gnu.linkonce.armextab.*)
    *(.note .note.*) *(.eh_frame*) *(.gcc_except_table*)
  }
}
