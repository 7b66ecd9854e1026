#!/usr/bin/python3
"""Enters the image in HYP mode at an address that is 16 modulo 32, once where a self-copy is
needed and once where none is: HVBAR drops the low five bits of the stub's table address, so
the first hypervisor call (the copy's move of the vectors, or the hand-over's) is taken 16
bytes early, at the stub's undefined-instruction vector, which spins. The processor must
stand there in the loaded image, and the probe must never run.

usage: hyp_unaligned_entry.py RUNNER LAUNCHER IMAGE ELF"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import BootImage, launched_boot  # noqa: E402

KDEST = 0x40008000


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    runner, launcher, image_path, elf = sys.argv[1:]
    image = BootImage(image_path, elf)
    table = image.syms["hyp_stub_table"]
    failures = 0
    for name, at in (("self-copy needed", 0x40010010), ("no self-copy", 0x46000010)):
        assert (at + table) % 32 == 16
        copies = KDEST + image.kernel_size > at + image.syms["fixup_and_decompress"]
        assert copies == (name == "self-copy needed"), name
        spin = ((at + table) & ~31) + 0x14
        judge = ["--settle", "3", "--spin-in", "0x%x:0x%x" % (spin, spin + 4), "--reject", "^probe:"]
        failures += not launched_boot("%s (spins at 0x%08x)" % (name, spin), runner, judge, launcher,
                                      image_path, at, machine="virt,virtualization=on")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
