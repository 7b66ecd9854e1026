"""Where a boot-loader boot of an image puts things, derived from the linked ELF and the image's
size word the way the entry code derives them, and what the probe kernel must report when it
received the hand-over that the boot was given."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_session import BASE, symbols  # noqa: E402

STAGE = 0x44000000       # where -device loader stages the image for the test launcher


class BootImage:
    def __init__(self, image, elf):
        self.path = image
        self.syms = symbols(elf)
        data = open(image, "rb").read()
        word = self.syms["__size_word"]
        self.kernel_size = int.from_bytes(data[word:word + 4], "little")
        bss = self.syms["extension_table"] + 12   # the kernel-size entry's BSS word
        self.kernel_bss = int.from_bytes(data[bss:bss + 4], "little")

    def symbol(self, fragment):
        """The address of the one symbol whose (mangled) name contains fragment."""
        found = [a for n, a in self.syms.items() if fragment in n]
        if len(found) != 1:
            raise KeyError("%d symbols match %r" % (len(found), fragment))
        return found[0]

    def copy_source(self, at):
        """S: the running restart point rounded down to 32 bytes."""
        return (at + self.syms["recheck_placement"]) & ~31

    def copy_span(self, at):
        """The bytes the copy uses from D: from S to the running boot heap's end."""
        return at + self.syms["__boot_heap_end"] - self.copy_source(at)

    def copy_destination(self, kernel, at=None, tree=None):
        """D: above the kernel's end + 0x900, on a 256-byte boundary; with tree = (address,
        total size) and the image at at, the lowest such place at or above it from which the
        copy's span leaves the tree whole."""
        d = (kernel + self.kernel_size + 0x900) & ~0xff
        if tree and d < tree[0] + tree[1] and tree[0] < d + self.copy_span(at):
            d = (tree[0] + tree[1] + 0xff) & ~0xff
        return d

    def copy_distance(self, at, kernel, tree=None):
        """D - S."""
        return self.copy_destination(kernel, at, tree) - self.copy_source(at)


def handover_lines(kernel, r1, r2):
    """Regexes of the probe's lines for a kernel entered at its destination with r0 = 0 and the
    boot loader's r1 and r2, whose bytes arrived intact."""
    return ["^probe: verdict=pass$", "^probe: checksum=ok ",
            "^probe: address=0x%08x$" % kernel,
            "^probe: r0=0x00000000 r1=0x%08x r2=0x%08x$" % (r1, r2)]


def missing(log, patterns):
    return [p for p in patterns if not re.search(p, log, re.M)]


def launched_boot(name, runner, judge, launcher, image, at, machine="virt", tree=None):
    """Boots image through the test launcher at address at (cortex-a15, 1 GiB), with tree =
    (file, address) handed over in r2 when given, judged by run_qemu.py with the judge
    arguments. Prints one line for the boot, and QEMU's output when it failed; returns
    whether it passed."""
    append = "image=0x%x stage=0x%x" % (at, STAGE)
    devices = ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, STAGE)]
    if tree:
        devices += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % tree]
        append += " r2=0x%x" % tree[1]
    cmd = ["/usr/bin/python3", runner] + judge + ["--"] + BASE + [
        "-M", machine, "-cpu", "cortex-a15", "-m", "1024", "-kernel", launcher] + devices + ["-append", append]
    out = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    print("%s: image at 0x%08x: %s" % (name, at, "ok" if out.returncode == 0 else "FAIL"))
    if out.returncode != 0:
        sys.stdout.write(out.stdout)
    return out.returncode == 0


def expect(patterns):
    """run_qemu.py arguments that require each pattern."""
    return [a for p in patterns for a in ("--expect", p)]
