"""One QEMU run driven by a gdb script, for the tests that watch the boot through QEMU's gdb
stub. The stub listens on a Unix socket in a private directory (no port to collide with a
parallel test); QEMU runs in its own process group, killed at the end whatever happens."""
import os
import subprocess
import tempfile
import time

from run_qemu import kill_group


def symbols(elf):
    """Symbol name -> address of a linked image."""
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True).stdout
    return {f[2]: int(f[0], 16) for f in (l.split() for l in out.splitlines()) if len(f) == 3}


BASE = ["qemu-system-arm", "-nographic", "-semihosting", "-nic", "none", "-no-reboot"]


def run(qemu_args, gdb_commands, timeout=60, base=BASE):
    """Starts QEMU (base + qemu_args) stopped at reset, runs the gdb commands (after the
    connection) and returns (gdb output, QEMU output). A gdb that does not finish in time
    gives ""."""
    with tempfile.TemporaryDirectory(prefix="orvel-gdb-") as tmp:
        sock = os.path.join(tmp, "gdb.sock")
        script = os.path.join(tmp, "gdb.cmd")
        with open(script, "w") as f:
            f.write("set architecture arm\nset pagination off\ntarget remote %s\n" % sock)
            f.write("\n".join(gdb_commands) + "\n")
        log = os.path.join(tmp, "qemu.log")
        with open(log, "w") as out:
            qemu = subprocess.Popen(
                base + qemu_args +
                ["-chardev", "socket,path=%s,server=on,wait=off,id=gdb0" % sock, "-gdb", "chardev:gdb0", "-S"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                deadline = time.time() + 10
                while not os.path.exists(sock) and time.time() < deadline and qemu.poll() is None:
                    time.sleep(0.02)
                try:
                    gdb_out = subprocess.run(["gdb-multiarch", "-q", "-nx", "-batch", "-x", script],
                                             capture_output=True, text=True, timeout=timeout).stdout
                    qemu.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    gdb_out = ""
            finally:
                kill_group(qemu)
        return gdb_out, open(log).read()
