#!/usr/bin/python3
"""Boots the image outside the flat map's 256 MiB RAM window, placed so that a 1 MiB section
boundary falls right at each region of the code that runs with the caches on. Every section
that code lies in must be mapped as executable RAM; one left uncached is execute-never on
ARMv7 and the first instruction fetched there takes a prefetch abort. Each boot must reach
the probe with a pass verdict, at the kernel destination, with r0 = 0 and the launcher's r1/r2.

usage: code_across_sections.py RUNNER LAUNCHER IMAGE ELF HIGH_IMAGE_TREE DEFERRED_TREE
  HIGH_IMAGE_TREE puts the kernel at 0x40008000 (the image runs above its window);
  DEFERRED_TREE at 0x42008000 (the image runs just below it, caches deferred, no copy)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import BootImage, expect, handover_lines, launched_boot  # noqa: E402

TREE_AT = 0x4c000000
HIGH_BOUNDARY = 0x5a100000     # 416 MiB above the window of a kernel at 0x40008000
DEFERRED_BOUNDARY = 0x41e00000  # just below the window of a kernel at 0x42008000


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    runner, launcher, image_path, elf, high_tree, deferred_tree = sys.argv[1:]
    image = BootImage(image_path, elf)
    s = image.syms
    # name, tree, kernel destination, caches deferred, boundary, image offset that lands on it
    cases = [
        ("restart point: only its first instruction below", high_tree, 0x40008000, False,
         HIGH_BOUNDARY, s["recheck_placement"] + 4),
        ("common path below, deferred cache-on above", deferred_tree, 0x42008000, True,
         DEFERRED_BOUNDARY, s["link_anchor_block"]),
        ("cache-on routines below, table builder above", high_tree, 0x40008000, False,
         HIGH_BOUNDARY, s["build_section_table"]),
        ("decompression driver above", high_tree, 0x40008000, False,
         HIGH_BOUNDARY, s["unpack_kernel_image"]),
        ("inside the decoder: LZMA above", high_tree, 0x40008000, False,
         HIGH_BOUNDARY, image.symbol("lzma_decode_run")),
        ("only the last code word above", high_tree, 0x40008000, False,
         HIGH_BOUNDARY, s["__code_end"] - 4),
    ]
    failures = 0
    for name, tree, kernel, deferred, boundary, offset in cases:
        at = boundary - offset
        # The placement itself: the code lies outside the window, no copy is made (the kernel
        # lies far below, or above the image's boot heap and its own table), and the cache
        # decision is the one the row names (L < destination < U defers).
        window = (kernel - 0x4000) & ~0x3ffff
        for addr in (at + s["recheck_placement"], at + s["__code_end"] - 1):
            assert not window <= addr < window + 0x10000000, name
        assert kernel >= at + s["__stack_end"] + 0x14000 or \
            kernel + image.kernel_size <= at + s["fixup_and_decompress"], name
        lower, upper = at + s["recheck_placement"] - 20, at + s["__bss_end"] + 0x104000 - 8
        assert (lower < kernel < upper) == deferred, name
        judge = ["--timeout", "20"] + expect(handover_lines(kernel, 0xffffffff, TREE_AT))
        failures += not launched_boot("%s (boundary 0x%08x)" % (name, boundary), runner, judge, launcher,
                                      image_path, at, tree=(tree, TREE_AT))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
