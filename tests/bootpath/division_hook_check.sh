#!/usr/bin/env bash
# The integer-division helpers of libgcc call __aeabi_idiv0 / __aeabi_ldiv0 on a zero divisor;
# libgcc's own are weak. Links a division against the decompressor's archive and libgcc the
# way the image links (the decoder's error callback, halt_with_message, is a root there), and
# requires both hooks to come from the decompressor's fatal stops, which end in
# report_div_by_zero, and not from libgcc's weak stand-ins.
# usage: division_hook_check.sh liborvel_decompressor.a
set -euo pipefail
archive=$1
cross=${ORVEL_CROSS:-arm-none-eabi-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/divide.c" <<'C'
int divide(int a, int b) { return a / b; }
long long divide64(long long a, long long b) { return a / b; }
C
flags=(-marm -march=armv5te -mfloat-abi=soft -fpic -ffreestanding -fno-short-enums -O2)
"${cross}gcc" "${flags[@]}" -c "$work/divide.c" -o "$work/divide.o"
libgcc=$("${cross}gcc" "${flags[@]}" -print-libgcc-file-name)
"${cross}ld" -static -nostdlib --no-enum-size-warning -e divide --gc-sections -u divide64 -u halt_with_message -Map "$work/link.map" \
  -o "$work/divide.elf" "$work/divide.o" --start-group "$archive" "$libgcc" --end-group
fail=0
for hook in __aeabi_idiv0 __aeabi_ldiv0; do
  if ! grep -A1 -E "^ \.text\.$hook\$" "$work/link.map" | grep -q 'fatal_stops_target'; then
    echo "division_hook_check: $hook does not come from the fatal stops" >&2
    fail=1
  fi
done
"${cross}nm" "$work/divide.elf" | grep -q ' T report_div_by_zero$' ||
  { echo "division_hook_check: report_div_by_zero is not linked" >&2; fail=1; }
[ $fail -eq 0 ] && echo "division_hook_check: both hooks end in report_div_by_zero"
exit $fail
