#!/bin/sh
# run_cache_check.sh BIN MACHINE CPU MEMORY_MIB ARGS: boots the check program as a raw kernel
# and passes when it reports verdict=PASS and exits through semihosting with status 0.
# QEMU runs under timeout, in the foreground of this script, so nothing outlives it.
set -u
bin=$1 machine=$2 cpu=$3 mem=$4 args=$5
out=$(QEMU_AUDIO_DRV=none timeout --kill-after=5 30 qemu-system-arm -M "$machine" -cpu "$cpu" \
  -m "$mem" -nographic -monitor none -serial null -nic none -semihosting -no-reboot \
  -kernel "$bin" -append "$args" 2>&1)
status=$?
printf '%s\n' "$out"
[ $status -eq 0 ] || { echo "qemu exit status $status"; exit 1; }
printf '%s\n' "$out" | grep -q '^cache_check: verdict=PASS$' || { echo "no PASS verdict"; exit 1; }
