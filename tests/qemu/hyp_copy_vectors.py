#!/usr/bin/python3
"""Boots an image on virt in HYP mode, where QEMU's load address forces the self-copy, and
reads HVBAR through the gdb stub: at the first step of the copy loop it must already hold the
address of hyp_stub_table in the copy (moved before any byte is copied), and at the kernel's
first instruction the address of final_hyp_vectors in the copy, with the processor in HYP.

usage: hyp_copy_vectors.py IMAGE ELF"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_session import run, symbols  # noqa: E402
from placement_bounds import copy_loop  # noqa: E402

LOAD = 0x40010000
KDEST = 0x40008000


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image, elf = sys.argv[1:]
    syms = symbols(elf)
    data = open(image, "rb").read()
    size = int.from_bytes(data[syms["__size_word"]:syms["__size_word"] + 4], "little")
    source = (LOAD + syms["recheck_placement"]) & ~31
    copy = (KDEST + size + 0x900) & ~0xff
    in_copy = lambda sym: LOAD + syms[sym] - source + copy
    out, _ = run(["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1024", "-kernel", image],
                 ["thbreak *0x%x" % (LOAD + copy_loop(elf, syms)), "continue",
                  "printf \"COPY %x\\n\", $VBAR_EL2",
                  "thbreak *0x%x" % KDEST, "continue",
                  "printf \"KERNEL %x %x\\n\", $VBAR_EL2, $cpsr", "kill"])
    at_copy = re.search(r"^COPY ([0-9a-f]+)$", out, re.M)
    at_kernel = re.search(r"^KERNEL ([0-9a-f]+) ([0-9a-f]+)$", out, re.M)
    checks = [
        ("HVBAR before the first copied byte", at_copy and int(at_copy.group(1), 16), in_copy("hyp_stub_table")),
        ("HVBAR at the kernel", at_kernel and int(at_kernel.group(1), 16), in_copy("final_hyp_vectors")),
        ("mode at the kernel", at_kernel and int(at_kernel.group(2), 16) & 0x1f, 0x1a),
    ]
    failed = False
    for name, got, want in checks:
        ok = got == want
        failed |= not ok
        print("%s: %s, expected 0x%x %s" % (name, "none" if got is None else hex(got), want, "ok" if ok else "FAIL"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
