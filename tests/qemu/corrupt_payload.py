#!/usr/bin/python3
"""Boots a copy of an image whose payload has one byte flipped and requires the processor to
end in the decompressor's final stop (the branch-to-self that halt_with_message reaches),
with the probe never running. The stop lies in the image's self-copy when the image copies
itself, so both places of the routine are accepted; everything else is a failure.

usage: corrupt_payload.py IMAGE ELF LOAD KERNEL_DEST -- QEMU-COMMAND... (without -kernel)"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", "-S", elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4:
            syms[f[3]] = (int(f[0], 16), int(f[1], 16))
        elif len(f) == 3:
            syms[f[2]] = (int(f[0], 16), 0)
    return syms


def main():
    if "--" not in sys.argv or sys.argv.index("--") != 5:
        sys.exit(__doc__)
    image, elf, load, kdest = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4], 0)
    qemu = sys.argv[6:]
    syms = symbols(elf)
    data = bytearray(open(image, "rb").read())
    start, size_word = syms["payload_start"][0], syms["__size_word"][0]
    data[start + (size_word - start) // 2] ^= 0x40
    kernel_size = int.from_bytes(data[size_word:size_word + 4], "little")

    stop, stop_len = syms["stop_forever"]
    copy = (kdest + kernel_size + 0x900) & ~0xff
    source = (load + syms["recheck_placement"][0]) & ~31
    ranges = [(load + stop, load + stop + stop_len), (load + stop + copy - source, load + stop + copy - source + stop_len)]

    with tempfile.TemporaryDirectory(prefix="orvel-corrupt-") as tmp:
        bad = os.path.join(tmp, "corrupt.img")
        with open(bad, "wb") as f:
            f.write(data)
        cmd = ["/usr/bin/python3", os.path.join(HERE, "run_qemu.py"), "--settle", "4", "--reject", "probe:"]
        for lo, hi in ranges:
            cmd += ["--spin-in", "0x%x:0x%x" % (lo, hi)]
        return subprocess.run(cmd + ["--"] + qemu + ["-kernel", bad], timeout=60).returncode


if __name__ == "__main__":
    sys.exit(main())
