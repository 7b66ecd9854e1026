/* The HYP stub check program: a raw program run at QEMU virt's load address. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(hyp_check_start)
SECTIONS
{
  . = 0x40010000;
  .text : {
    KEEP(*(.text.hyp_check_entry))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .rodata1)
  }
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
  .data : { *(.data .data.* .data.rel.ro .data.rel.ro.*) }
  .bss : { *(.bss .bss.* COMMON) }
  . = ALIGN(16);
  . += 0x4000;
  hyp_stack_top = .;
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .note .note.* .eh_frame* .init_array* .fini_array*) }
}
