#!/usr/bin/python3
"""Records every range handed to clean_caches_by_cpu on an AAVMF32 boot whose firmware runs
with the MMU and caches on, and requires each object the kernel is handed (the probe's
"uefi-object" lines: its image, tree, the stub's records, the initrd, the system table with
its configuration array and runtime services) to lie inside the union of those ranges before
the caches go off. The boot has the seed, display and TPM-log tables, and the stub enters the
decompressor in a copy of the image, so breakpoints sit in the loaded image and in the copy.

usage: uefi_handover_cleans.py IMAGE ELF INITRD"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdb_session  # noqa: E402
import uefi_gdb  # noqa: E402

# Past the kernel's file, and below it, lie memory it only writes: nothing to clean there.
NOT_HANDED_DATA = {"kernel-stack", "table"}


def covered(start, end, ranges):
    at = start
    moved = True
    while at < end and moved:
        moved = False
        for lo, hi in ranges:
            if lo <= at < hi:
                at, moved = hi, True
    return at >= end


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    image, elf, initrd = sys.argv[1:]
    options = ["--kernel", image, "--append", "console=ttyAMA0 efi=debug", "--initrd", initrd,
               "--device", "virtio-rng-device", "--device", "ramfb", "--tpm"]
    syms = gdb_session.symbols(elf)

    def commands_for(bases):
        commands = ["set $entered = 0"]
        for base in bases:
            # Temporary: a breakpoint resumed over can be reported twice when an interrupt is
            # taken in the step over it, and the entry must be seen once.
            commands += ["tbreak *0x%x" % (base + syms["uefi_app_entry"]), "commands", "silent",
                         "set $entered = 1", "printf \"ENTRY %x\\n\", $pc", "continue", "end",
                         "break *0x%x" % (base + syms["clean_caches_by_cpu"]), "commands", "silent",
                         "if $entered", "printf \"CLEAN %x %x\\n\", $r0, $r1", "end", "continue", "end"]
        return commands + ["continue"]

    bases, gdb_out, log = uefi_gdb.watched_boot(options, commands_for, timeout=120)
    print("image (and copy) at " + " ".join("0x%08x" % b for b in bases))

    failures = uefi_gdb.watched_failures(bases, gdb_out, log)
    ranges = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"^CLEAN ([0-9a-f]+) ([0-9a-f]+)$", gdb_out, re.M)]
    for lo, hi in ranges:
        print("clean 0x%08x..0x%08x" % (lo, hi))
    objects = [o for o in uefi_gdb.objects(log) if o[0] not in NOT_HANDED_DATA]
    if not objects:
        failures.append("the probe listed no objects")
    for name, start, size in objects:
        ok = covered(start, start + size, ranges)
        print("%-16s 0x%08x+0x%08x %s" % (name, start, size, "cleaned" if ok else "NOT CLEANED"))
        if not ok:
            failures.append("%s not cleaned before the caches went off" % name)
    return uefi_gdb.verdict(failures, log)


if __name__ == "__main__":
    sys.exit(main())
