# The processor table's operations on every emulated core, run by the small check program of
# tests/cache_check: cache-on, cleans (with and without caches_deferred) and cache-off, then
# the control bits, the translation table entry by entry and the kept registers. The row kind
# is what the core's identification selects; the kernel destination places the table.

set(cache_check_bin ${CMAKE_BINARY_DIR}/target/tests/cache_check/cache_check.bin)
# name | machine | cpu | memory MiB | row kind | kernel destination
set(cache_check_cases
  "versatilepb_arm926|versatilepb|arm926|256|v4mmu|0x00208000"
  "versatilepb_arm1136|versatilepb|arm1136|256|v6mmu|0x00208000"
  "versatilepb_arm1176|versatilepb|arm1176|256|v7mmu|0x00208000"
  "versatilepb_cortex-a8|versatilepb|cortex-a8|256|v7mmu|0x00208000"
  "integratorcp_arm926|integratorcp|arm926|128|v4mmu|0x00008000"
  "integratorcp_arm946|integratorcp|arm946|128|hpu|0x00208000"
  "integratorcp_arm1026|integratorcp|arm1026|128|v4mmu|0x00208000"
  "integratorcp_arm1136|integratorcp|arm1136|128|v6mmu|0x00208000"
  "integratorcp_arm11mpcore|integratorcp|arm11mpcore|128|v7mmu|0x00208000"
  "integratorcp_cortex-r5|integratorcp|cortex-r5|128|v7pmsa|0x00208000"
  "realview-eb_arm926|realview-eb|arm926|128|v4mmu|0x00208000"
  "mainstone_pxa270|mainstone|pxa270-c5|64|v4mmu|0xa0208000"
  "vexpress-a9_cortex-a9|vexpress-a9|cortex-a9|256|v7mmu|0x60008000"
  "vexpress-a15_cortex-a15|vexpress-a15|cortex-a15|256|v7mmu|0x80008000"
  "raspi2b_cortex-a7|raspi2b|cortex-a7|1024|v7mmu|0x00008000"
  "virt_cortex-a15_top|virt|cortex-a15|3072|v7mmu|0xf0008000"
  "virt_cortex-a7_deep|virt|cortex-a7|1024|v7mmu|0x6a248000")
foreach(c ${cache_check_cases})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 machine)
  list(GET f 2 cpu)
  list(GET f 3 mem)
  list(GET f 4 kind)
  list(GET f 5 kdest)
  orvel_qemu_test(NAME cache_check.${name}
    QEMU -M ${machine} -cpu ${cpu} -m ${mem} -kernel ${cache_check_bin}
         -append "kind=${kind} kdest=${kdest}"
    EXPECT "cache_check: verdict=PASS" REJECT "cache_check: FAIL" TIMEOUT 30 LABELS cpu)
endforeach()
