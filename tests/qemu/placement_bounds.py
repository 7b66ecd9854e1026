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
A copy shows as fixup_and_decompress being reached in the copy, not in the loaded image;
the deferral as bit 0 of the kept destination (r4) where fixup_and_decompress starts. Every boot
must also reach the probe with a pass verdict, at the kernel destination, with r0 = 0 and the
r1/r2 the launcher passed.

usage: placement_bounds.py LAUNCHER IMAGE ELF TREE"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import STAGE, BootImage, handover_lines, missing  # noqa: E402
from gdb_session import run  # noqa: E402

KDEST = 0x42008000       # from the tree: usable RAM from 0x42000000
TREE_AT = 0x47000000


def boot(launcher, image, tree, at, breaks):
    qemu = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1024", "-kernel", launcher,
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, STAGE),
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree, TREE_AT),
            "-append", "image=0x%x stage=0x%x r2=0x%x" % (at, STAGE, TREE_AT)]
    # An error (the program has exited) ends the script.
    commands = ["thbreak *0x%x if $sp == 0x%x" % b for b in breaks] + \
        ["continue", "printf \"STOP %x %x\\n\", $pc, $r4"] * 3
    gdb_out, log = run(qemu, commands)
    stops = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"^STOP ([0-9a-f]+) ([0-9a-f]+)$", gdb_out, re.M)]
    return stops, log


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    launcher, image_path, elf, tree = sys.argv[1:]
    image = BootImage(image_path, elf)
    syms, size = image.syms, image.kernel_size
    restart, fixup = syms["recheck_placement"], syms["fixup_and_decompress"]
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
        # The common path starts with sp at its own image's stack end; other code that runs at
        # the same address (the loaded image's, or the kernel's) has another stack.
        distance = image.copy_distance(at, KDEST)
        in_loaded = (at + fixup, at + syms["__stack_end"])
        in_copy = (in_loaded[0] + distance, in_loaded[1] + distance)
        stops, log = boot(launcher, image_path, tree, at, [in_loaded, in_copy])
        copied = stops[0][0] == in_copy[0] if stops else None
        deferred = bool(stops[0][1] & 1) if stops else None
        lost = missing(log, handover_lines(KDEST, 0xffffffff, TREE_AT))
        ok = not lost and copied is not None
        if want_copy is not None:
            ok = ok and copied == want_copy
        if want_deferred is not None:
            ok = ok and deferred == want_deferred
        print("%s: image at 0x%08x: copy=%s deferred=%s %s" % (name, at, copied, deferred, "ok" if ok else "FAIL"))
        if not ok:
            failures += 1
            for line in lost:
                print("missing: " + line)
            sys.stdout.write(log)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
