# Boot-loader way scenarios: QEMU's own loader (and the test launcher for the placements it
# cannot make) enters the image at offset 0; the probe kernel audits the hand-over.

# The probe alone, loaded raw by QEMU: the audit itself works (self-check of the harness).
orvel_qemu_test(NAME probe_raw_virt
  QEMU -M virt -cpu cortex-a15 -m 1024 -kernel ${ORVEL_PROBE_DIR}/probe_kernel.bin
  EXPECT ${ORVEL_PROBE_OK} "probe: address=0x40010000" "probe: r0=0x00000000 r1=0xffffffff r2=0x48000000"
         "probe: fdt=ok" "probe: memory=0x0000000040000000\\+0x0000000040000000"
  LABELS boot_loader)
