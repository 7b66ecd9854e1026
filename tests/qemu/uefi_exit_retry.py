#!/usr/bin/python3
"""The stub's retry of ExitBootServices on real firmware. At the firmware's ExitBootServices,
first call, gdb makes the firmware allocate one page (AllocatePages(AllocateAnyPages,
EfiLoaderData, 1)) before the call proceeds, so the map key the stub holds is stale. The first
call must then fail with EFI_INVALID_PARAMETER, the stub read the map again and call a second
time, the boot pass, and the published map list the injected page as EfiLoaderData.

usage: uefi_exit_retry.py IMAGE ELF"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdb_session  # noqa: E402
import uefi_gdb  # noqa: E402

EFI_INVALID_PARAMETER = 0x80000002

# Runs inside gdb. Offsets are those of the 32-bit firmware's tables: BootServices at 60 in
# the system table; AllocatePages at 32 and ExitBootServices at 128 in the boot services.
DRIVER = r'''
import gdb

def reg(name):
    return int(gdb.parse_and_eval("$" + name)) & 0xffffffff

def setreg(name, value):
    gdb.execute("set $%s = 0x%x" % (name, value))

def read32(address):
    return int(gdb.parse_and_eval("*(unsigned int *) 0x%x" % address)) & 0xffffffff

# One breakpoint at a time, each deleted before execution goes on from it: resuming over an
# inserted breakpoint steps over it, and an interrupt taken in that step would report it twice.
for base in BASES:
    gdb.execute("tbreak *0x%x" % (base + ENTRY))
watch = None
exit_entry = None
calls = 0
injecting = None
back = None

def watch_at(address):
    global watch
    if watch is not None:
        watch.delete()
    watch = gdb.Breakpoint("*0x%x" % address) if address is not None else None

while True:
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break
    pc = reg("pc")
    if exit_entry is None and pc - ENTRY in BASES:
        boot_services = read32(reg("r1") + 60)
        allocate_pages = read32(boot_services + 32)
        exit_entry = read32(boot_services + 128) & ~1
        watch_at(exit_entry)
        print("ENTRY %x" % pc)
    elif pc == exit_entry and injecting is not None:
        out = injecting["out"]
        print("INJECTED status=%x page=%x" % (reg("r0"), read32(out) | (read32(out + 4) << 32)))
        watch_at(back)
        for name, value in injecting["saved"].items():
            setreg(name, value)
        injecting = None
    elif pc == exit_entry:
        calls += 1
        print("EXIT %d key=%x" % (calls, reg("r1")))
        back = reg("lr") & ~1
        if calls == 1:
            saved = {n: reg(n) for n in ("r0", "r1", "r2", "r3", "sp", "lr", "cpsr", "pc")}
            sp = (saved["sp"] - 64) & ~7
            out = sp + 32
            gdb.execute("set *(unsigned long long *) 0x%x = 0" % out)
            for name, value in (("sp", sp), ("r0", 0), ("r1", 2), ("r2", 1), ("r3", out),
                                ("lr", exit_entry | (1 if saved["cpsr"] & 0x20 else 0))):
                setreg(name, value)
            setreg("cpsr", (saved["cpsr"] & ~0x20) | (0x20 if allocate_pages & 1 else 0))
            setreg("pc", allocate_pages & ~1)
            injecting = {"saved": saved, "out": out}
            # The firmware's call returns to ExitBootServices' first instruction.
            watch_at(exit_entry)
        else:
            watch_at(back)
    elif pc == back:
        print("EXIT-RESULT %x" % reg("r0"))
        watch_at(exit_entry)
'''


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image, elf = sys.argv[1:]
    options = ["--kernel", image, "--append", "console=ttyAMA0 probe.memory-map"]
    entry = gdb_session.symbols(elf)["uefi_app_entry"]
    bases, gdb_out, log = uefi_gdb.watched_boot(
        options, lambda bases: ["python", "BASES = %r\nENTRY = 0x%x\n" % (bases, entry) + DRIVER, "end"],
        timeout=60)
    print(gdb_out)

    failures = uefi_gdb.watched_failures(bases, gdb_out, log)
    injected = re.search(r"^INJECTED status=([0-9a-f]+) page=([0-9a-f]+)$", gdb_out, re.M)
    if injected is None or int(injected.group(1), 16) != 0:
        failures.append("the injected allocation did not succeed")
    calls = re.findall(r"^EXIT \d+ key=", gdb_out, re.M)
    results = [int(r, 16) for r in re.findall(r"^EXIT-RESULT ([0-9a-f]+)$", gdb_out, re.M)]
    if len(calls) != 2 or len(results) != 2 or results[0] != EFI_INVALID_PARAMETER or results[1] != 0:
        failures.append("ExitBootServices: %d calls, results %s; expected 0x%x then 0" %
                        (len(calls), [hex(r) for r in results], EFI_INVALID_PARAMETER))
    if injected is not None:
        page = int(injected.group(2), 16)
        holders = [t for t, s, n in re.findall(r"^probe: uefi-desc=(\S+) 0x([0-9a-f]+)\+0x([0-9a-f]+)$", log, re.M)
                   if int(s, 16) <= page < int(s, 16) + int(n, 16)]
        print("injected page 0x%x: published as %s" % (page, holders or "nothing"))
        if holders != ["loader-data"]:
            failures.append("the published map does not list the injected page as loader data")
    return uefi_gdb.verdict(failures, log)


if __name__ == "__main__":
    sys.exit(main())
