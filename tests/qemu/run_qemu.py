#!/usr/bin/python3
"""Runs one QEMU boot and judges it: QEMU runs in its own process group, which is killed on
timeout and at the end whatever happens; its output (semihosting goes to stderr) is captured
and matched against the expected and rejected patterns; the exit status is the verdict.

With --spin-in, QEMU is not expected to exit: after --settle seconds the runner reads the
program counter twice through the human monitor and requires it to stand still inside one of
the given address ranges (a processor stopped in a branch-to-self loop).

With --started, the output must match that pattern within --start-timeout seconds; a boot that
stalls before it (the firmware, not the image, stuck) is stopped and exits with status 75, so
the caller may start it afresh once."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def monitor_pc(path):
    """Returns the program counter reported by the monitor's "info registers"."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(b"info registers\n")
        data = b""
        end = time.time() + 5
        while time.time() < end and not re.search(rb"R15=([0-9a-f]{8})", data):
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
    m = re.search(rb"R15=([0-9a-f]{8})", data)
    return int(m.group(1), 16) if m else None


def under_way(proc, out, pattern, seconds):
    """Whether, within seconds, the output (the file out) matches pattern or QEMU exits."""
    end = time.time() + seconds
    while time.time() < end:
        out.seek(0)
        if re.search(pattern, out.read().decode("utf-8", "replace"), re.M):
            return True
        try:
            proc.wait(timeout=0.25)
            return True
        except subprocess.TimeoutExpired:
            pass
    return False


def parse_range(text):
    lo, hi = text.split(":")
    return int(lo, 0), int(hi, 0)


def fat_folder(work, entries):
    """Makes the folder work/fat that QEMU shows as a FAT drive, with each PATH=SOURCE entry's
    file copied in at PATH; returns its path."""
    fat = os.path.join(work, "fat")
    os.mkdir(fat)
    for entry in entries:
        path, source = entry.split("=", 1)
        dest = os.path.join(fat, path)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(source, dest)
    return fat


def initrd_expectation(sources, line="uefi-initrd"):
    """The probe's line (uefi-initrd: from the UEFI table; initrd: from "/chosen") for an
    initrd holding the bytes of sources back to back."""
    data = b""
    for source in sources:
        with open(source, "rb") as f:
            data += f.read()
    return r"probe: %s=0x[0-9a-f]{8}\+0x%08x crc=0x%08x" % (
        line, len(data), zlib.crc32(data) & 0xffffffff)


def judge(text, status, expected_status, expect, reject, failures, same=()):
    """Prints the verdict on a run's output and exit status (None: it did not exit) on top of
    the failures already found; returns the runner's exit status. Each pattern of same must
    match at least twice, its first group giving the same text every time."""
    if status is not None and status != expected_status:
        failures.append("exit status %d, expected %d" % (status, expected_status))
    for r in expect:
        if not re.search(r, text, re.M):
            failures.append("missing: %s" % r)
    for r in reject:
        if re.search(r, text, re.M):
            failures.append("unexpected: %s" % r)
    for r in same:
        values = re.findall(r, text, re.M)
        if len(values) < 2 or len(set(values)) != 1:
            failures.append("not the same twice or more: %s gives %s" % (r, values))
    for f in failures:
        print("runner: FAIL: " + f)
    if not failures:
        print("runner: PASS")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--status", type=int, default=0, help="expected exit status of QEMU")
    ap.add_argument("--expect", action="append", default=[], help="regex that must match the output")
    ap.add_argument("--reject", action="append", default=[], help="regex that must not match")
    ap.add_argument("--expect-same", action="append", default=[],
                    help="regex matching at least twice whose first group is the same each time")
    ap.add_argument("--spin-in", action="append", default=[], type=parse_range,
                    help="LO:HI range the program counter must stand still in")
    ap.add_argument("--settle", type=float, default=3)
    ap.add_argument("--started", help="regex the output matches once the boot is under way")
    ap.add_argument("--start-timeout", type=float, default=30)
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.cmd[1:] if a.cmd and a.cmd[0] == "--" else a.cmd
    if not cmd:
        ap.error("no command")

    tmp = tempfile.mkdtemp(prefix="orvel-qemu-")
    mon = os.path.join(tmp, "monitor.sock")
    if a.spin_in:
        cmd = cmd + ["-monitor", "unix:%s,server=on,wait=off" % mon]
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    out_path = os.path.join(tmp, "output")
    failures = []
    with open(out_path, "w+b") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=env, start_new_session=True)
        launched = time.time()
        status = None
        stalled = False
        try:
            if a.spin_in:
                time.sleep(a.settle)
                if proc.poll() is not None:
                    failures.append("QEMU exited (status %d) instead of spinning" % proc.returncode)
                else:
                    pc1 = monitor_pc(mon)
                    time.sleep(0.5)
                    pc2 = monitor_pc(mon)
                    print("runner: pc=%s then %s" % (pc1 and hex(pc1), pc2 and hex(pc2)))
                    if pc1 is None or pc1 != pc2:
                        failures.append("program counter does not stand still")
                    elif not any(lo <= pc1 < hi for lo, hi in a.spin_in):
                        failures.append("program counter 0x%x outside the expected spin" % pc1)
            else:
                stalled = a.started and not under_way(proc, out, a.started, a.start_timeout)
                if not stalled:
                    try:
                        status = proc.wait(timeout=max(0, a.timeout - (time.time() - launched)))
                    except subprocess.TimeoutExpired:
                        failures.append("timeout after %g s" % a.timeout)
        finally:
            kill_group(proc)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    for name in os.listdir(tmp):
        os.unlink(os.path.join(tmp, name))
    os.rmdir(tmp)

    sys.stdout.write(text)
    if stalled:
        print("runner: stalled: no match for %s in %g s" % (a.started, a.start_timeout))
        return 75
    return judge(text, status, a.status, a.expect, a.reject, failures, a.expect_same)


if __name__ == "__main__":
    sys.exit(main())
