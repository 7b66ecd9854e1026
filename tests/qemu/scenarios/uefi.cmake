# UEFI way: the AAVMF32 firmware starts the image as a UEFI application, either from -kernel
# (load options = -append text + " initrd=initrd", initrd through LoadFile2) or from a FAT
# drive through the built-in shell's startup.nsh. The probe kernel audits what the EFI stub
# left: boot registers, "/chosen", the system table, the published memory map and the
# configuration tables.
set(ORVEL_UEFI_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../run_uefi.py)
set(uefi_dir ${CMAKE_CURRENT_LIST_DIR}/../uefi)

# The "dtb=" file of the FAT-drive boots, compiled by dtc.
set(uefi_board_dtb ${CMAKE_CURRENT_BINARY_DIR}/uefi_board.dtb)
add_custom_command(OUTPUT ${uefi_board_dtb}
  COMMAND dtc -I dts -O dtb -o ${uefi_board_dtb} ${uefi_dir}/board.dts
  DEPENDS ${uefi_dir}/board.dts VERBATIM)
# The same tree with a second top-level node after the root: its header and sizes agree.
set(uefi_second_root_dtb ${CMAKE_CURRENT_BINARY_DIR}/uefi_second_root.dtb)
add_custom_command(OUTPUT ${uefi_second_root_dtb}
  COMMAND /usr/bin/python3 ${uefi_dir}/second_root_node.py ${uefi_board_dtb} ${uefi_second_root_dtb}
  DEPENDS ${uefi_board_dtb} ${uefi_dir}/second_root_node.py VERBATIM)
add_custom_target(uefi_trees ALL DEPENDS ${uefi_board_dtb} ${uefi_second_root_dtb})

# orvel_uefi_test(NAME <name> ARGS <run_uefi.py options...> [EXPECT ...] [REJECT ...]
#                 [TIMEOUT <seconds>])
function(orvel_uefi_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "ARGS;EXPECT;REJECT" ${ARGN})
  if(NOT DEFINED A_TIMEOUT)
    set(A_TIMEOUT 60)
  endif()
  set(args --qemu ${ORVEL_QEMU_ARM} --timeout ${A_TIMEOUT})
  orvel_pattern_args(args EXPECT ${A_EXPECT} REJECT ${A_REJECT})
  add_test(NAME qemu.${A_NAME} COMMAND /usr/bin/python3 ${ORVEL_UEFI_RUNNER} ${A_ARGS} ${args})
  math(EXPR ctest_timeout "${A_TIMEOUT} + 30")
  set_tests_properties(qemu.${A_NAME} PROPERTIES TIMEOUT ${ctest_timeout} LABELS "qemu;uefi")
endfunction()

# What every successful boot under AAVMF shows: that of every UEFI boot, and the CPU state
# this firmware enters with (IRQ and FIQ enabled, MMU and caches on).
set(uefi_ok ${ORVEL_UEFI_OK}
  "probe: uefi-cpu-state=entry=0x[0-9a-f]{5}113/0x00c5187d handover=0x[0-9a-f]{5}1d3/0x00c5187d")

# The sample image from -kernel with a command line and an initrd: the tree is the firmware's
# with the converted command line as "bootargs", runtime regions mapped from 0x20000000, and
# the initrd's bytes where its table says.
orvel_uefi_test(NAME uefi_kernel_initrd
  ARGS --kernel ${ORVEL_IMAGES}/probe.img --append "console=ttyAMA0 root=/dev/vda"
       --initrd ${ORVEL_UEFI_RUNNER} --expect-initrd
  EXPECT ${uefi_ok} "EFI stub: Using DTB from configuration table"
         "EFI stub: Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path"
         "probe: bootargs=\"console=ttyAMA0 root=/dev/vda initrd=initrd\""
         "probe: memory=0x0000000040000000\\+0x0000000040000000"
         "probe: uefi-runtime=[1-9][0-9]* lowest=0x00000000:0x2000[0-9a-f]{4} from-0x20000000"
  REJECT "ERROR: " "WARNING: ")

# "efi=novamap": no virtual map, runtime regions keep VirtualStart = PhysicalStart.
orvel_uefi_test(NAME uefi_novamap
  ARGS --kernel ${ORVEL_IMAGES}/probe_small.img --append "efi=novamap"
  EXPECT ${uefi_ok} "probe: uefi-runtime=[1-9][0-9]* lowest=0x[0-9a-f]+:0x[0-9a-f]+ identity")

# "quiet": not even the two announcements are printed.
orvel_uefi_test(NAME uefi_quiet
  ARGS --kernel ${ORVEL_IMAGES}/probe_small.img --append "quiet"
  EXPECT "probe: verdict=pass" "probe: bootargs=\"quiet\""
  REJECT "EFI stub: ")

# Firmware devices behind the optional tables: virtio-rng (a 32-byte seed), ramfb (the display
# record of its 800x600 linear framebuffer) and a software TPM 2.0 (the event-log copy). With
# these the firmware keeps ACPI NVS memory right after the loaded image, where the boot heap
# would run: the decompressor is entered in a copy of the image instead.
orvel_uefi_test(NAME uefi_devices
  ARGS --kernel ${ORVEL_IMAGES}/probe_small.img --append "console=ttyAMA0 efi=debug"
       --device virtio-rng-device --device ramfb --tpm
  EXPECT ${uefi_ok} "probe: uefi-seed=32$"
         "EFI stub: DEBUG: boot heap memory in use, decompressor copied to 0x[0-9a-f]+"
         "probe: uefi-display=800x600 bpp=32 fb=0x[0-9a-f]{8}\\+0x001d4c00"
         "probe: uefi-tpm-log=length=[1-9][0-9]* format=2")

# "video=" on ramfb (modes 640x480, 800x600 current, 1024x768): the requested resolution is
# set and the display record describes it.
orvel_uefi_test(NAME uefi_video_mode
  ARGS --kernel ${ORVEL_IMAGES}/probe_small.img --append "console=ttyAMA0 video=efifb:1024x768-bgr"
       --device ramfb
  EXPECT ${uefi_ok} "probe: uefi-display=1024x768 bpp=32 fb=0x[0-9a-f]{8}\\+0x00300000"
  REJECT "ERROR: " "WARNING: ")

# "efi=disable_early_pci_dma": every PCI bridge has Bus Master Enable clear at the hand-over.
orvel_uefi_test(NAME uefi_pci_dma_stop
  ARGS --kernel ${ORVEL_IMAGES}/probe_small.img --append "efi=disable_early_pci_dma"
       --device pcie-root-port,id=rp1,chassis=1 --device virtio-net-pci,bus=rp1,netdev=n0,romfile=
       --qemu-arg=-netdev --qemu-arg=user,id=n0
  EXPECT ${uefi_ok} "probe: uefi-pci-bridge=00:0x[0-9a-f]{2} bme=0"
  REJECT "probe: uefi-pci-bridge=.* bme=1")

# Without the item the firmware's bus mastering on the bridge is left alone.
orvel_uefi_test(NAME uefi_pci_dma_kept
  ARGS --kernel ${ORVEL_IMAGES}/probe_small.img --append "console=ttyAMA0"
       --device pcie-root-port,id=rp1,chassis=1 --device virtio-net-pci,bus=rp1,netdev=n0,romfile=
       --qemu-arg=-netdev --qemu-arg=user,id=n0
  EXPECT ${uefi_ok} "probe: uefi-pci-bridge=00:0x[0-9a-f]{2} bme=1")

# From a FAT drive as the removable-media boot file: empty load options, so no "bootargs".
orvel_uefi_test(NAME uefi_fat_removable
  ARGS --fat-file EFI/BOOT/BOOTARM.EFI=${ORVEL_IMAGES}/probe_small.img
  EXPECT ${uefi_ok} "EFI stub: Using DTB from configuration table"
  REJECT "probe: bootargs=")

# From a FAT drive through startup.nsh: a "dtb=" file on the drive becomes the source tree
# (Secure Boot is off on this firmware).
orvel_uefi_test(NAME uefi_fat_dtb_file
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_small.img
       --fat-file board.dtb=${uefi_board_dtb}
       "--startup=fs0:\\orvel.efi dtb=\\board.dtb console=ttyAMA0"
  EXPECT ${uefi_ok} "EFI stub: Using DTB from command line"
         "probe: uefi-dtb-marker=from-fat-drive"
         "probe: bootargs=\"fs0:\\\\orvel\\.efi dtb=\\\\board\\.dtb console=ttyAMA0\""
  TIMEOUT 90)

# A "dtb=" file that is not a device tree: the error lines, and the firmware's shell gets
# EFI_LOAD_ERROR back; the shell then shuts the machine down.
orvel_uefi_test(NAME uefi_fat_bad_dtb
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_small.img
       --fat-file notatree.dtb=${uefi_dir}/board.dts
       "--startup=fs0:\\orvel.efi dtb=\\notatree.dtb|echo \"returned %lasterror%\"|reset -s"
  EXPECT "EFI stub: Booting Orvel Kernel\\.\\.\\."
         "EFI stub: Exiting boot services\\.\\.\\."
         "EFI stub: ERROR: Device Tree header not valid!"
         "EFI stub: ERROR: Unable to construct new device tree\\."
         "EFI stub: ERROR: Failed to update FDT and exit boot services"
         "returned 0x80000001"
  REJECT "probe: "
  TIMEOUT 90)

# A "dtb=" tree whose header is sound and whose structure is not is refused as a bad header.
orvel_uefi_test(NAME uefi_fat_dtb_second_root
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_small.img
       --fat-file second.dtb=${uefi_second_root_dtb}
       "--startup=fs0:\\orvel.efi dtb=\\second.dtb|echo \"returned %lasterror%\"|reset -s"
  EXPECT "EFI stub: ERROR: Device Tree header not valid!"
         "EFI stub: ERROR: Unable to construct new device tree\\."
         "EFI stub: ERROR: Failed to update FDT and exit boot services"
         "returned 0x80000001"
  REJECT "probe: "
  TIMEOUT 90)

# A "dtb=" tree on which libfdt's walk comes back to the same property for ever (the first
# row of the walk-and-bound table, tests/host_trees) is refused as a bad header, and the next
# run from the same shell boots.
orvel_uefi_test(NAME uefi_fat_dtb_endless_walk
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_small.img
       --fat-file endless.dtb=${CMAKE_BINARY_DIR}/tests/host_trees/walk/old_version_property_back_onto_itself.dtb
       "--startup=fs0:\\orvel.efi dtb=\\endless.dtb|fs0:\\orvel.efi second"
  EXPECT ${uefi_ok} "EFI stub: ERROR: Device Tree header not valid!"
         "EFI stub: ERROR: Failed to update FDT and exit boot services"
         "probe: bootargs=\"fs0:\\\\orvel\\.efi second\""
  TIMEOUT 60)

# A run that fails on its "dtb=" file after loading an "initrd=" file, then a second run from
# the same shell with neither, with virtio-rng, ramfb and a software TPM attached so that the
# failed run makes its seed, display record and event-log copy too. The second kernel finds
# no initrd table and a seed of its own (a seed left behind would be merged into it), and
# the shell's map shows as many loader-data and ACPI-reclaim pages after the failed run as
# before it.
orvel_uefi_test(NAME uefi_failed_run_leaves_nothing
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_small.img
       --fat-file bad.dtb=${ORVEL_RANDOM_4K} --fat-file rd.img=${ORVEL_INITRD_300K}
       --device virtio-rng-device --device ramfb --tpm
       "--startup=memmap|fs0:\\orvel.efi initrd=\\rd.img dtb=\\bad.dtb|memmap|fs0:\\orvel.efi second"
       "--expect-same=^\\s*LoaderData:\\s+([0-9,]+) Pages"
       "--expect-same=^\\s*ACPI_Recl\\s*:\\s+([0-9,]+) Pages"
  EXPECT ${uefi_ok} "EFI stub: Loaded initrd from command line option"
         "EFI stub: ERROR: Device Tree header not valid!"
         "EFI stub: ERROR: Failed to update FDT and exit boot services"
         "probe: bootargs=\"fs0:\\\\orvel\\.efi second\""
         "probe: uefi-seed=32$"
         "probe: uefi-display=800x600 bpp=32 fb=0x[0-9a-f]{8}\\+0x001d4c00"
         "probe: uefi-tpm-log=length=[1-9][0-9]* format=2"
  REJECT "probe: uefi-initrd="
  TIMEOUT 90)

# "initrd=" and "dtb=" files on the FAT drive, three runs from one startup.nsh. A directory
# (by name, or as the first of the file-path nodes the firmware makes of "/sub/b.img") and a
# missing file are refused with their lines: the initrd step goes on without an initrd, and
# the failing "dtb=" hands the shell an error, so it runs the next line. The last run names
# one file by path and one by a device path whose file part is one node ("/\sub\b.img"):
# the kernel gets both, concatenated.
set(uefi_fat_disk "PciRoot(0x0)/Pci(0x1,0x0)/HD(1,MBR,0xBE1AFDFA,0x3F,0xFBFC1)")
orvel_uefi_test(NAME uefi_fat_initrd_files
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_small.img
       --fat-file d/a.img=${uefi_dir}/board.dts
       --fat-file sub/b.img=${ORVEL_UEFI_RUNNER}
       "--startup=fs0:\\orvel.efi initrd=\\d dtb=\\none.dtb|\
fs0:\\orvel.efi initrd=\\missing.img dtb=${uefi_fat_disk}/sub/b.img|\
fs0:\\orvel.efi initrd=\\d\\a.img initrd=${uefi_fat_disk}/\\sub\\b.img console=ttyAMA0"
       --expect-initrd-file ${uefi_dir}/board.dts --expect-initrd-file ${ORVEL_UEFI_RUNNER}
  EXPECT ${uefi_ok} "EFI stub: Loaded initrd from command line option"
         "EFI stub: ERROR: File is a directory: d\\s"
         "EFI stub: ERROR: Failed to load initrd: 0x8000000e\\s+EFI stub: ERROR: Failed to open file: none\\.dtb"
         "EFI stub: ERROR: Failed to open file: missing\\.img\\s+EFI stub: ERROR: Failed to load initrd: 0x8000000e"
         "EFI stub: ERROR: File is a directory: sub\\s"
  TIMEOUT 90)

# Kernels larger than the 32 MiB placement keeps at least: the region reserved must hold the
# whole kernel and its BSS, or the firmware hands that memory out again (to the initrd, the
# tree, ...) and lists it as free in the final map. A 40 MiB kernel with a 20 MB initrd in
# 1 GiB of RAM.
orvel_uefi_test(NAME uefi_large_kernel
  ARGS --kernel ${ORVEL_IMAGES}/probe_40m.img --append "console=ttyAMA0"
       --initrd ${ORVEL_INITRD_20M} --expect-initrd
  EXPECT ${uefi_ok} "probe: checksum=ok crc=0x[0-9a-f]+ length=41943040"
  REJECT "ERROR: " "WARNING: "
  TIMEOUT 120)

# A 46 MiB kernel in 128 MiB of RAM. Its region fits only below the loaded image, and what
# is left free there and above it (the firmware keeps its own copy of the initrd from QEMU)
# holds no 20 MB run: the initrd is refused, and the kernel still boots with every object
# in memory the loader owns.
orvel_uefi_test(NAME uefi_large_kernel_small_ram
  ARGS --memory 128 --kernel ${ORVEL_IMAGES}/probe_46m.img --append "console=ttyAMA0"
       --initrd ${ORVEL_INITRD_20M}
  EXPECT ${uefi_ok} "probe: checksum=ok crc=0x[0-9a-f]+ length=48234496"
         "EFI stub: ERROR: Failed to load initrd: 0x80000009"
  REJECT "probe: uefi-initrd="
  TIMEOUT 120)

# A kernel whose size and BSS no free region holds: placement fails with its two lines and
# the firmware's shell gets EFI_NOT_FOUND back.
orvel_uefi_test(NAME uefi_kernel_does_not_fit
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe_huge_bss.img
       "--startup=fs0:\\orvel.efi console=ttyAMA0|echo \"returned %lasterror%\"|reset -s"
  EXPECT "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel\\."
         "EFI stub: ERROR: Failed to relocate kernel"
         "returned 0x8000000E"
  REJECT "Exiting boot services" "probe: "
  TIMEOUT 90)

# With the MMU and caches on at the hand-over, everything the kernel is handed must be
# cleaned to memory before the caches go off: gdb records every clean's range.
add_test(NAME qemu.uefi_handover_cleans
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/../uefi_handover_cleans.py
          ${ORVEL_IMAGES}/probe_small.img ${ORVEL_IMAGES}/probe_small.elf ${ORVEL_UEFI_RUNNER})
set_tests_properties(qemu.uefi_handover_cleans PROPERTIES TIMEOUT 240 LABELS "qemu;uefi")

# A stale map key at the first ExitBootServices on real firmware: gdb has the firmware
# allocate a page first; the stub's retry exits, and the published map holds the page.
add_test(NAME qemu.uefi_exit_retry
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/../uefi_exit_retry.py
          ${ORVEL_IMAGES}/probe_small.img ${ORVEL_IMAGES}/probe_small.elf)
set_tests_properties(qemu.uefi_exit_retry PROPERTIES TIMEOUT 180 LABELS "qemu;uefi")
