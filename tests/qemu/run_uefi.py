#!/usr/bin/python3
"""Boots an image under the AAVMF32 UEFI firmware and judges the run with run_qemu.py.

Per run it makes a private directory with a writable copy of the firmware's variable store,
an optional FAT drive (files copied in, an optional startup.nsh for the built-in shell) and an
optional software TPM (swtpm, in its own process group, killed at the end whatever happens).
Options this script does not know (--timeout, --expect, --reject, --status, ...) go to
run_qemu.py, which runs QEMU in its own process group with the timeout."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from run_qemu import fat_folder, initrd_expectation

FIRMWARE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
VARIABLES = "/usr/share/AAVMF/AAVMF32_VARS.fd"
HERE = os.path.dirname(os.path.abspath(__file__))


def start_swtpm(workdir):
    state = os.path.join(workdir, "tpm")
    os.mkdir(state)
    sock = os.path.join(workdir, "swtpm.sock")
    proc = subprocess.Popen(
        ["swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state,
         "--ctrl", "type=unixio,path=" + sock, "--flags", "startup-clear"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    end = time.time() + 10
    while not os.path.exists(sock):
        if proc.poll() is not None or time.time() > end:
            raise RuntimeError("swtpm did not start")
        time.sleep(0.05)
    return proc, sock


def stop(proc):
    if proc is None:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


# The boot manager's first line, or the image's own first line when the firmware loads it.
FIRMWARE_UNDER_WAY = r"BdsDxe: |EFI stub: "
STALLED = 75


def parser():
    ap = argparse.ArgumentParser(allow_abbrev=False)
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--memory", default="1024", help="RAM size in MiB (-m)")
    ap.add_argument("--kernel", help="image started by the firmware with -kernel")
    ap.add_argument("--append", help="-append text (the load options)")
    ap.add_argument("--initrd", help="-initrd file (offered through LoadFile2)")
    ap.add_argument("--fat-file", action="append", default=[], metavar="PATH=SOURCE",
                    help="file copied onto the FAT drive at PATH")
    ap.add_argument("--startup", help="startup.nsh lines, separated by |, for the firmware's shell")
    ap.add_argument("--tpm", action="store_true", help="attach a software TPM 2.0")
    ap.add_argument("--device", action="append", default=[], help="extra QEMU -device")
    ap.add_argument("--qemu-arg", action="append", default=[], help="extra QEMU argument")
    ap.add_argument("--expect-initrd", action="store_true",
                    help="expect the probe to find the initrd's length and CRC-32 (zlib's)")
    ap.add_argument("--expect-initrd-file", action="append", default=[], metavar="SOURCE",
                    help="expect the probe to find these files, concatenated in this order, "
                         "as the initrd")
    return ap


def qemu_command(a, work):
    """The QEMU command line for the options a, with its files in the directory work, and the
    software TPM process it needs (None without --tpm; stop() it when done)."""
    variables = os.path.join(work, "vars.fd")
    shutil.copyfile(VARIABLES, variables)
    cmd = [a.qemu, "-M", "virt", "-cpu", "cortex-a15", "-m", a.memory, "-nographic",
           "-semihosting", "-nic", "none", "-no-reboot", "-boot", "menu=off",
           "-drive", "if=pflash,format=raw,readonly=on,file=" + FIRMWARE,
           "-drive", "if=pflash,format=raw,file=" + variables]
    if a.kernel:
        cmd += ["-kernel", a.kernel]
    if a.append is not None:
        cmd += ["-append", a.append]
    if a.initrd:
        cmd += ["-initrd", a.initrd]
    if a.fat_file or a.startup is not None:
        fat = fat_folder(work, a.fat_file)
        if a.startup is not None:
            with open(os.path.join(fat, "startup.nsh"), "w", newline="\r\n") as f:
                f.write(a.startup.replace("|", "\n") + "\n")
        cmd += ["-drive", "file=fat:rw:%s,format=raw,if=virtio" % fat]
    tpm = None
    if a.tpm:
        tpm, sock = start_swtpm(work)
        cmd += ["-chardev", "socket,id=chrtpm,path=" + sock,
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]
    for d in a.device:
        cmd += ["-device", d]
    return cmd + a.qemu_arg, tpm


def main():
    a, judge = parser().parse_known_args()
    if a.expect_initrd:
        judge += ["--expect", initrd_expectation([a.initrd])]
    if a.expect_initrd_file:
        judge += ["--expect", initrd_expectation(a.expect_initrd_file)]

    # Now and then the firmware stops for good before its boot manager runs, before anything
    # of the image's is loaded; such a boot is made again once, from fresh files.
    judge += ["--started", FIRMWARE_UNDER_WAY, "--start-timeout", "20"]
    for attempt in range(2):
        work = tempfile.mkdtemp(prefix="orvel-uefi-")
        tpm = None
        try:
            cmd, tpm = qemu_command(a, work)
            status = subprocess.call([sys.executable, os.path.join(HERE, "run_qemu.py")] +
                                     judge + ["--"] + cmd)
        finally:
            stop(tpm)
            shutil.rmtree(work, ignore_errors=True)
        if status != STALLED:
            return status
    print("runner: FAIL: the firmware stalled on both boots")
    return 1


if __name__ == "__main__":
    sys.exit(main())
