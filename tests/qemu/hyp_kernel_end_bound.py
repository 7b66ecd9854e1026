#!/usr/bin/python3
"""Boots an image in HYP mode placed so that no copy is made and the kernel ends right below
fixup_and_decompress: the decompressed kernel overwrites everything before the common path,
and the hand-over through final_hyp_vectors must still work. The image runs at the lowest
32-byte-aligned address (HVBAR needs the stub's table aligned) where destination + size does
not pass the common path's first instruction, so the kernel ends less than 32 bytes below it
(with a kernel size of 4 modulo 32 and the common path at 4 modulo 32, on the word just below).

usage: hyp_kernel_end_bound.py RUNNER LAUNCHER IMAGE ELF TREE"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import BootImage, handover_lines  # noqa: E402

KDEST = 0x42008000       # from the tree: usable RAM from 0x42000000
STAGE = 0x44000000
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
    cmd = ["/usr/bin/python3", runner, "--timeout", "20", "--expect", "probe: cpsr=0x[0-9a-f]+ mode=hyp "]
    for line in handover_lines(KDEST, 0xffffffff, TREE_AT):
        cmd += ["--expect", line]
    cmd += ["--", "qemu-system-arm", "-nographic", "-semihosting", "-nic", "none", "-no-reboot",
            "-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1024", "-kernel", launcher,
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image_path, STAGE),
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree, TREE_AT),
            "-append", "image=0x%x stage=0x%x r2=0x%x" % (at, STAGE, TREE_AT)]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())
