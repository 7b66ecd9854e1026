#!/usr/bin/python3
"""Places the image exactly on, and one step past, each bound of the entry's two decisions and
watches, through QEMU's gdb stub, what the entry did:
  - no copy when the kernel destination equals the running stack end + 0x14000 (the test is
    >=), a copy 8 bytes lower;
  - no copy when destination + kernel size equals the address of fixup_and_decompress (<=),
    a copy 4 bytes higher;
  - caches at once when the destination equals L (the program counter read by the decision's
    first comparison) or U (the one read by the addition, plus the headroom): both bounds are
    exclusive; deferred one step inside.
A copy shows as the copy loop being reached; the deferral as bit 0 of the kept destination
(r4) where fixup_and_decompress starts. Every boot must also end in the probe's pass.

usage: placement_bounds.py LAUNCHER IMAGE ELF TREE"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_session import run, symbols  # noqa: E402

KDEST = 0x42008000       # from the tree: usable RAM from 0x42000000
STAGE = 0x44000000
TREE_AT = 0x47000000


def copy_loop(elf, syms):
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", elf,
                          "--start-address=0x%x" % syms["recheck_placement"],
                          "--stop-address=0x%x" % syms["fixup_and_decompress"]],
                         check=True, capture_output=True, text=True).stdout
    return int(re.search(r"^\s+([0-9a-f]+):\s+ldmdb\s+r0!", out, re.M).group(1), 16)


def boot(launcher, image, tree, at, breaks):
    qemu = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1024", "-kernel", launcher,
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, STAGE),
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree, TREE_AT),
            "-append", "image=0x%x stage=0x%x r2=0x%x" % (at, STAGE, TREE_AT)]
    # An error (the program has exited) ends the script.
    commands = ["thbreak *0x%x" % b for b in breaks] + ["continue", "printf \"STOP %x %x\\n\", $pc, $r4"] * 3
    gdb_out, log = run(qemu, commands)
    stops = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"^STOP ([0-9a-f]+) ([0-9a-f]+)$", gdb_out, re.M)]
    return stops, log


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    launcher, image, elf, tree = sys.argv[1:]
    syms = symbols(elf)
    data = open(image, "rb").read()
    size = int.from_bytes(data[syms["__size_word"]:syms["__size_word"] + 4], "little")
    restart, fixup = syms["recheck_placement"], syms["fixup_and_decompress"]
    loop = copy_loop(elf, syms)
    headroom = syms["__bss_end"] - restart + 0x104000
    on_stack_bound = KDEST - syms["__stack_end"] - 0x14000
    on_size_bound = KDEST + size - fixup
    on_l = KDEST - (restart - 20)
    on_u = KDEST - (restart - 8 + headroom)
    # name, image address, copy expected, caches deferred expected
    cases = [
        ("destination = stack end + 0x14000", on_stack_bound, False, None),
        ("destination = stack end + 0x14000 - 8", on_stack_bound + 8, True, None),
        ("destination + size = fixup_and_decompress", on_size_bound, False, None),
        ("destination + size = fixup_and_decompress + 4", on_size_bound - 4, True, None),
        ("destination = L", on_l, None, False),
        ("destination = L + 4", on_l - 4, None, True),
        ("destination = U", on_u, None, False),
        ("destination = U - 8", on_u + 8, None, True),
    ]
    failures = 0
    for name, at, want_copy, want_deferred in cases:
        copy_dest = (KDEST + size + 0x900) & ~0xff
        shift = copy_dest - ((at + restart) & ~31)
        breaks = [at + loop, at + fixup, at + fixup + shift]
        stops, log = boot(launcher, image, tree, at, breaks)
        copied = any(pc == at + loop for pc, _ in stops)
        fixups = [r4 for pc, r4 in stops if pc in (at + fixup, at + fixup + shift)]
        deferred = bool(fixups[0] & 1) if fixups else None
        ok = "probe: verdict=pass" in log and fixups
        if want_copy is not None:
            ok = ok and copied == want_copy
        if want_deferred is not None:
            ok = ok and deferred == want_deferred
        print("%s: image at 0x%08x: copy=%s deferred=%s %s" % (name, at, copied, deferred, "ok" if ok else "FAIL"))
        if not ok:
            failures += 1
            sys.stdout.write(log)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
