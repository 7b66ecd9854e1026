// The test launcher places the boot image where QEMU's own loader cannot and enters it with
// chosen registers and mode. Options come from QEMU's "bootargs" (-append):
//   image=ADDR  where the image runs (required)
//   stage=ADDR  where -device loader put the image file (required); the launcher moves
//               image_end bytes (the header word at 0x2c) from there to image= and zeroes
//               the staged bytes that the moved image does not cover
//   r0= r1= r2= the boot registers (defaults 0, 0xffffffff, QEMU's device tree)
//   mode=usr|svc|sys|fiq|keep  the mode the image is entered in (default keep)
//   masks=BITS  for svc and keep: the CPSR's A (0x100), I (0x80) and F (0x40) bits at entry
//   fill=BYTE   fill the 128 KiB past the image's end (its BSS, stack and boot heap) with BYTE
//   ttbcr=VALUE TTBCR at entry, as a boot loader may leave it (EAE set needs LPAE)
#include <libfdt.h>

#include "platform/arm/system_registers.h"
#include "tests/launcher/launcher_options.h"
#include "tests/probe/probe.h"

extern "C" void launcher_enter(uint32_t image, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t mode);
extern "C" [[noreturn]] void probe_exit(bool pass);

namespace {

const char* kPrefix = "launcher: ";

[[noreturn]] void fail(const char* why) {
  probe_line("error", kPrefix).text(why).end();
  probe_exit(false);
}

uint32_t number_option(const char* args, const char* key, bool required, uint32_t fallback) {
  const char *v, *e;
  if (!launcher::find_option(args, key, &v, &e)) {
    if (required) fail(key);
    return fallback;
  }
  uint32_t n;
  if (!launcher::parse_number(v, e, &n)) fail(key);
  return n;
}

}  // namespace

extern "C" uint32_t launcher_served_svc(uint32_t operation, uint32_t number) {
  if (operation != 0x17 || number != 0x123456) {
    probe_line("unexpected-svc", kPrefix).hex(number).text(" r0=").hex(operation).end();
    return 1;
  }
  probe_line("served", kPrefix).text("semihosting 0x17 (enter SVC)").end();
  return 0;
}

extern "C" [[noreturn]] void launcher_main(const void* fdt, uint32_t cpsr) {
  if (fdt_check_header(fdt) != 0) fail("no device tree from QEMU");
  int chosen = fdt_path_offset(fdt, "/chosen");
  const char* args = chosen >= 0 ? static_cast<const char*>(fdt_getprop(fdt, chosen, "bootargs", nullptr)) : nullptr;
  if (!args) fail("no bootargs");
  uint32_t image = number_option(args, "image", true, 0);
  uint32_t stage = number_option(args, "stage", true, 0);
  uint32_t r0 = number_option(args, "r0", false, 0);
  uint32_t r1 = number_option(args, "r1", false, 0xffffffff);
  uint32_t r2 = number_option(args, "r2", false, reinterpret_cast<uintptr_t>(fdt));
  uint32_t mode = cpsr & 0x1f;
  const char *v, *e;
  if (launcher::find_option(args, "mode", &v, &e)) {
    if (e - v == 3 && __builtin_memcmp(v, "usr", 3) == 0) mode = 0x10;
    else if (e - v == 3 && __builtin_memcmp(v, "svc", 3) == 0) mode = 0x13;
    else if (e - v == 3 && __builtin_memcmp(v, "sys", 3) == 0) mode = 0x1f;
    else if (e - v == 3 && __builtin_memcmp(v, "fiq", 3) == 0) mode = 0x11;
    else if (!(e - v == 4 && __builtin_memcmp(v, "keep", 4) == 0)) fail("mode");
  }
  if (launcher::find_option(args, "masks", &v, &e)) {
    uint32_t masks = number_option(args, "masks", true, 0);
    if ((masks & ~0x1c0u) != 0 || mode == 0x10) fail("masks");
    uint32_t psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    psr = (psr & ~0x1c0u) | masks;
    asm volatile("msr cpsr_xc, %0" ::"r"(psr) : "memory");
  }
  uint8_t* from = reinterpret_cast<uint8_t*>(stage);
  uint32_t length = from[0x2c] | (from[0x2d] << 8) | (from[0x2e] << 16) | (uint32_t{from[0x2f]} << 24);
  if (from[0x24] != 0x18 || from[0x25] != 0x28 || from[0x26] != 0x6f || from[0x27] != 0x01)
    fail("no boot image at stage");
  __builtin_memmove(reinterpret_cast<void*>(image), from, length);
  // Zero the staged bytes that the moved image does not cover: an image that strays there
  // finds no code.
  const uint32_t staged_end = stage + length, moved_end = image + length;
  if (image > stage) __builtin_memset(from, 0, (image < staged_end ? image : staged_end) - stage);
  if (moved_end < staged_end) {
    uint32_t rest = moved_end > stage ? moved_end : stage;
    __builtin_memset(reinterpret_cast<void*>(rest), 0, staged_end - rest);
  }
  if (launcher::find_option(args, "fill", &v, &e))
    __builtin_memset(reinterpret_cast<void*>(image + length), number_option(args, "fill", true, 0), 0x20000);
  // The MMU is off here: the value only matters once the image turns it on.
  if (launcher::find_option(args, "ttbcr", &v, &e)) {
    uint32_t ttbcr = number_option(args, "ttbcr", true, 0);
    uint32_t vmsa = orvel::arm::read_id_mmfr0() & 0xf;  // 3: VMSAv7, 5: with LPAE
    if (vmsa < 3 || ((ttbcr & 0x80000000u) && vmsa < 5)) fail("ttbcr");
    orvel::arm::write_ttbcr(ttbcr);
    probe_line("ttbcr", kPrefix).hex(orvel::arm::read_ttbcr()).end();
  }
  probe_line("image", kPrefix).hex(image).text(" length=").hex(length).text(" r0=").hex(r0)
      .text(" r1=").hex(r1).text(" r2=").hex(r2).text(" mode=").hex(mode, 2).end();
  launcher_enter(image, r0, r1, r2, mode == (cpsr & 0x1f) ? 0 : mode);
  fail("image returned");
}
