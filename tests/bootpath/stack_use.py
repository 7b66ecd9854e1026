#!/usr/bin/python3
"""Worst-case stack use of the decompressor, over the call graph of the linked image.

Frames come from each function's own prologue in the disassembly (push/stmdb of registers,
sub sp, pre-indexed stores to sp), so libfdt and libgcc, which carry no stack-usage files,
count like the image's own code. Calls are bl/blx to a symbol and tail branches to another
function's start; an indirect call (blx rN) may reach any of the --indirect functions (the XZ
decoder's error callback). --cut CALLER:CALLEE drops an edge that the image's calls cannot
take (libfdt resolves aliases only for paths that do not start with "/"; every path the
decompressor looks up does). Any other recursion fails the check. Prints the deepest path
from each root.

usage: stack_use.py IMAGE.elf LIMIT --root SYM... [--indirect SYM...] [--cut CALLER:CALLEE...]"""
import argparse
import re
import subprocess
import sys

FUNC = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSN = re.compile(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"^[0-9a-f]+ <([^>+]+)(\+0x[0-9a-f]+)?>")


def regs(text):
    count = 0
    for part in text.strip("{} ").split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = part.split("-")
            count += int(hi.strip()[1:]) - int(lo.strip()[1:]) + 1
        elif part:
            count += 1
    return count


def parse(elf):
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--no-show-raw-insn", elf],
                         check=True, capture_output=True, text=True).stdout
    frames, calls, indirect = {}, {}, set()
    name = None
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            name = m.group(2)
            frames.setdefault(name, 0)
            calls.setdefault(name, set())
            continue
        m = INSN.match(line)
        if not m or name is None:
            continue
        op, args = m.group(1), m.group(2).split(";")[0].split("@")[0].strip()
        base = re.sub(r"(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)$", "", op)
        if base in ("push", "stmfd") or (base in ("stmdb",) and args.startswith("sp!")):
            frames[name] += 4 * regs(args[args.index("{"):])
        elif base == "sub" and re.match(r"sp, sp, #\d+", args):
            frames[name] += int(args.split("#")[1].split()[0])
        elif base == "str" and re.search(r"\[sp, #-(\d+)\]!", args):
            frames[name] += int(re.search(r"\[sp, #-(\d+)\]!", args).group(1))
        elif base in ("bl", "blx", "b"):
            t = TARGET.match(args)
            if t and (base != "b" or (t.group(2) is None and t.group(1) != name)):
                calls[name].add(t.group(1))
            elif base == "blx" and re.match(r"r\d+|ip|lr", args):
                indirect.add(name)
    return frames, calls, indirect


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("elf")
    ap.add_argument("limit", type=int)
    ap.add_argument("--root", action="append", required=True)
    ap.add_argument("--indirect", action="append", default=[])
    ap.add_argument("--cut", action="append", default=[])
    a = ap.parse_args()
    frames, calls, indirect = parse(a.elf)
    for edge in a.cut:
        caller, callee = edge.split(":")
        if callee not in calls.get(caller, ()):
            sys.exit("stack_use: no call %s -> %s to cut" % (caller, callee))
        calls[caller].discard(callee)
    for f in indirect:
        calls[f] |= set(a.indirect)

    memo = {}

    def deepest(f, active):
        if f in active:
            raise SystemExit("stack_use: recursion through %s" % " -> ".join(active + [f]))
        if f not in memo:
            best = (0, [])
            for c in sorted(calls.get(f, ())):
                depth, path = deepest(c, active + [f])
                best = max(best, (depth, path))
            memo[f] = (frames.get(f, 0) + best[0], [f] + best[1])
        return memo[f]

    worst = 0
    for r in a.root:
        if r not in frames:
            sys.exit("stack_use: no function %s in %s" % (r, a.elf))
        depth, path = deepest(r, [])
        worst = max(worst, depth)
        print("stack_use: %s: %d bytes: %s" % (r, depth, " -> ".join("%s(%d)" % (p, frames[p]) for p in path)))
    if worst >= a.limit:
        sys.exit("stack_use: %d bytes reach the limit of %d" % (worst, a.limit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
