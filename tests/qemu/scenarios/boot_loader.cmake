# Boot-loader way scenarios: QEMU's own loader (and the test launcher for the placements it
# cannot make) enters the image at offset 0; the probe kernel audits the hand-over.

# The probe alone, loaded raw by QEMU: the audit itself works (self-check of the harness).
orvel_qemu_test(NAME probe_raw_virt
  QEMU -M virt -cpu cortex-a15 -m 1024 -kernel ${ORVEL_PROBE_DIR}/probe_kernel.bin
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x40010000" "probe: r0=0x00000000 r1=0xffffffff r2=0x48000000"
         "probe: fdt=ok" "probe: memory=0x0000000040000000\\+0x0000000040000000"
  LABELS boot_loader)

# What every boot of the sample image on virt shows: the kernel at RAM start + 0x8000 from the
# device tree, the loader's r1/r2, MMU and data cache off, and the ARMv7 flat map below it.
set(virt_kernel "probe: address=0x40008000" "probe: r0=0x00000000 r1=0xffffffff r2=0x48000000"
  "probe: sctlr=0x[0-9a-f]+ mmu=off dcache=off"
  "probe: table=0x40004000 attr=0xc0e window=0x40000000 ram=256 ")

# QEMU loads the image at 0x40010000, inside the kernel's future range: one self-copy, caches
# on at once. Entered in SVC: IRQ and FIQ masked.
foreach(cpu cortex-a15 cortex-a7 max)
  orvel_qemu_test(NAME boot_virt_${cpu}
    QEMU -M virt -cpu ${cpu} -m 1024 -kernel ${ORVEL_IMAGES}/probe.img
    EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "probe: cpsr=0x[0-9a-f]+ mode=svc a=1 i=1 f=1 t=0"
    LABELS boot_loader)
endforeach()

# Entered in HYP: the stub is installed, the self-copy moves HVBAR into the copy first, and the
# kernel is entered in HYP through final_hyp_vectors with HSCTLR 0.
foreach(cpu cortex-a15 cortex-a7)
  orvel_qemu_test(NAME boot_virt_hyp_${cpu}
    QEMU -M virt,virtualization=on -cpu ${cpu} -m 1024 -kernel ${ORVEL_IMAGES}/probe.img
    EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "probe: cpsr=0x[0-9a-f]+ mode=hyp a=1 i=1 f=1 t=0"
           "probe: hsctlr=0x00000000 mmu=off dcache=off"
    LABELS boot_loader)
endforeach()

# A board that enters in HYP with RAM at 0x80000000 and nothing mapped below 0x30000000: the
# link-time addresses of the GOT's targets are unmapped, so libfdt, which runs before the fix-up
# and reads its stack-protector guard through the GOT, must find the running address there.
orvel_qemu_test(NAME boot_mcimx7d_hyp_guard_slot
  QEMU -M mcimx7d-sabre -m 1024 -kernel ${ORVEL_IMAGES}/probe.img -dtb ${ORVEL_QEMU_TREES}/minimal.dtb
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x80008000" "probe: r0=0x00000000 r1=0xffffffff r2=0x88000000"
         "probe: cpsr=0x[0-9a-f]+ mode=hyp "
         "probe: hsctlr=0x00000000 mmu=off dcache=off" "probe: fdt=ok"
         "probe: table=0x80004000 attr=0xc0e window=0x80000000 ram=256 "
  LABELS boot_loader)

# 64 MiB of RAM and a 30 MiB kernel: QEMU's tree at RAM start + 32 MiB lies where the self-copy
# would go by its rule (right above the kernel's end), so the copy goes above the tree, and the
# kernel gets the tree whole.
orvel_qemu_test(NAME boot_virt_64m_copy_clear_of_tree
  QEMU -M virt -cpu cortex-a15 -m 64 -kernel ${ORVEL_IMAGES}/probe_30m.img
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x40008000" "probe: r0=0x00000000 r1=0xffffffff r2=0x42000000"
         "probe: fdt=ok" "probe: memory=0x0000000040000000\\+0x0000000004000000"
  LABELS boot_loader)

# The launcher places the image where QEMU's loader cannot (staged at 0x44000000).
set(launch -M virt -cpu cortex-a15 -m 1024 -kernel ${ORVEL_LAUNCHER}
  -device loader,file=${ORVEL_IMAGES}/probe.img,addr=0x44000000,force-raw=on)
# Image at RAM base, below the destination 0x40008000 and inside the deferral window: the
# table would land on the running image, so the caches wait for the common path; one copy.
orvel_qemu_test(NAME launch_deferred_caches
  QEMU ${launch} -append "image=0x40000000 stage=0x44000000"
  EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "probe: cpsr=0x[0-9a-f]+ mode=svc a=1 i=1 f=1 t=0"
  LABELS boot_loader launcher)
# Image far above the kernel's end: no copy, caches at once; r0 is ignored, r1 handed on; the
# loader left 0xff bytes where BSS, stack and heap go, which the BSS clear must not mind.
orvel_qemu_test(NAME launch_far_above_no_copy
  QEMU ${launch} -append "image=0x46000000 stage=0x44000000 r0=0x5a5a5a5a r1=0x1234 fill=0xff"
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x40008000" "probe: r0=0x00000000 r1=0x00001234 r2=0x48000000"
         "probe: table=0x40004000 attr=0xc0e window=0x40000000 ram=256 "
  LABELS boot_loader launcher)
# Entered in user mode: the image asks for SVC by semihosting operation 0x17, which the
# launcher serves; the kernel is entered in SVC through handover_jump.
orvel_qemu_test(NAME launch_user_mode
  QEMU ${launch} -append "image=0x40100000 stage=0x44000000 mode=usr"
  EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "launcher: served=semihosting 0x17"
         "probe: cpsr=0x[0-9a-f]+ mode=svc a=1 i=1 f=1 t=0"
  LABELS boot_loader launcher)

# Kernels that end 48 KiB below and 4 MiB past RAM start + 256 MiB, the image at 0x40100000
# and the tree far above: the self-copy's code lies partly or wholly outside the section map's
# RAM window, and the map built in the copy holds it (QEMU's loader would put its tree inside
# such a kernel, so the launcher places image and tree).
foreach(case "probe_256m_less_48k|ram=257 code=0x500\\+1" "probe_260m|ram=258 code=0x504\\+2")
  string(REPLACE "|" ";" f "${case}")
  list(GET f 0 kernel)
  list(GET f 1 table)
  orvel_qemu_test(NAME launch_copy_past_ram_window_${kernel}
    QEMU -M virt -cpu cortex-a15 -m 1024 -kernel ${ORVEL_LAUNCHER}
         -device loader,file=${ORVEL_IMAGES}/${kernel}.img,addr=0x44000000,force-raw=on
         -device loader,file=${ORVEL_QEMU_TREES}/ram_1g.dtb,addr=0x70000000,force-raw=on
         -append "image=0x40100000 stage=0x44000000 r2=0x70000000"
    EXPECT ${ORVEL_PROBE_OK} "probe: address=0x40008000" "probe: r0=0x00000000 r1=0xffffffff r2=0x70000000"
           "probe: fdt=ok" "probe: table=0x40004000 attr=0xc0e window=0x40000000 ${table}"
    TIMEOUT 90 LABELS boot_loader launcher)
endforeach()

# A corrupt payload: the decoder refuses it, halt_with_message ends in its branch-to-self (seen
# through the monitor as a program counter that stands still there) and the probe never runs.
add_test(NAME qemu.boot_virt_corrupt_payload_halts
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/corrupt_payload.py
          ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf 0x40010000 0x40008000 --
          ${ORVEL_QEMU_ARM} -nographic -semihosting -nic none -no-reboot -M virt -cpu cortex-a15 -m 1024)
set_tests_properties(qemu.boot_virt_corrupt_payload_halts PROPERTIES TIMEOUT 90 LABELS "qemu;boot_loader")

# Deterministic timing (-icount shift=0,sleep=off) of the sample image on virt: entry to
# kernel, split into decompression and everything else, which must stay under 2 %.
add_test(NAME qemu.boot_virt_timing
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/boot_timing.py
          ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf --max-other-percent 2)
set_tests_properties(qemu.boot_virt_timing PROPERTIES TIMEOUT 180 LABELS "qemu;boot_loader;perf")

# The HYP stub on its own: what setup leaves in the HYP and PL1 controls, which registers it
# changes, and the HVC call table from SVC. On max with GICv3 the system-register interface
# is enabled for PL1 and the virtual one switched off.
set(hyp_check ${CMAKE_BINARY_DIR}/target/tests/hyp_check/hyp_check.bin)
foreach(case "a15|virt,virtualization=on|cortex-a15|memory mapped"
             "max_gicv3|virt,virtualization=on,gic-version=3|max|system registers")
  string(REPLACE "|" ";" f "${case}")
  list(GET f 0 name)
  list(GET f 1 machine)
  list(GET f 2 cpu)
  list(GET f 3 gic)
  orvel_qemu_test(NAME hyp_stub_${name}
    QEMU -M ${machine} -cpu ${cpu} -m 1024 -kernel ${hyp_check}
    EXPECT "probe: verdict=pass" "hyp: gic=${gic}" "hyp: jump-mode=0x0000001a ok"
    REJECT "probe: fail="
    LABELS boot_loader)
endforeach()

# Entered in SVC with IRQ, FIQ and aborts enabled: IRQ and FIQ are masked from then on, the
# A bit stays as the boot loader left it. From HYP with all three enabled: all three masked.
orvel_qemu_test(NAME launch_svc_masks_clear
  QEMU ${launch} -append "image=0x40010000 stage=0x44000000 masks=0"
  EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "probe: cpsr=0x[0-9a-f]+ mode=svc a=0 i=1 f=1 t=0"
  LABELS boot_loader launcher)
orvel_qemu_test(NAME launch_hyp_masks_clear
  QEMU -M virt,virtualization=on -cpu cortex-a15 -m 1024 -kernel ${ORVEL_LAUNCHER}
       -device loader,file=${ORVEL_IMAGES}/probe.img,addr=0x44000000,force-raw=on
       -append "image=0x40010000 stage=0x44000000 masks=0"
  EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "probe: cpsr=0x[0-9a-f]+ mode=hyp a=1 i=1 f=1 t=0"
  LABELS boot_loader launcher)

# The image at its link address 0 (versatilepb, RAM from 0, a tree that puts the usable RAM at
# 16 MiB): load offset 0, so the GOT and the BSS bounds are used as stored; no copy. A few
# words written by -device loader act as the boot loader: r0 = 0, r1 = ~0, r2 = the tree.
set(shim 0x07f00000)
set(shim_words 0xe3a00000 0xe59f2004 0xe3e01000 0xe3a0f000 0x07000000)  # mov r0,#0; ldr r2,[pc,#4]; mvn r1,#0; mov pc,#0
set(shim_args)
set(i 0)
foreach(w ${shim_words})
  math(EXPR a "${shim} + 4 * ${i}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND shim_args -device loader,addr=${a},data=${w},data-len=4)
  math(EXPR i "${i} + 1")
endforeach()
orvel_qemu_test(NAME boot_versatilepb_at_link_address
  QEMU -M versatilepb -cpu arm926 -m 128
       -device loader,file=${ORVEL_IMAGES}/probe.img,addr=0,force-raw=on
       -device loader,file=${ORVEL_QEMU_TREES}/link_address.dtb,addr=0x07000000,force-raw=on
       ${shim_args} -device loader,addr=${shim},cpu-num=0
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x01008000" "probe: r0=0x00000000 r1=0xffffffff r2=0x07000000"
         "probe: table=0x01004000 attr=0xc1e window=0x01000000 ram=258 code=0x000\\+2"
  LABELS boot_loader)

# The image placed exactly on each bound of the overlap test and of the cache decision, and one
# step past it, with what the entry did watched through the gdb stub; last, a header claiming
# 2 GiB over the copy's span (a row of the walk-and-bound table, tests/host_trees).
add_test(NAME qemu.boot_placement_bounds
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/placement_bounds.py ${ORVEL_LAUNCHER}
          ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf ${ORVEL_QEMU_TREES}/ram_at_66m.dtb
          ${CMAKE_BINARY_DIR}/tests/host_trees/walk/sound_root_claiming_2_gib.dtb)
set_tests_properties(qemu.boot_placement_bounds PROPERTIES TIMEOUT 300 LABELS "qemu;boot_loader;launcher")

# Entered in HYP with no copy and the kernel ending right below the common path: the kernel
# overwrites everything before fixup_and_decompress, and the hand-over in HYP still works.
add_test(NAME qemu.boot_hyp_kernel_ends_at_common_path
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/hyp_kernel_end_bound.py ${ORVEL_QEMU_RUNNER}
          ${ORVEL_LAUNCHER} ${ORVEL_IMAGES}/probe_tail.img ${ORVEL_IMAGES}/probe_tail.elf
          ${ORVEL_QEMU_TREES}/ram_at_66m.dtb)
set_tests_properties(qemu.boot_hyp_kernel_ends_at_common_path PROPERTIES TIMEOUT 60 LABELS "qemu;boot_loader;launcher")

# Entered in HYP at 16 modulo 32, with a self-copy needed and without: the first hypervisor
# call misses the stub's vectors (HVBAR drops the low five bits) and spins in the loaded image.
add_test(NAME qemu.boot_hyp_unaligned_entry_spins
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/hyp_unaligned_entry.py ${ORVEL_QEMU_RUNNER}
          ${ORVEL_LAUNCHER} ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf)
set_tests_properties(qemu.boot_hyp_unaligned_entry_spins PROPERTIES TIMEOUT 60 LABELS "qemu;boot_loader;launcher")

# Entered in HYP with a self-copy: HVBAR points into the copy before any byte is copied, and
# the kernel is entered in HYP through final_hyp_vectors of the copy.
add_test(NAME qemu.boot_virt_hyp_vectors_follow_the_copy
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/hyp_copy_vectors.py
          ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf)
set_tests_properties(qemu.boot_virt_hyp_vectors_follow_the_copy PROPERTIES TIMEOUT 120 LABELS "qemu;boot_loader")

# The ranges passed to clean_caches_by_cpu, recorded at its breakpoints (QEMU models no cache):
# after a self-copy the copy up to its stack end, before the hand-over the whole kernel; on a
# boot with a copy and one without.
add_test(NAME qemu.boot_clean_ranges
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/clean_ranges.py ${ORVEL_LAUNCHER}
          ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf)
set_tests_properties(qemu.boot_clean_ranges PROPERTIES TIMEOUT 150 LABELS "qemu;boot_loader;launcher")

# Entered with TTBCR as a boot loader may leave it on a core with LPAE: long descriptors
# (EAE) with T0SZ = 7, or short descriptors with N = 7 (TTBR1 above 32 MiB). Cache-on
# must go back to short descriptors through TTBR0 alone, or the MMU misreads its table.
foreach(ttbcr 0x80000007 0x00000007)
  orvel_qemu_test(NAME launch_ttbcr_${ttbcr}
    QEMU ${launch} -append "image=0x40010000 stage=0x44000000 ttbcr=${ttbcr}"
    EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "launcher: ttbcr=${ttbcr}" TIMEOUT 20
    LABELS boot_loader launcher)
endforeach()

# Entered in FIQ mode, which banks r8-r12: the boot registers and the boot CPSR still reach
# the kernel and entry_cpu_mode, so the kernel gets QEMU's r1/r2 in SVC.
orvel_qemu_test(NAME launch_fiq_mode
  QEMU ${launch} -append "image=0x40010000 stage=0x44000000 mode=fiq"
  EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "launcher: image=.* mode=0x11"
         "probe: cpsr=0x[0-9a-f]+ mode=svc a=1 i=1 f=1 t=0"
  LABELS boot_loader launcher)

# Entered in SYS mode with every mask clear: only the control byte changes, so the kernel runs
# in SVC with IRQ and FIQ masked and the A bit still clear.
orvel_qemu_test(NAME launch_sys_mode
  QEMU ${launch} -append "image=0x40010000 stage=0x44000000 mode=sys masks=0"
  EXPECT ${ORVEL_PROBE_OK} ${virt_kernel} "launcher: image=.* mode=0x1f"
         "probe: cpsr=0x[0-9a-f]+ mode=svc a=0 i=1 f=1 t=0"
  LABELS boot_loader launcher)
