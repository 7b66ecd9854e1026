#!/usr/bin/python3
"""Times a boot of an image on QEMU's virt machine under -icount shift=0,sleep=off (virtual
time follows the instruction count, so every run gives the same numbers) and splits it into
decompression and everything else (copy, cache work, fix-up, BSS, hand-over).

The generic-timer count is read at four points through QEMU's gdb stub: the image's first
instruction, the entry of unpack_kernel_image and its return (in the self-copy, where the
driver runs), and the kernel's first instruction. At each point the debugger runs one
MRRC of CNTVCT from a scratch page and restores the registers it used.

usage: boot_timing.py IMAGE ELF [--max-other-percent P] [--cpu CPU]"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_session import run, symbols  # noqa: E402

LOAD = 0x40010000        # where QEMU's loader puts a raw image on virt
KERNEL = 0x40008000      # RAM start + 0x8000
SCRATCH = 0x4e000000     # unused RAM inside the flat map's cacheable window
MRRC_CNTVCT_R0_R1 = 0xec510f1e
BRANCH_TO_SELF = 0xeafffffe


def gdb_commands(points):
    lines = ["set *(unsigned int *)0x%x = 0x%x" % (SCRATCH, MRRC_CNTVCT_R0_R1),
             "set *(unsigned int *)0x%x = 0x%x" % (SCRATCH + 4, BRANCH_TO_SELF),
             "hbreak *0x%x" % (SCRATCH + 4)]
    for name, addr in points:
        if addr is None:  # the return of the previous point: the link register there
            lines += ["thbreak *$ret"]
        else:
            lines += ["thbreak *0x%x" % addr]
        lines += ["continue", "set $ret = $lr", "set $s0 = $r0", "set $s1 = $r1", "set $spc = $pc",
                  "set $pc = 0x%x" % SCRATCH, "continue",
                  "printf \"TIME %s %%u %%u\\n\", $r1, $r0" % name,
                  "set $r0 = $s0", "set $r1 = $s1", "set $pc = $spc"]
    return lines + ["kill"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("elf")
    ap.add_argument("--max-other-percent", type=float, default=2.0)
    ap.add_argument("--cpu", default="cortex-a15")
    a = ap.parse_args()
    syms = symbols(a.elf)
    data = open(a.image, "rb").read()
    size_word = syms["__size_word"]
    kernel_size = int.from_bytes(data[size_word:size_word + 4], "little")
    # The driver runs in the self-copy above the kernel.
    copy = (KERNEL + kernel_size + 0x900) & ~0xff
    shift = copy - ((LOAD + syms["recheck_placement"]) & ~31)
    points = [("entry", LOAD), ("unpack", LOAD + syms["unpack_kernel_image"] + shift),
              ("unpacked", None), ("kernel", KERNEL)]

    out, _ = run(["-M", "virt", "-cpu", a.cpu, "-m", "1024", "-icount", "shift=0,sleep=off", "-kernel", a.image],
                 gdb_commands(points), timeout=120)
    times = {m.group(1): (int(m.group(2)) << 32) | int(m.group(3))
             for m in re.finditer(r"^TIME (\w+) (\d+) (\d+)$", out, re.M)}
    if len(times) != 4:
        sys.stdout.write(out)
        sys.exit("boot_timing: did not reach every point")
    total = times["kernel"] - times["entry"]
    decompress = times["unpacked"] - times["unpack"]
    other = total - decompress
    percent = 100.0 * other / total
    print("boot_timing: kernel %d bytes; entry to kernel %d ticks (62.5 MHz, 16 instructions each), "
          "decompression %d, everything else %d = %.3f %%" % (kernel_size, total, decompress, other, percent))
    if percent >= a.max_other_percent:
        sys.exit("boot_timing: everything but decompression takes %.3f %% (limit %g %%)" % (percent, a.max_other_percent))
    return 0


if __name__ == "__main__":
    sys.exit(main())
