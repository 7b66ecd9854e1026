# The EFI way's entry in the four processor states the firmware may leave. The AAVMF32
# firmware cannot start in HYP mode, so a launcher plays its last moment: it sets the state
# and calls the image's stub_handover_entry with the kernel destination, QEMU's tree and its
# size. The probe checks the mode, MMU and caches at the kernel's entry.
set(ORVEL_EFI_WAY_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../run_efi_way.py)
set(ORVEL_EFI_LAUNCHER ${CMAKE_BINARY_DIR}/target/tests/efi_launcher/efi_launcher.bin)

# state: HYP or SVC at the call, MMU of that mode, what the kernel must see.
set(efi_way_hyp_mmu_on --hyp --mmu on
  "probe: cpsr=0x[0-9a-f]+ mode=hyp " "probe: hsctlr=0x00001000 mmu=off dcache=off" "probe: table=none")
set(efi_way_hyp_mmu_off --hyp --mmu off
  "probe: cpsr=0x[0-9a-f]+ mode=hyp " "probe: hsctlr=0x00000000 mmu=off dcache=off"
  "probe: table=0x40204000 attr=0xc0e ")
set(efi_way_svc_mmu_on --mmu on
  "probe: cpsr=0x[0-9a-f]+ mode=svc " "probe: table=none")
set(efi_way_svc_mmu_off --mmu off
  "probe: cpsr=0x[0-9a-f]+ mode=svc " "probe: table=0x40204000 attr=0xc0e ")

foreach(state hyp_mmu_on hyp_mmu_off svc_mmu_on svc_mmu_off)
  set(row ${efi_way_${state}})
  set(options)
  set(expect)
  foreach(item ${row})
    if(item MATCHES "^--|^on$|^off$")
      list(APPEND options ${item})
    else()
      list(APPEND expect --expect ${item})
    endif()
  endforeach()
  add_test(NAME qemu.efi_way_${state}
    COMMAND /usr/bin/python3 ${ORVEL_EFI_WAY_RUNNER} --qemu ${ORVEL_QEMU_ARM}
            --launcher ${ORVEL_EFI_LAUNCHER} --image ${ORVEL_IMAGES}/probe_small.img
            --elf ${ORVEL_IMAGES}/probe_small.elf ${options} --timeout 30
            --expect "probe: r0=0x00000000 r1=0xffffffff r2=0x48000000"
            --expect "probe: address=0x40208000" --expect "probe: sctlr=0x[0-9a-f]+ mmu=off dcache=off"
            --expect "probe: checksum=ok" --expect "probe: verdict=pass" ${expect})
  set_tests_properties(qemu.efi_way_${state} PROPERTIES TIMEOUT 60 LABELS "qemu;uefi;efi_way")
endforeach()
