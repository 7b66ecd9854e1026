#!/usr/bin/python3
"""Records, through QEMU's gdb stub, the range [r0, r1) of every call of clean_caches_by_cpu
up to the kernel's first instruction, in the loaded image and in its self-copy, and checks
that the cleans cover what must reach memory (QEMU models no cache, so only the ranges can
show a clean that is cut short or left out):
  - after a self-copy, before the jump into the copy: the copy from D up to its stack end;
  - the last clean before the hand-over: the whole kernel, [destination, destination + size).
One boot with a self-copy (QEMU's loader) and one without (the launcher, image far above).

usage: clean_ranges.py LAUNCHER IMAGE ELF"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import STAGE, BootImage, handover_lines, missing  # noqa: E402
from gdb_session import run  # noqa: E402

KDEST = 0x40008000
QEMU_LOAD = 0x40010000
QEMU_TREE = 0x48000000
FAR_ABOVE = 0x46000000


def cleans_until_kernel(qemu, places):
    """[(pc, start, end)] of the calls at the given addresses before the kernel's first
    instruction, whether that was reached, and QEMU's output."""
    commands = []
    for a in places:
        commands += ["break *0x%x" % a, "commands", "silent",
                     "printf \"CLEAN %x %x %x\\n\", $pc, $r0, $r1", "continue", "end"]
    commands += ["break *0x%x" % KDEST, "commands", "silent", "printf \"KERNEL\\n\"", "delete",
                 "continue", "end", "continue"]
    out, log = run(qemu, commands)
    cleans, entered = [], False
    for m in re.finditer(r"^(?:CLEAN ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+)|KERNEL)$", out, re.M):
        if not m.group(1):
            entered = True
            break
        cleans.append(tuple(int(g, 16) for g in m.groups()))
    return cleans, entered, log


def covers(clean, start, end):
    return clean is not None and clean[1] <= start and clean[2] >= end


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    launcher, image_path, elf = sys.argv[1:]
    image = BootImage(image_path, elf)
    clean = image.syms["clean_caches_by_cpu"]
    kernel = (KDEST, KDEST + image.kernel_size)
    qemu = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1024"]
    failures = []

    distance = image.copy_distance(QEMU_LOAD, KDEST)
    copy_cleans, entered, log = cleans_until_kernel(
        qemu + ["-kernel", image_path], [QEMU_LOAD + clean, QEMU_LOAD + clean + distance])
    copy = (image.copy_destination(KDEST), QEMU_LOAD + image.syms["__stack_end"] + distance)
    before_jump = [c for c in copy_cleans[:1] if c[0] == QEMU_LOAD + clean]
    boots = [("self-copy", copy_cleans, entered, log, 0xffffffff, QEMU_TREE,
              [("copy up to its stack end, before the jump into it", before_jump[0] if before_jump else None, copy)])]

    far_cleans, entered, log = cleans_until_kernel(
        qemu + ["-kernel", launcher, "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image_path, STAGE),
                "-append", "image=0x%x stage=0x%x" % (FAR_ABOVE, STAGE)], [FAR_ABOVE + clean])
    boots.append(("no copy", far_cleans, entered, log, 0xffffffff, QEMU_TREE, []))

    for name, cleans, entered, log, r1, r2, musts in boots:
        print("%s: %s" % (name, " ".join("[0x%08x, 0x%08x) at 0x%08x" % (s, e, pc) for pc, s, e in cleans)))
        musts = musts + [("kernel, by the last clean before the hand-over", cleans[-1] if cleans else None, kernel)]
        for what, c, (start, end) in musts:
            if not covers(c, start, end):
                failures.append("%s: no clean of the %s [0x%08x, 0x%08x)" % (name, what, start, end))
        if not entered:
            failures.append("%s: the kernel was not entered" % name)
        failures += ["%s: missing %s" % (name, line) for line in missing(log, handover_lines(KDEST, r1, r2))]
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
