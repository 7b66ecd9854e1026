"""Boots an image under the AAVMF32 firmware, plainly or with QEMU's gdb stub, for the checks
that watch the EFI stub and the decompressor at breakpoints. The firmware chooses where it
loads the image, and it chooses the same place for the same machine and command line: a plain
boot learns it from the probe's "uefi-image" lines, and the watched boot must print the same
ones (else its breakpoints were set at the wrong place)."""
import os
import re
import shutil
import signal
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
                try:
                    os.killpg(qemu.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                qemu.wait()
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
