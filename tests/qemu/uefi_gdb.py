"""Boots an image under the AAVMF32 firmware, plainly or with QEMU's gdb stub, for the checks
that watch the EFI stub and the decompressor at breakpoints. The firmware chooses where it
loads the image, and it chooses the same place for the same machine and command line: a plain
boot learns it from the probe's "uefi-image" lines, and the watched boot must print the same
ones (else its breakpoints were set at the wrong place)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdb_session  # noqa: E402
import run_uefi  # noqa: E402

IMAGE_LINE = re.compile(r"^probe: uefi-image=0x([0-9a-f]+)", re.M)
OBJECT_LINE = re.compile(r"^probe: uefi-object=(\S+) 0x([0-9a-f]+)\+0x([0-9a-f]+)", re.M)


def boot(options, gdb_commands=None, timeout=60):
    """Boots with the run_uefi.py options; returns the QEMU output, or with gdb commands
    (gdb output, QEMU output)."""
    a = run_uefi.parser().parse_args(options)
    work = tempfile.mkdtemp(prefix="orvel-uefi-gdb-")
    tpm = None
    try:
        cmd, tpm = run_uefi.qemu_command(a, work)
        if gdb_commands is not None:
            return gdb_session.run(cmd[1:], gdb_commands, timeout, base=cmd[:1])
        with open(os.path.join(work, "qemu.log"), "w+") as log:
            qemu = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                qemu.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
            finally:
                gdb_session.kill_group(qemu)
            log.seek(0)
            return log.read()
    finally:
        run_uefi.stop(tpm)
        shutil.rmtree(work, ignore_errors=True)


def images(output):
    """Where the firmware loaded the image (and where the stub copied it), from a probe run."""
    return [int(x, 16) for x in IMAGE_LINE.findall(output)]


def objects(output):
    """The probe's handed-over objects: (name, start, bytes)."""
    return [(n, int(s, 16), int(b, 16)) for n, s, b in OBJECT_LINE.findall(output)]


def passed(output):
    return re.search(r"^probe: verdict=pass", output, re.M) is not None


def learn_images(options):
    """Where a plain boot with these options has the image; exits the test when it fails."""
    plain = boot(options)
    bases = images(plain)
    if not passed(plain) or not bases:
        sys.stdout.write(plain)
        sys.exit("FAIL: the plain boot did not pass or showed no image")
    return bases


def watched_boot(options, commands_for, timeout, attempts=3):
    """Learns where a plain boot has the image, then boots with the gdb commands that
    commands_for(bases) gives. The firmware's choice is the same from run to run unless
    something in it depends on timing: when the watched boot shows the image elsewhere, both
    boots are made again, at most attempts times. Returns (bases, gdb output, QEMU output)."""
    for attempt in range(attempts):
        bases = learn_images(options)
        gdb_out, log = boot(options, commands_for(bases), timeout)
        if not passed(log) or images(log) == bases or attempt == attempts - 1:
            return bases, gdb_out, log
        print("the image moved under gdb (%s, learned %s): again" %
              (" ".join(hex(b) for b in images(log)), " ".join(hex(b) for b in bases)))


def watched_failures(bases, gdb_out, log):
    """What is wrong with a watched boot in general: the image moved, the breakpoints at
    uefi_app_entry (printing "ENTRY") did not hit exactly once, or the boot failed."""
    failures = []
    if passed(log) and images(log) != bases:
        failures.append("the firmware loaded the image elsewhere under gdb: %s" %
                        " ".join(hex(b) for b in images(log)))
    entries = len(re.findall(r"^ENTRY ", gdb_out, re.M))
    if entries != 1:
        failures.append("uefi_app_entry hit %d times, expected once" % entries)
    if not passed(log):
        failures.append("the watched boot did not pass")
    return failures


def verdict(failures, log):
    """Prints the failures (and then the boot's output); the exit status."""
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.stdout.write(log)
    return 1 if failures else 0
