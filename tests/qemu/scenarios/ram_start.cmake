# RAM start from device trees written with dtc: the launcher hands each tree over in r2
# unchanged (QEMU would rewrite its memory nodes), with the image far above the kernel; the
# probe shows where the kernel went. virt's RAM is 0x40000000-0x7fffffff; the guess is the
# program counter read by the entry code's "mov r10, pc", the file's address + 0x105c, rounded
# down to 128 MiB: a file 0x105c bytes or less below a 128 MiB boundary is guessed above it
# (and, with the kernel then just above the file, copies itself out of the kernel's way).

set(ram_tree_names chosen_usable_range several_banks usable_memory_overrides_reg
    bank_above_4gib low_range_high_image usable_range_2mib plain)
set(ram_tree_files)
foreach(t ${ram_tree_names})
  set(out ${ORVEL_RAM_TREES}/${t}.dtb)
  if(NOT t STREQUAL "plain")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVEL_RAM_TREES}
      COMMAND ${ORVEL_DTC} -q -I dts -O dtb -o ${out} ${CMAKE_CURRENT_SOURCE_DIR}/ram_trees/${t}.dts
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ram_trees/${t}.dts VERBATIM)
  endif()
  list(APPEND ram_tree_files ${out})
endforeach()
set(broken_tree ${ORVEL_RAM_TREES}/broken_header.dtb)
add_custom_command(OUTPUT ${broken_tree}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/ram_trees/break_header.py
          ${ORVEL_RAM_TREES}/plain.dtb ${broken_tree}
  DEPENDS ${ORVEL_RAM_TREES}/plain.dtb ${CMAKE_CURRENT_SOURCE_DIR}/ram_trees/break_header.py
  VERBATIM)
add_custom_target(orvel_ram_trees ALL DEPENDS ${ram_tree_files} ${broken_tree})

# The trees of the walk-and-bound table (tests/host_trees), rows tree_*: a tree that is taken
# puts the kernel at its bank's 0x70000000 + 0x8000; one that is not (libfdt's walk would never
# end, or the header claims more than a header is trusted with) keeps the guess 0x40000000.
set(ORVEL_WALK_TREES ${CMAKE_BINARY_DIR}/tests/host_trees/walk)
# name | tree | image address | expected lines, separated by &&
set(ram_cases
  "usable_range_in_chosen|chosen_usable_range|0x46000000|probe: address=0x44008000&&probe: table=0x44004000 attr=0xc0e window=0x44000000 ram=256 code=inside"
  "several_banks|several_banks|0x46000000|probe: address=0x42208000&&probe: table=0x42204000 attr=0xc0e window=0x42200000 ram=256 code=inside"
  "usable_memory_overrides_reg|usable_memory_overrides_reg|0x46000000|probe: address=0x43008000"
  "bank_above_4gib_skipped|bank_above_4gib|0x46000000|probe: address=0x41008000"
  "code_outside_window|low_range_high_image|0x5a000000|probe: address=0x40008000&&probe: table=0x40004000 attr=0xc0e window=0x40000000 ram=258 code=0x5a0\\+2"
  "malformed_tree_keeps_guess|broken_header|0x46000000|probe: address=0x40008000&&probe: fdt=invalid"
  "guess_file_below_128m_edge|${ORVEL_QEMU_TREES}/ram_1g.dtb|0x47ffefa0|probe: address=0x40008000"
  "guess_file_at_128m_edge|${ORVEL_QEMU_TREES}/ram_1g.dtb|0x47ffefa4|probe: address=0x48008000"
  "tree_old_version_property_back_onto_itself|${ORVEL_WALK_TREES}/old_version_property_back_onto_itself.dtb|0x46000000|probe: address=0x40008000&&probe: fdt=unreadable"
  "tree_old_version_block_at_4_mod_8|${ORVEL_WALK_TREES}/old_version_block_at_4_mod_8.dtb|0x46000000|probe: address=0x70008000&&probe: fdt=ok size=0x0000009a"
  "tree_old_version_nop_before_root|${ORVEL_WALK_TREES}/old_version_nop_before_root.dtb|0x46000000|probe: address=0x70008000&&probe: fdt=ok size=0x00000096"
  "tree_total_size_at_the_bound|${ORVEL_WALK_TREES}/total_size_at_the_bound.dtb|0x46000000|probe: address=0x70008000&&probe: fdt=ok size=0x00200000"
  "tree_total_size_one_byte_over_the_bound|${ORVEL_WALK_TREES}/total_size_one_byte_over_the_bound.dtb|0x46000000|probe: address=0x40008000&&probe: fdt=ok size=0x00200001"
  "tree_header_claims_2_gib|${ORVEL_WALK_TREES}/header_claims_2_gib.dtb|0x46000000|probe: address=0x40008000&&probe: fdt=unreadable")
foreach(c ${ram_cases})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 tree)
  list(GET f 2 image)
  list(GET f 3 lines)
  string(REPLACE "&&" ";" lines "${lines}")
  if(NOT IS_ABSOLUTE "${tree}")
    set(tree ${ORVEL_RAM_TREES}/${tree}.dtb)
  endif()
  orvel_qemu_test(NAME ram_start_${name}
    QEMU -M virt -cpu cortex-a15 -m 1024 -kernel ${ORVEL_LAUNCHER}
         -device loader,file=${ORVEL_IMAGES}/probe.img,addr=0x44000000,force-raw=on
         -device loader,file=${tree},addr=0x4c000000,force-raw=on
         -append "image=${image} stage=0x44000000 r2=0x4c000000"
    EXPECT ${ORVEL_PROBE_OK} "probe: r0=0x00000000 r1=0xffffffff r2=0x4c000000" ${lines}
    LABELS ram_start launcher)
endforeach()

# A /chosen range that QEMU keeps in a -dtb tree: on versatilepb (RAM at 0, image loaded at
# 0x10000) the kernel goes to 0x00208000, above the running image inside the deferral window
# but clear of its boot heap, so no copy is made and the common path turns the caches on from
# the loaded image. The flat map's RAM window is sections 2 to 0x101, plus the code's
# sections 0 and 1.
orvel_qemu_test(NAME ram_start_usable_range_versatilepb
  QEMU -M versatilepb -cpu arm926 -m 256 -kernel ${ORVEL_IMAGES}/probe.img
       -dtb ${ORVEL_RAM_TREES}/usable_range_2mib.dtb
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x00208000" "probe: r0=0x00000000 r1=0x00000183 r2=0x08000000"
         "probe: fdt=ok"
         "probe: table=0x00204000 attr=0xc1e window=0x00200000 ram=258 code=0x000\\+2"
  LABELS ram_start)

# The image outside the flat map's window with a 1 MiB boundary at each region of the code that
# runs with the caches on (the restart point, the common path on the deferred road, the
# cache-on routines, the driver, the decoder, the last code word): every section of that code
# must be executable RAM, and each boot hands the kernel what the launcher gave.
add_test(NAME qemu.boot_code_across_section_boundaries
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/code_across_sections.py ${ORVEL_QEMU_RUNNER}
          ${ORVEL_LAUNCHER} ${ORVEL_IMAGES}/probe.img ${ORVEL_IMAGES}/probe.elf
          ${ORVEL_RAM_TREES}/low_range_high_image.dtb ${ORVEL_QEMU_TREES}/ram_at_66m.dtb)
set_tests_properties(qemu.boot_code_across_section_boundaries PROPERTIES TIMEOUT 180
  LABELS "qemu;boot_loader;launcher;ram_start")

