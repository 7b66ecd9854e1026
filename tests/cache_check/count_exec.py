#!/usr/bin/python3
"""Counts how often one instruction of a routine runs in a QEMU boot of the check program.

count_exec.py --elf ELF --function NAME --word HEX --load HEX --expect N [--timeout S] -- QEMU...

The instructions are every word HEX inside NAME (from the ELF's disassembly); QEMU runs one
instruction per translation block and logs every block it executes, so the count of log
lines at load + their offsets is the number of executions. The run must also end with the program's
PASS verdict. QEMU runs in its own process group, killed at the end whatever happens."""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile


def instruction_offsets(elf, function, word):
    out = subprocess.run(["arm-none-eabi-objdump", "-d", "--disassemble=" + function, elf],
                         check=True, capture_output=True, text=True).stdout
    offsets = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+([0-9a-f]{8})\s", line)
        if m and int(m.group(2), 16) == word:
            offsets.append(int(m.group(1), 16))
    if not offsets:
        sys.exit("no instruction %08x in %s" % (word, function))
    return offsets


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--elf", required=True)
    p.add_argument("--function", required=True)
    p.add_argument("--word", required=True, type=lambda s: int(s, 16))
    p.add_argument("--load", required=True, type=lambda s: int(s, 16))
    p.add_argument("--expect", required=True, type=int)
    p.add_argument("--timeout", type=int, default=60)
    p.add_argument("qemu", nargs=argparse.REMAINDER)
    a = p.parse_args()
    qemu = a.qemu[1:] if a.qemu and a.qemu[0] == "--" else a.qemu
    pcs = [a.load + off for off in instruction_offsets(a.elf, a.function, a.word)]

    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "exec.log")
        env = dict(os.environ, QEMU_AUDIO_DRV="none")
        proc = subprocess.Popen(qemu + ["-singlestep", "-d", "exec,nochain", "-D", log],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True, env=env)
        try:
            out, _ = proc.communicate(timeout=a.timeout)
        except subprocess.TimeoutExpired:
            out = b""
            print("timeout after %d s" % a.timeout)
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        text = out.decode(errors="replace")
        print(text)
        pattern = re.compile(r"\[[0-9a-f]+/0*(%s)/" % "|".join("%x" % pc for pc in pcs))
        with open(log, errors="replace") as f:
            count = sum(1 for line in f if pattern.search(line))

    print("%08x in %s (pc %s) ran %d times, expected %d" %
          (a.word, a.function, " ".join("0x%08x" % pc for pc in pcs), count, a.expect))
    ok = proc.returncode == 0 and "cache_check: verdict=PASS" in text and count == a.expect
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
