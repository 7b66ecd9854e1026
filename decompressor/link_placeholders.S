@ Weak stand-ins for the two entry points, so the image links before the real routines
@ exist. A strong definition of the same name elsewhere takes precedence only if this file
@ is not pulled first, so whoever adds the real routine removes its line here.
	.syntax unified
	.arch armv5te
	.arm

	.section .note.GNU-stack, "", %progbits
