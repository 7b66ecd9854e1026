#!/usr/bin/python3
"""Boots an image on virt in HYP mode, where QEMU's load address forces the self-copy, and
reads HVBAR through the gdb stub: when the entry's call of hyp_vectors_set returns, it must
already hold the address of hyp_stub_table in the copy while marks written on the first and
last words of the copy's place are still there (moved before any byte is copied); at the
kernel's first instruction it must hold the address of final_hyp_vectors in the copy, with
the processor in HYP. The kernel must get the hand-over QEMU's loader gave.

usage: hyp_copy_vectors.py IMAGE ELF"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import BootImage, handover_lines, missing  # noqa: E402
from gdb_session import run  # noqa: E402

LOAD = 0x40010000
KDEST = 0x40008000
QEMU_TREE = 0x48000000
MARK = 0x5eedf00d


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image = BootImage(*sys.argv[1:])
    syms = image.syms
    distance = image.copy_distance(LOAD, KDEST)
    copy = image.copy_destination(KDEST)
    in_copy = lambda sym: LOAD + syms[sym] + distance
    top = copy + ((LOAD + syms["__bss_start"] - (copy - distance) + 31) & ~31) - 4
    out, log = run(["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1024", "-kernel", image.path],
                   ["set *(unsigned *)0x%x = 0x%x" % (a, MARK) for a in (copy, top)] +
                   ["thbreak *0x%x" % (LOAD + syms["hyp_vectors_set"]), "continue",
                    "thbreak *$lr", "continue",
                    "printf \"COPY %%x %%x %%x\\n\", $VBAR_EL2, *(unsigned *)0x%x, *(unsigned *)0x%x" % (copy, top),
                    "thbreak *0x%x" % KDEST, "continue",
                    "printf \"KERNEL %x %x\\n\", $VBAR_EL2, $cpsr", "continue"])
    at_copy = re.search(r"^COPY ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+)$", out, re.M)
    at_kernel = re.search(r"^KERNEL ([0-9a-f]+) ([0-9a-f]+)$", out, re.M)
    value = lambda m, i: m and int(m.group(i), 16)
    checks = [
        ("HVBAR before the first copied byte", value(at_copy, 1), in_copy("hyp_stub_table")),
        ("copy's first word then", value(at_copy, 2), MARK),
        ("copy's last word then", value(at_copy, 3), MARK),
        ("HVBAR at the kernel", value(at_kernel, 1), in_copy("final_hyp_vectors")),
        ("mode at the kernel", at_kernel and value(at_kernel, 2) & 0x1f, 0x1a),
    ]
    failed = False
    for name, got, want in checks:
        ok = got == want
        failed |= not ok
        print("%s: %s, expected 0x%x %s" % (name, "none" if got is None else hex(got), want, "ok" if ok else "FAIL"))
    for line in missing(log, handover_lines(KDEST, 0xffffffff, QEMU_TREE)):
        failed = True
        print("missing: " + line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
