#!/usr/bin/python3
"""Writes a copy of a device-tree blob with a second top-level node after the root's END_NODE.
Header, block offsets and sizes stay consistent, so only a check of the structure block's
nesting finds the fault.

usage: second_root_node.py IN.dtb OUT.dtb"""
import struct
import sys

BEGIN_NODE, END_NODE, END = 1, 2, 9


def main():
    blob = open(sys.argv[1], "rb").read()
    (magic, total, off_struct, off_strings, off_rsvmap, version, last_comp, boot_cpu,
     size_strings, size_struct) = struct.unpack(">10I", blob[:40])
    assert magic == 0xd00dfeed and version >= 17 and off_strings == off_struct + size_struct
    structure = blob[off_struct:off_struct + size_struct]
    assert struct.unpack(">I", structure[-4:])[0] == END
    extra = struct.pack(">I4sI", BEGIN_NODE, b"x\0\0\0", END_NODE)
    structure = structure[:-4] + extra + structure[-4:]
    strings = blob[off_strings:off_strings + size_strings]
    head = struct.pack(">10I", magic, total + len(extra), off_struct, off_struct + len(structure),
                       off_rsvmap, version, last_comp, boot_cpu, size_strings, len(structure))
    with open(sys.argv[2], "wb") as f:
        f.write(head + blob[40:off_struct] + structure + strings + blob[off_strings + size_strings:])


if __name__ == "__main__":
    main()
