# U-Boot as a second boot loader and UEFI implementation: Debian's build for QEMU's virt
# machine runs as -bios, and run_uboot.py types commands at its prompt. Files come from a
# read-only FAT drive (virtio 0:1); U-Boot's standard addresses place them: the image at
# ${kernel_addr_r} (RAM start + 4 MiB), an initrd at ${ramdisk_addr_r} (RAM start + 64 MiB).
set(ORVEL_UBOOT_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../run_uboot.py)

# orvel_uboot_test(NAME <name> CMDS <U-Boot command>... [ARGS <run_uboot.py options>...]
#                  [EXPECT ...] [REJECT ...] [TIMEOUT <seconds>] [LABELS <label>...])
# Every run starts with "virtio scan", so that `load virtio 0:1 ...` finds the FAT drive.
function(orvel_uboot_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "CMDS;ARGS;EXPECT;REJECT;LABELS" ${ARGN})
  if(NOT DEFINED A_TIMEOUT)
    set(A_TIMEOUT 90)
  endif()
  set(args --qemu ${ORVEL_QEMU_ARM} --timeout ${A_TIMEOUT} --cmd "virtio scan")
  foreach(c ${A_CMDS})
    list(APPEND args --cmd ${c})
  endforeach()
  orvel_pattern_args(args EXPECT ${A_EXPECT} REJECT ${A_REJECT})
  add_test(NAME qemu.${A_NAME} COMMAND /usr/bin/python3 ${ORVEL_UBOOT_RUNNER} ${A_ARGS} ${args})
  math(EXPR ctest_timeout "${A_TIMEOUT} + 30")
  set_tests_properties(qemu.${A_NAME} PROPERTIES TIMEOUT ${ctest_timeout}
    LABELS "qemu;uboot;${A_LABELS}")
endfunction()

# bootz with the image and an initrd at U-Boot's standard addresses and U-Boot's own tree: the
# kernel gets that tree in r2 (with U-Boot's "bootargs") and the initrd's bytes where
# "/chosen" says.
orvel_uboot_test(NAME uboot_bootz_initrd
  ARGS --fat-file probe.img=${ORVEL_IMAGES}/probe.img --fat-file rd.img=${ORVEL_INITRD_300K}
       --expect-initrd-file ${ORVEL_INITRD_300K}
  CMDS "load virtio 0:1 \${kernel_addr_r} probe.img"
       "load virtio 0:1 \${ramdisk_addr_r} rd.img"
       "setenv bootargs console=ttyAMA0 root=/dev/ram0"
       "bootz \${kernel_addr_r} \${ramdisk_addr_r}:\${filesize} \${fdtcontroladdr}"
  EXPECT ${ORVEL_PROBE_OK}
         "Booting using the fdt blob at 0x([0-9a-f]+)[\\s\\S]*probe: r0=0x00000000 r1=0x[0-9a-f]+ r2=0x\\1\\s"
         "probe: fdt=ok" "probe: memory=0x0000000040000000\\+0x0000000040000000"
         "probe: bootargs=\"console=ttyAMA0 root=/dev/ram0\"")

# What every successful bootefi shows: as on AAVMF, except what holds only there (U-Boot
# enters the image with IRQ and FIQ masked, has no RNG or TPM, packs its runtime regions its
# own way).
set(uboot_efi_ok ${ORVEL_UEFI_OK}
  "probe: uefi-cpu-state=entry=0x[0-9a-f]+/0x[0-9a-f]+ handover=")
# U-Boot runs only an image its own `load` read; the stub then finds "initrd=" files on the
# drive that image came from.
set(uboot_efi_load "load virtio 0:1 \${kernel_addr_r} orvel.efi")
set(uboot_efi_run "bootefi \${kernel_addr_r} \${fdtcontroladdr}")

# An "initrd=" file under U-Boot's UEFI: the kernel gets its bytes through the initrd table,
# and every object handed over lies in memory U-Boot's final map gives to the loader.
orvel_uboot_test(NAME uboot_efi_initrd
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe.img --fat-file rd.img=${ORVEL_INITRD_300K}
       --expect-uefi-initrd-file ${ORVEL_INITRD_300K}
  CMDS ${uboot_efi_load} "setenv bootargs initrd=\\rd.img console=ttyAMA0" ${uboot_efi_run}
  EXPECT ${uboot_efi_ok} "EFI stub: Loaded initrd from command line option"
         "EFI stub: Using DTB from configuration table"
         "probe: bootargs=\"initrd=rd\\.img console=ttyAMA0\""
  REJECT "ERROR: " "WARNING: "
  LABELS uefi)

# A run that loads an initrd and then fails on its "dtb=" file returns to U-Boot's prompt; a
# second run of the same image that asks for no initrd must not find the first one's table.
orvel_uboot_test(NAME uboot_efi_failed_then_second
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe.img --fat-file rd.img=${ORVEL_INITRD_300K}
       --fat-file bad.dtb=${ORVEL_RANDOM_4K}
  CMDS ${uboot_efi_load} "setenv bootargs initrd=\\rd.img dtb=\\bad.dtb" ${uboot_efi_run}
       "setenv bootargs second" ${uboot_efi_run}
  EXPECT ${uboot_efi_ok}
         "EFI stub: Loaded initrd from command line option\\s+EFI stub: Using DTB from command line"
         "EFI stub: ERROR: Device Tree header not valid!"
         "EFI stub: ERROR: Failed to update FDT and exit boot services\\s+## Application failed"
         "probe: bootargs=\"second\""
  REJECT "probe: uefi-initrd="
  LABELS uefi)

# The same "dtb=" tree as on AAVMF, on which libfdt's walk never ends: the run returns to
# U-Boot's prompt with its error lines, and the next bootefi boots.
orvel_uboot_test(NAME uboot_efi_dtb_endless_walk
  ARGS --fat-file orvel.efi=${ORVEL_IMAGES}/probe.img
       --fat-file endless.dtb=${CMAKE_BINARY_DIR}/tests/host_trees/walk/old_version_property_back_onto_itself.dtb
  CMDS ${uboot_efi_load} "setenv bootargs dtb=\\endless.dtb" ${uboot_efi_run}
       "setenv bootargs second" ${uboot_efi_run}
  EXPECT ${uboot_efi_ok} "EFI stub: ERROR: Device Tree header not valid!"
         "EFI stub: ERROR: Failed to update FDT and exit boot services\\s+## Application failed"
         "probe: bootargs=\"second\""
  TIMEOUT 60
  LABELS uefi)
