#!/usr/bin/python3
"""Runs the EFI-way launcher: QEMU's virt machine boots it (in HYP mode with --hyp), it places
the image staged by -device loader and calls the image's stub_handover_entry with the MMU of
the current mode on or off. The entry's offset comes from the image's ELF file. Options this
script does not know go to run_qemu.py, which judges the run."""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
STAGE = 0x44000000
IMAGE = 0x50000000
DEST = 0x40208000


def symbol(elf, name):
    out = subprocess.check_output(["arm-none-eabi-nm", elf], text=True)
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise SystemExit("%s: no symbol %s" % (elf, name))


def main():
    ap = argparse.ArgumentParser(allow_abbrev=False)
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--hyp", action="store_true", help="enter the launcher in HYP mode")
    ap.add_argument("--mmu", choices=["on", "off"], required=True)
    a, judge = ap.parse_known_args()
    entry = symbol(a.elf, "stub_handover_entry")
    machine = "virt,virtualization=on" if a.hyp else "virt"
    cmd = [a.qemu, "-M", machine, "-cpu", "cortex-a15", "-m", "1024", "-nographic",
           "-semihosting", "-nic", "none", "-no-reboot", "-kernel", a.launcher,
           "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (a.image, STAGE),
           "-append", "image=0x%x stage=0x%x entry=0x%x dest=0x%x mmu=%s" %
           (IMAGE, STAGE, entry, DEST, a.mmu)]
    return subprocess.call([sys.executable, os.path.join(HERE, "run_qemu.py")] + judge +
                           ["--"] + cmd)


if __name__ == "__main__":
    sys.exit(main())
