#!/usr/bin/python3
"""Boots QEMU's virt machine into U-Boot (Debian's u-boot-qemu build for it, as -bios), types
commands at its prompt over a pseudo-terminal, and judges the run as run_qemu.py does.

U-Boot's serial console and QEMU's stderr (where semihosting output goes) share the terminal,
so the transcript holds both in the order they were written. The runner stops the autoboot
countdown, waits for the prompt before each --cmd, and after the last one waits for QEMU to
exit (the probe's semihosting exit) or the timeout. A command that U-Boot answers with an
error returns to the prompt, so several boots can be tried in one run, as at a board's console.

Files for U-Boot's `load` go onto a FAT drive (QEMU's virtual FAT, one partition, as
`virtio 0:1`); files for QEMU's loader device are placed in RAM before U-Boot starts."""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

from run_qemu import fat_folder, initrd_expectation, judge, kill_group

UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
PROMPT = rb"=> $"
AUTOBOOT = rb"Hit any key to stop autoboot"


class Console:
    """The pseudo-terminal that QEMU's serial port and stderr are attached to."""

    def __init__(self, fd):
        self.fd = fd
        self.data = b""

    def read_until(self, pattern, seconds, proc):
        """Reads until the whole transcript matches pattern; False on timeout or QEMU's exit."""
        end = time.time() + seconds
        while time.time() < end:
            if re.search(pattern, self.data):
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                self.data += chunk
            elif proc.poll() is not None:
                return bool(re.search(pattern, self.data))
        return False

    def drain(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.data += chunk

    def type(self, line):
        # Only new output may answer this command: the prompt counts once it follows it.
        self.data += b"\n[runner] " + line.encode() + b"\n"
        os.write(self.fd, line.encode() + b"\r")


def parser():
    ap = argparse.ArgumentParser(allow_abbrev=False)
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--machine", default="virt")
    ap.add_argument("--cpu", default="cortex-a15")
    ap.add_argument("--memory", default="1024", help="RAM size in MiB (-m)")
    ap.add_argument("--fat-file", action="append", default=[], metavar="PATH=SOURCE",
                    help="file copied onto the FAT drive at PATH")
    ap.add_argument("--loader", action="append", default=[], metavar="ADDR=SOURCE",
                    help="file placed in RAM at ADDR by QEMU's loader device")
    ap.add_argument("--cmd", action="append", default=[], help="U-Boot command, in order")
    ap.add_argument("--command-timeout", type=float, default=60,
                    help="seconds each command may take to give the prompt back")
    ap.add_argument("--qemu-arg", action="append", default=[], help="extra QEMU argument")
    ap.add_argument("--timeout", type=float, default=120, help="seconds for the whole run")
    ap.add_argument("--status", type=int, default=0, help="expected exit status of QEMU")
    ap.add_argument("--expect", action="append", default=[], help="regex that must match")
    ap.add_argument("--reject", action="append", default=[], help="regex that must not match")
    ap.add_argument("--expect-initrd-file", action="append", default=[], metavar="SOURCE",
                    help="expect the probe to find these files, concatenated in this order, "
                         "as the initrd that \"/chosen\" names")
    ap.add_argument("--expect-uefi-initrd-file", action="append", default=[], metavar="SOURCE",
                    help="the same for the initrd that the EFI stub's table names")
    return ap


def qemu_command(a, work):
    cmd = [a.qemu, "-M", a.machine, "-cpu", a.cpu, "-m", a.memory, "-nographic",
           "-semihosting", "-nic", "none", "-no-reboot", "-bios", UBOOT]
    if a.fat_file:
        fat = fat_folder(work, a.fat_file)
        cmd += ["-drive", "file=fat:%s,format=raw,if=virtio,readonly=on" % fat]
    for entry in a.loader:
        addr, source = entry.split("=", 1)
        cmd += ["-device", "loader,file=%s,addr=%s,force-raw=on" % (source, addr)]
    return cmd + a.qemu_arg


def run(a, cmd):
    """Runs QEMU on a pseudo-terminal; returns (transcript, exit status or None, failures)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    proc = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, env=env,
                            start_new_session=True)
    os.close(slave)
    console = Console(master)
    failures = []
    status = None
    end = time.time() + a.timeout
    try:
        if not console.read_until(AUTOBOOT, min(30, a.timeout), proc):
            failures.append("U-Boot did not start its autoboot countdown")
        else:
            os.write(master, b" ")
            for line in a.cmd:
                left = end - time.time()
                if not console.read_until(PROMPT, min(a.command_timeout, max(left, 0)), proc):
                    failures.append("no prompt before: %s" % line)
                    break
                console.type(line)
            else:
                while proc.poll() is None and time.time() < end:
                    console.read_until(rb"(?!)", min(1, end - time.time()), proc)
                status = proc.poll()
                if status is None:
                    failures.append("timeout after %g s" % a.timeout)
        console.drain()
    finally:
        kill_group(proc)
        os.close(master)
    return console.data.decode("utf-8", "replace"), status, failures


def main():
    a = parser().parse_args()
    work = tempfile.mkdtemp(prefix="orvel-uboot-")
    try:
        text, status, failures = run(a, qemu_command(a, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.stdout.write(text.replace("\r\n", "\n") + "\n")
    expect = list(a.expect)
    if a.expect_initrd_file:
        expect.append(initrd_expectation(a.expect_initrd_file, "initrd"))
    if a.expect_uefi_initrd_file:
        expect.append(initrd_expectation(a.expect_uefi_initrd_file))
    return judge(text, status, a.status, expect, a.reject, failures)


if __name__ == "__main__":
    sys.exit(main())
