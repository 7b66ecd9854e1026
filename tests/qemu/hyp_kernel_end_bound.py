#!/usr/bin/python3
"""Boots an image in HYP mode placed so that no copy is made and the kernel ends right below
fixup_and_decompress: the decompressed kernel overwrites everything before the common path,
and the hand-over through final_hyp_vectors must still work. The image runs at the lowest
32-byte-aligned address (HVBAR needs the stub's table aligned) where destination + size does
not pass the common path's first instruction, so the kernel ends less than 32 bytes below it
(with a kernel size of 4 modulo 32 and the common path at 4 modulo 32, on the word just below).

usage: hyp_kernel_end_bound.py RUNNER LAUNCHER IMAGE ELF TREE"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import BootImage, expect, handover_lines, launched_boot  # noqa: E402

KDEST = 0x42008000       # from the tree: usable RAM from 0x42000000
TREE_AT = 0x47000000


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    runner, launcher, image_path, elf, tree = sys.argv[1:]
    image = BootImage(image_path, elf)
    size = image.kernel_size
    fixup = image.syms["fixup_and_decompress"]
    at = (KDEST + size - fixup + 31) & ~31
    gap = at + fixup - (KDEST + size)
    print("image at 0x%08x: the kernel ends %d bytes below fixup_and_decompress" % (at, gap))
    judge = ["--timeout", "20", "--expect", "probe: cpsr=0x[0-9a-f]+ mode=hyp "]
    judge += expect(handover_lines(KDEST, 0xffffffff, TREE_AT))
    passed = launched_boot("kernel end below the common path", runner, judge, launcher, image_path, at,
                           machine="virt,virtualization=on", tree=(tree, TREE_AT))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
