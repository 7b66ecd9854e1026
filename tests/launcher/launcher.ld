/* The test launcher: linked at 0, position independent, moves itself to its home address
   before it places the image. No BSS: its stack lies above its own end. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(launcher_start)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.launcher_entry))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
  }
  .got : {
    launcher_got_start = .;
    *(.got.plt) *(.igot.plt) *(.got) *(.igot)
    launcher_got_end = .;
  }
  .data : { *(.data .data.* .data1 .data.rel.ro .data.rel.ro.*) . = ALIGN(16); }
  launcher_end = .;
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.bss) == 0, "launcher: no BSS allowed")
  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .note .note.* .eh_frame* .init_array* .fini_array*)
  }
}
