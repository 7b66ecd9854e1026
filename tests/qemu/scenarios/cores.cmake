# Older and other cores through the processor table: each board and core boots the sample
# image from QEMU's loader, once with ATAGs (the RAM-start guess stands) and once with a -dtb
# tree (whose /memory QEMU fills with the board's RAM, holding the guess). The probe shows the
# kernel at RAM start + 0x8000 and the flat map that the core's row builds below it, or none.

find_program(ORVEL_DTC dtc REQUIRED)
set(ORVEL_RAM_TREES ${CMAKE_CURRENT_BINARY_DIR}/ram_trees)
set(core_tree ${ORVEL_RAM_TREES}/plain.dtb)
add_custom_command(OUTPUT ${core_tree}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVEL_RAM_TREES}
  COMMAND ${ORVEL_DTC} -q -I dts -O dtb -o ${core_tree} ${CMAKE_CURRENT_SOURCE_DIR}/ram_trees/plain.dts
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ram_trees/plain.dts VERBATIM)
add_custom_target(orvel_core_tree ALL DEPENDS ${core_tree})

# name | machine | cpu | memory MiB | RAM base | table line after "probe: table=" (- for none)
set(core_cases
  "versatilepb_arm926|versatilepb|arm926|256|0x00000000|0x00004000 attr=0xc1e window=0x00000000 ram=256 code=inside"
  "versatilepb_arm1136|versatilepb|arm1136|256|0x00000000|0x00004000 attr=0xc1e window=0x00000000 ram=256 code=inside"
  "versatilepb_arm1176|versatilepb|arm1176|256|0x00000000|0x00004000 attr=0xc0e window=0x00000000 ram=256 code=inside"
  "versatilepb_cortex-a8|versatilepb|cortex-a8|256|0x00000000|0x00004000 attr=0xc0e window=0x00000000 ram=256 code=inside"
  "integratorcp_arm926|integratorcp|arm926|128|0x00000000|0x00004000 attr=0xc1e window=0x00000000 ram=256 code=inside"
  "integratorcp_arm946|integratorcp|arm946|128|0x00000000|-"
  "integratorcp_arm1026|integratorcp|arm1026|128|0x00000000|0x00004000 attr=0xc1e window=0x00000000 ram=256 code=inside"
  "integratorcp_arm1136|integratorcp|arm1136|128|0x00000000|0x00004000 attr=0xc1e window=0x00000000 ram=256 code=inside"
  "integratorcp_arm1176|integratorcp|arm1176|128|0x00000000|0x00004000 attr=0xc0e window=0x00000000 ram=256 code=inside"
  "integratorcp_arm11mpcore|integratorcp|arm11mpcore|128|0x00000000|0x00004000 attr=0xc0e window=0x00000000 ram=256 code=inside"
  "integratorcp_cortex-r5|integratorcp|cortex-r5|128|0x00000000|-"
  "realview-eb_arm926|realview-eb|arm926|128|0x00000000|0x00004000 attr=0xc1e window=0x00000000 ram=256 code=inside"
  "realview-eb-mpcore_arm11mpcore|realview-eb-mpcore|arm11mpcore|256|0x00000000|0x00004000 attr=0xc0e window=0x00000000 ram=256 code=inside"
  "realview-pb-a8_cortex-a8|realview-pb-a8|cortex-a8|256|0x70000000|0x70004000 attr=0xc0e window=0x70000000 ram=256 code=inside"
  "vexpress-a9_cortex-a9|vexpress-a9|cortex-a9|256|0x60000000|0x60004000 attr=0xc0e window=0x60000000 ram=256 code=inside"
  "vexpress-a15_cortex-a15|vexpress-a15|cortex-a15|256|0x80000000|0x80004000 attr=0xc0e window=0x80000000 ram=256 code=inside"
  "raspi2b_cortex-a7|raspi2b|cortex-a7|1024|0x00000000|0x00004000 attr=0xc0e window=0x00000000 ram=256 code=inside")
foreach(c ${core_cases})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 machine)
  list(GET f 2 cpu)
  list(GET f 3 mem)
  list(GET f 4 ram)
  list(GET f 5 table)
  math(EXPR dest "${ram} + 0x8000" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${dest}" 2 -1 digits)
  string(LENGTH "${digits}" n)
  while(n LESS 8)
    string(PREPEND digits "0")
    math(EXPR n "${n} + 1")
  endwhile()
  set(expect ${ORVEL_PROBE_OK} "probe: address=0x${digits}"
      "probe: cpsr=0x[0-9a-f]+ mode=svc a=1 i=1 f=1 t=0" "mmu=off dcache=off")
  if(table STREQUAL "-")
    list(APPEND expect "probe: table=none")
  else()
    list(APPEND expect "probe: table=${table}")
  endif()
  set(qemu -M ${machine} -cpu ${cpu} -m ${mem} -kernel ${ORVEL_IMAGES}/probe.img)
  orvel_qemu_test(NAME core_${name}_atags QEMU ${qemu}
    EXPECT ${expect} "probe: atags=ok" LABELS cores)
  orvel_qemu_test(NAME core_${name}_dtb QEMU ${qemu} -dtb ${core_tree}
    EXPECT ${expect} "probe: fdt=ok" LABELS cores)
endforeach()
