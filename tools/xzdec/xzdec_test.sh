#!/bin/sh
# xzdec_test.sh XZDEC IMAGE_DIR ARM_CODE_DIR: xzdec against the xz command, on a damaged stream, and on
# the payload of a built image (--size-word), whose decoded size must match its size word.
set -eu
xzdec=$1
images=$2
arm_code=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 300000 "$arm_code/libc.so.6" > "$work/code"
xz --format=xz --check=crc32 --arm --lzma2=preset=9e -c "$work/code" > "$work/code.xz"
"$xzdec" "$work/code.xz" "$work/out"
cmp "$work/code" "$work/out"

head -c 1000 "$work/code.xz" > "$work/cut.xz"
if "$xzdec" "$work/cut.xz" "$work/cut.out" 2> "$work/err"; then
  echo "a truncated stream decoded"; exit 1
fi
grep -qx "xzdec: XZ-compressed data is corrupt" "$work/err"

if "$xzdec" "$work/code" "$work/none" 2> "$work/err"; then
  echo "a file that is not .xz decoded"; exit 1
fi
grep -qx "xzdec: Input is not in the XZ format (wrong magic bytes)" "$work/err"

# An image payload: the stream followed by the 4-byte size word.
img=$images/sample.img
map=$images/sample.map
if [ -f "$img" ] && [ -f "$map" ]; then
  start=$(awk '$2 == "payload_start" { print $1 }' "$map")
  end=$(awk '$2 == "payload_end" { print $1 }' "$map")
  tail -c +$((start + 1)) "$img" | head -c $((end - start)) > "$work/payload"
  "$xzdec" --size-word "$work/payload" "$work/kernel"
  size=$(od -An -tu4 -j $((end - start - 4)) -N4 "$work/payload" | tr -d ' ')
  [ "$(wc -c < "$work/kernel")" -eq "$size" ]
  head -c $((end - start - 4)) "$work/payload" | xz -dc > "$work/kernel.xz-made"
  cmp "$work/kernel" "$work/kernel.xz-made"
fi
echo "xzdec agrees with xz"
