/* The cache-routine check program: linked at 0, position independent, loaded by QEMU as a
   raw kernel anywhere in RAM. Its stack grows down from its load address. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(check_start)
SECTIONS
{
  . = 0;
  .text : {
    /* All of the program's code runs with the caches on at some point. */
    __cached_code_start = .;
    KEEP(*(.text.check_entry))
    *(SORT_BY_NAME(.text.cpu_*))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    __code_end = .;
    *(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
  }
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
  .data : { *(.data .data.* .data1 .data.rel.ro .data.rel.ro.*) *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.got) == 0, "cache_check: no GOT slots, the program is not relocated")
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .note .note.* .eh_frame* .init_array* .fini_array*) }
}
