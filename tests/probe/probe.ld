/* The probe kernel: linked at 0, entered anywhere at offset 0 with the MMU off. It fixes up its
   own global offset table (libfdt reaches its stack-protector guard through it). It has no BSS:
   its stack lies past the end of the padded kernel file. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(probe_start)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.probe_entry))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
  }
  .got : {
    probe_got_start = .;
    *(.got.plt) *(.igot.plt) *(.got) *(.igot)
    probe_got_end = .;
  }
  .data : { *(.data .data.* .data1 .data.rel.ro .data.rel.ro.*) . = ALIGN(16); }
  probe_code_end = .;
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.bss) == 0, "probe: no BSS allowed, the padding follows the code")
  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .note .note.* .eh_frame* .init_array* .fini_array*)
  }
}
