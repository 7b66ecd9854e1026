#!/usr/bin/python3
"""break_header.py IN OUT: copies a device tree blob with its structure-block offset moved
past the end of the blob; the magic stays, so only libfdt's own checks can refuse it."""
import sys

blob = bytearray(open(sys.argv[1], "rb").read())
blob[8:12] = (0x7ffffff0).to_bytes(4, "big")
open(sys.argv[2], "wb").write(blob)
