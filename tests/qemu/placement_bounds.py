#!/usr/bin/python3
"""Places the image exactly on, and one step past, each bound of the entry's two decisions and
watches, through QEMU's gdb stub, what the entry did:
  - no copy when the kernel destination equals the running stack end + 0x14000 (the test is
    >=), a copy 8 bytes lower;
  - no copy when destination + kernel size equals the address of fixup_and_decompress (<=),
    a copy 4 bytes higher;
  - caches at once when the destination equals L (the program counter read by the decision's
    first comparison) or U (the one read by the addition, plus the headroom): both bounds are
    exclusive; deferred one step inside;
  - the copy at its rule's destination D (right above the kernel's end) when the device tree
    in r2 ends at D or starts where the copy's span (up to its boot heap's end) ends, and on
    the first 256-byte boundary above the tree when the tree reaches 8 bytes into that span;
    for files 12 and 20 bytes past a 32-byte boundary, whose spans end 12 bytes later and
    earlier, the same with the tree 4 bytes on each side of the span's end.
  - with HUGE_TREE (a header claiming more than a header is trusted with) in r2 right above
    the kernel's destination, over the copy's whole span: the copy at D all the same, and the
    kernel at the guess (the image's address rounded down to 128 MiB) + 0x8000.
A copy shows as fixup_and_decompress being reached in the copy (at the expected place), not in
the loaded image; the deferral as bit 0 of the kept destination (r4) where the loaded image
first reaches the restart point. Every boot must also reach the probe with a pass verdict, at
the kernel destination, with r0 = 0, the r1/r2 the launcher passed and the tree intact.

usage: placement_bounds.py LAUNCHER IMAGE ELF TREE [HUGE_TREE]"""
import os
import re
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boot_layout import STAGE, BootImage, handover_lines, missing  # noqa: E402
from gdb_session import run  # noqa: E402

KDEST = 0x42008000       # from the tree: usable RAM from 0x42000000
TREE_AT = 0x47000000
GUESS_KDEST = 0x40008000  # with no tree, for an image below 0x48000000


def boot(launcher, image, tree, tree_at, at, breaks):
    qemu = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1024", "-kernel", launcher,
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, STAGE),
            "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree, tree_at),
            "-append", "image=0x%x stage=0x%x r2=0x%x" % (at, STAGE, tree_at)]
    # An error (the program has exited) ends the script.
    commands = ["thbreak *0x%x if $sp == 0x%x" % b for b in breaks] + \
        ["continue", "printf \"STOP %x %x\\n\", $pc, $r4"] * 4
    gdb_out, log = run(qemu, commands)
    stops = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"^STOP ([0-9a-f]+) ([0-9a-f]+)$", gdb_out, re.M)]
    return stops, log


def padded_tree(tree, directory):
    """The tree with zero bytes added up to a multiple of 256 and its total size updated, so
    that it can end exactly on a 256-byte boundary and still start 8-byte aligned."""
    blob = bytearray(open(tree, "rb").read())
    blob += bytes(-len(blob) % 0x100)
    struct.pack_into(">I", blob, 4, len(blob))
    path = os.path.join(directory, "tree.dtb")
    open(path, "wb").write(blob)
    return path, len(blob)


def watch(launcher, image_path, image, tree, tree_at, at, kdest, rule_tree, lines, copy_at=None):
    """Boots the image at at with tree in r2 at tree_at; returns (copied, deferred, lost, log):
    whether fixup_and_decompress ran in the copy placed as the rule (with rule_tree as the tree
    it avoids) says, or at copy_at when given, the deferral bit, and the missing probe lines."""
    syms = image.syms
    restart, fixup = syms["recheck_placement"], syms["fixup_and_decompress"]
    # The common path starts with sp at its own image's stack end; other code that runs
    # at the same address (the loaded image's, or the kernel's) has another stack. The
    # loaded image reaches the restart point with its own stack end in sp as well.
    if copy_at is None:
        distance = image.copy_distance(at, kdest, rule_tree)
    else:
        distance = copy_at - image.copy_source(at)
    stack_end = at + syms["__stack_end"]
    restart_point = (at + restart, stack_end)
    in_loaded = (at + fixup, stack_end)
    in_copy = (in_loaded[0] + distance, in_loaded[1] + distance)
    stops, log = boot(launcher, image_path, tree, tree_at, at, [restart_point, in_loaded, in_copy])
    deferred = bool(stops[0][1] & 1) if stops and stops[0][0] == restart_point[0] else None
    copied = stops[1][0] == in_copy[0] if len(stops) > 1 else None
    lost = missing(log, handover_lines(kdest, 0xffffffff, tree_at) + lines)
    return copied, deferred, lost, log


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    launcher, image_path, elf, tree_file = sys.argv[1:5]
    huge_tree = sys.argv[5] if len(sys.argv) == 6 else None
    image = BootImage(image_path, elf)
    syms, size, bss = image.syms, image.kernel_size, image.kernel_bss
    restart, fixup = syms["recheck_placement"], syms["fixup_and_decompress"]
    headroom = syms["__bss_end"] - restart + 0x104000
    on_stack_bound = KDEST - syms["__stack_end"] - 0x14000
    on_size_bound = KDEST + size - fixup
    on_l = KDEST - (restart - 20)
    on_u = KDEST - (restart - 8 + headroom)
    with tempfile.TemporaryDirectory(prefix="orvel-placement-") as tmp:
        tree, tree_size = padded_tree(tree_file, tmp)
        # The tree around the copy of an image inside the kernel's place.
        inside = KDEST + 0x100000
        d = image.copy_destination(KDEST)
        span_end = d + image.copy_span(inside)
        # name, image address, tree address, copy expected, caches deferred expected
        cases = [
            ("destination = stack end + 0x14000", on_stack_bound, TREE_AT, False, None),
            ("destination = stack end + 0x14000 - 8", on_stack_bound + 8, TREE_AT, True, None),
            ("destination + size = fixup_and_decompress", on_size_bound, TREE_AT, False, None),
            ("destination + size = fixup_and_decompress + 4", on_size_bound - 4, TREE_AT, True, None),
            ("destination = L", on_l, TREE_AT, None, False),
            ("destination = L + 4", on_l - 4, TREE_AT, None, True),
            ("destination = U", on_u, TREE_AT, None, False),
            ("destination = U - 8", on_u + 8, TREE_AT, None, True),
            ("tree ends at D", inside, d - tree_size, True, None),
            ("tree ends at D + 8", inside, d - tree_size + 8, True, None),
            ("tree right above the kernel's BSS", inside, (KDEST + size + bss + 7) & ~7, True, None),
            ("tree starts at the copy's heap end", inside, span_end, True, None),
            ("tree starts at the copy's heap end - 8", inside, span_end - 8, True, None),
        ]
        # A file a bytes past a 32-byte boundary: the copy starts at the restart point (offset
        # 0x10b0) rounded down to 32 bytes, so its span is a bytes longer than for a file on a
        # boundary when a < 16, and 32 - a bytes shorter from 16 on. The tree at the nearest
        # 8-byte aligned places on each side of that end: the copy stays at D, or goes to the
        # first 256-byte boundary above the tree.
        aligned_span = image.copy_span(inside)
        for a, span_shift in ((12, 12), (20, -12)):
            end = d + aligned_span + span_shift
            cases += [
                ("file at %d mod 32, tree 4 bytes past its copy's end" % a, inside + a, end + 4,
                 True, None, d),
                ("file at %d mod 32, tree 4 bytes inside its copy's end" % a, inside + a, end - 4,
                 True, None, (end - 4 + tree_size + 0xff) & ~0xff),
            ]
        failures = 0
        for name, at, tree_at, want_copy, want_deferred, *copy_at in cases:
            copied, deferred, lost, log = watch(launcher, image_path, image, tree, tree_at, at,
                                                KDEST, (tree_at, tree_size), ["^probe: fdt=ok "],
                                                *copy_at)
            ok = not lost and copied is not None and deferred is not None
            if want_copy is not None:
                ok = ok and copied == want_copy
            if want_deferred is not None:
                ok = ok and deferred == want_deferred
            print("%s: image at 0x%08x, tree at 0x%08x: copy=%s%s deferred=%s %s" % (
                name, at, tree_at, copied,
                " at 0x%08x" % image.copy_destination(KDEST, at, (tree_at, tree_size)) if copied else "",
                deferred, "ok" if ok else "FAIL"))
            if not ok:
                failures += 1
                for line in lost:
                    print("missing: " + line)
                sys.stdout.write(log)
        if huge_tree:
            # The kernel's decompression overwrites the header, so the probe finds no tree.
            at = GUESS_KDEST + 0x100000
            tree_at = GUESS_KDEST + 0x100
            copied, _, lost, log = watch(launcher, image_path, image, huge_tree, tree_at, at,
                                         GUESS_KDEST, None, [])
            ok = not lost and copied is True
            print("header claiming 2 GiB over the copy: image at 0x%08x, tree at 0x%08x: "
                  "copy=%s at D 0x%08x %s" % (at, tree_at, copied,
                                             image.copy_destination(GUESS_KDEST), "ok" if ok else "FAIL"))
            if not ok:
                failures += 1
                for line in lost:
                    print("missing: " + line)
                sys.stdout.write(log)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
