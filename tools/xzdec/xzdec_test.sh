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

# Bad input: each row is the arguments (the output file comes last, out), the message. Every
# row must fail with that message on stderr, print nothing else and leave no output file.
head -c 1000 "$work/code.xz" > "$work/cut.xz"
: > "$work/empty"
mkdir "$work/adir"
# The kernel above is 300000 bytes; this size word says 300001.
{ cat "$work/code.xz"; printf '\341\223\004\000'; } > "$work/wrong-size-word"
{ cat "$work/code.xz"; printf '\001\002'; } > "$work/short-size-word"
cd "$work"
failures=0
while IFS='|' read -r args message; do
  rm -f out
  # shellcheck disable=SC2086 # the arguments are split on purpose
  if "$xzdec" $args out > stdout 2> err; then status=0; else status=$?; fi
  if [ $status -eq 0 ] || [ "$(cat err)" != "$message" ] || [ -s stdout ] || [ -e out ]; then
    echo "xzdec $args out: status $status, stderr '$(cat err)', want '$message'$([ -e out ] && echo ', out left behind')"
    failures=$((failures + 1))
  fi
done <<'EOF'
cut.xz|xzdec: XZ-compressed data is corrupt
code|xzdec: Input is not in the XZ format (wrong magic bytes)
none.xz|xzdec: none.xz: No such file or directory
adir|xzdec: adir: is a directory
empty|xzdec: empty: the file is empty
--size-word code.xz|xzdec: code.xz: no size word behind the stream (it ends the file)
--size-word short-size-word|xzdec: short-size-word: no size word behind the stream (2 bytes follow it)
--size-word wrong-size-word|xzdec: wrong-size-word: the size word says 300001 bytes, the stream's Index 300000
--bogus code.xz|usage: xzdec [--size-word] INPUT OUTPUT
EOF
[ $failures -eq 0 ] || exit 1
cd - > /dev/null

# Help: standard output, status 0.
for flag in -h --help; do
  "$xzdec" $flag > "$work/help" 2> "$work/err"
  grep -q "^usage: xzdec \[--size-word\] INPUT OUTPUT" "$work/help"
  grep -q "size word" "$work/help"
  [ ! -s "$work/err" ]
done

# Bytes after the stream are not decoded, as the boot decoder does not read them: the stream
# decodes and the tool says how many bytes it left.
{ cat "$work/code.xz"; printf 'trailing'; } > "$work/trailing.xz"
"$xzdec" "$work/trailing.xz" "$work/out" 2> "$work/err"
cmp "$work/code" "$work/out"
grep -qx "xzdec: $work/trailing.xz: 8 bytes after the stream were not read" "$work/err"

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
