#!/usr/bin/python3
"""Makes a probe kernel file: the linked probe, padded with real ARM machine code to a given
length, with its length and CRC-32 (zlib's, over the file with the checksum word as zero)
written into its header. The padding files are taken in order and, when they are used up
before the length is reached, again from the first. With --pattern instead of padding files,
the padding repeats one fixed 256-byte block: hundreds of MiB that xz packs in seconds, yet no
stretch of it looks like memory left zero. The block holds no ARM BL opcode byte (0xeb at 3
modulo 4), which xz's ARM filter would rewrite per position and so break the repeats."""
import random
import struct
import sys
import zlib

MAGIC = 0x31425250


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: pad_probe.py PROBE.bin OUTPUT LENGTH [--pattern | PADDING-FILE...]")
    probe = bytearray(open(sys.argv[1], "rb").read())
    out, length = sys.argv[2], int(sys.argv[3], 0)
    if struct.unpack_from("<I", probe, 4)[0] != MAGIC:
        sys.exit("pad_probe.py: %s is not a probe kernel" % sys.argv[1])
    if sys.argv[4:] == ["--pattern"]:
        block = bytearray(random.Random(0x0b5e).randbytes(256))
        block[3::4] = bytes(0x5a if b == 0xeb else b for b in block[3::4])
        padding = [bytes(block) * 4096]
    else:
        padding = [open(name, "rb").read() for name in sys.argv[4:]]
    if len(probe) < length and not any(padding):
        sys.exit("pad_probe.py: no padding for %d bytes" % length)
    pad = bytearray()
    while len(probe) + len(pad) < length:
        for chunk in padding:
            if len(probe) + len(pad) >= length:
                break
            pad += chunk
    data = probe + pad
    data = data[:max(length, len(probe))]
    struct.pack_into("<II", data, 8, len(data), 0)
    struct.pack_into("<I", data, 12, zlib.crc32(data) & 0xffffffff)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
