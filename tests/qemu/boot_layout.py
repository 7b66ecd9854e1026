"""Where a boot-loader boot of an image puts things, derived from the linked ELF and the image's
size word the way the entry code derives them, and what the probe kernel must report when it
received the hand-over that the boot was given."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_session import symbols  # noqa: E402


class BootImage:
    def __init__(self, image, elf):
        self.path = image
        self.syms = symbols(elf)
        data = open(image, "rb").read()
        word = self.syms["__size_word"]
        self.kernel_size = int.from_bytes(data[word:word + 4], "little")

    def symbol(self, fragment):
        """The address of the one symbol whose (mangled) name contains fragment."""
        found = [a for n, a in self.syms.items() if fragment in n]
        if len(found) != 1:
            raise KeyError("%d symbols match %r" % (len(found), fragment))
        return found[0]

    def copy_destination(self, kernel):
        """D: above the kernel's end + 0x900, on a 256-byte boundary."""
        return (kernel + self.kernel_size + 0x900) & ~0xff

    def copy_distance(self, at, kernel):
        """D - S, S being the running restart point rounded down to 32 bytes."""
        return self.copy_destination(kernel) - ((at + self.syms["recheck_placement"]) & ~31)


def handover_lines(kernel, r1, r2):
    """Regexes of the probe's lines for a kernel entered at its destination with r0 = 0 and the
    boot loader's r1 and r2, whose bytes arrived intact."""
    return ["^probe: verdict=pass$", "^probe: checksum=ok ",
            "^probe: address=0x%08x$" % kernel,
            "^probe: r0=0x00000000 r1=0x%08x r2=0x%08x$" % (r1, r2)]


def missing(log, patterns):
    return [p for p in patterns if not re.search(p, log, re.M)]
