@ Weak stand-ins for the two entry points, so the image links before the real routines
@ exist. A strong definition of the same name elsewhere takes precedence only if this file
@ is not pulled first, so whoever adds the real routine removes its line here.
	.syntax unified
	.arch armv5te
	.arm

	.section .text.uefi_app_entry_placeholder, "ax", %progbits
	.weak uefi_app_entry
	.type uefi_app_entry, %function
@ Returns EFI_UNSUPPORTED to the firmware.
uefi_app_entry:
	mov	r0, #0x80000000
	orr	r0, r0, #3
	bx	lr
	.size uefi_app_entry, . - uefi_app_entry

	.section .note.GNU-stack, "", %progbits
