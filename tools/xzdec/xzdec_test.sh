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

# Bad input and bad OUTPUT. Each row is a limit on the size of written files (in 512-byte
# blocks, or empty), the arguments, and the message. Every row must fail with that message on
# stderr within a few seconds and print nothing else. Afterwards nothing may have changed on
# disk: out does not exist, kept still holds its old bytes, the inputs, the FIFO and the
# directory are as they were, and no temporary file is left beside them.
head -c 1000 "$work/code.xz" > "$work/cut.xz"
: > "$work/empty"
mkdir "$work/adir"
mkfifo "$work/fifo"
# Larger than any image or stream can be, and sparse: it takes no disk space.
truncate -s 5G "$work/big"
ln -s code.xz "$work/code-link"
ln "$work/code.xz" "$work/code-hard"
ln -s not-there "$work/dangling-link"
# The kernel above is 300000 bytes; this size word says 300001.
{ cat "$work/code.xz"; printf '\341\223\004\000'; } > "$work/wrong-size-word"
{ cat "$work/code.xz"; printf '\001\002'; } > "$work/short-size-word"
# Streams of settings the boot decoder does not take: plain xz's CRC64 check, the SHA-256
# check, the ARM filter with a start offset, and other filters.
xz -c "$work/code" > "$work/crc64.xz"
xz -c --check=sha256 "$work/code" > "$work/sha256.xz"
xz -c --check=crc32 --arm=start=16 --lzma2 "$work/code" > "$work/arm-start.xz"
xz -c --check=crc32 --x86 --lzma2 "$work/code" > "$work/x86.xz"
xz -c --check=crc32 --delta --lzma2 "$work/code" > "$work/delta.xz"
cd "$work"
inputs="code code.xz cut.xz empty wrong-size-word short-size-word crc64.xz sha256.xz arm-start.xz x86.xz delta.xz"
# shellcheck disable=SC2086 # one name per word
sums=$(cksum $inputs)
mkdir pristine
# shellcheck disable=SC2086
cp $inputs pristine/
unsupported="Input was encoded with settings that are not supported by this XZ decoder"
take_check="make the stream with xz --check=crc32 or xz --check=none"
take_filter="make the stream with xz --check=crc32 --arm --lzma2 or xz --check=crc32 --lzma2"
failures=0
while IFS='|' read -r limit args message; do
  rm -f out
  printf old > kept
  # shellcheck disable=SC2086 # the arguments are split on purpose
  if sh -c '[ -z "$1" ] || ulimit -f "$1"; shift; exec timeout 5 "$@"' - "$limit" \
      "$xzdec" $args > stdout 2> err; then status=0; else status=$?; fi
  left=""
  [ ! -e out ] || left="$left, out left behind"
  [ "$(cat kept)" = old ] || left="$left, kept changed"
  # shellcheck disable=SC2086
  if [ "$(cksum $inputs)" != "$sums" ]; then
    left="$left, an input changed"
    for f in $inputs; do cat "$work/pristine/$f" > "$f"; done
  fi
  [ -p fifo ] && [ -d adir ] && [ -z "$(ls -A adir)" ] || left="$left, fifo or adir changed"
  [ ! -e not-there ] || { left="$left, wrote through the dangling link"; rm -f not-there; }
  hidden=$(find . -maxdepth 1 -name '.?*' | tr '\n' ' ')
  [ -z "$hidden" ] || left="$left, left $hidden"
  rm -f .xzdec*
  if [ $status -eq 0 ] || [ $status -eq 124 ] || [ "$(cat err)" != "$message" ] || [ -s stdout ] || [ -n "$left" ]; then
    echo "xzdec $args: status $status, stderr '$(cat err)', want '$message'$left"
    failures=$((failures + 1))
  fi
done <<EOF
|cut.xz out|xzdec: cut.xz: XZ-compressed data is corrupt
|code out|xzdec: code: Input is not in the XZ format (wrong magic bytes)
|none.xz out|xzdec: none.xz: No such file or directory
|adir out|xzdec: adir: is a directory
|empty out|xzdec: empty: the file is empty
|fifo out|xzdec: fifo: is not a regular file (a FIFO)
|/dev/zero out|xzdec: /dev/zero: is not a regular file (a character device)
|big out|xzdec: big: 5368709120 bytes, more than an image or its XZ stream can be (4294967295 bytes)
|--size-word code.xz out|xzdec: code.xz: no size word behind the stream (it ends the file)
|--size-word short-size-word out|xzdec: short-size-word: no size word behind the stream (2 bytes follow it)
|--size-word wrong-size-word out|xzdec: wrong-size-word: the size word says 300001 bytes, the stream's Index 300000
|crc64.xz out|xzdec: crc64.xz: $unsupported: the CRC64 check ($take_check)
|sha256.xz out|xzdec: sha256.xz: $unsupported: the SHA-256 check ($take_check)
|arm-start.xz out|xzdec: arm-start.xz: $unsupported: the ARM filter with start offset 16 ($take_filter)
|x86.xz out|xzdec: x86.xz: $unsupported: the x86 filter ($take_filter)
|delta.xz out|xzdec: delta.xz: $unsupported: the Delta filter ($take_filter)
|code.xz code.xz|xzdec: code.xz: OUTPUT is INPUT (name another file)
|code.xz code-link|xzdec: code-link: OUTPUT is INPUT (name another file)
|code.xz code-hard|xzdec: code-hard: OUTPUT is INPUT (name another file)
|code.xz adir|xzdec: adir: is a directory
|code.xz fifo|xzdec: fifo: is not a regular file (a FIFO)
|code.xz /dev/null|xzdec: /dev/null: is not a regular file (a character device)
|code.xz /dev/full|xzdec: /dev/full: is not a regular file (a character device)
|code.xz dangling-link|xzdec: dangling-link: a symbolic link that names no file; name the file to write
|code.xz no-dir/out|xzdec: no-dir/out: cannot create a file in its directory: No such file or directory
100|code.xz out|xzdec: out: cannot write: File too large
100|code.xz kept|xzdec: kept: cannot write: File too large
|--bogus code.xz out|usage: xzdec [--size-word] INPUT OUTPUT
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

# OUTPUT is replaced whole, only once the data is decoded: a new file gets the mode the umask
# gives, an existing one keeps its permission bits but not the set-user-ID, set-group-ID and
# sticky bits, and a symbolic link stays a link to the file it names, which receives the data.
rm -f "$work/out"
(umask 022 && "$xzdec" "$work/code.xz" "$work/out")
[ "$(stat -c %a "$work/out")" = 644 ]
printf old > "$work/private"
chmod 600 "$work/private"
"$xzdec" "$work/code.xz" "$work/private"
cmp "$work/code" "$work/private"
[ "$(stat -c %a "$work/private")" = 600 ]
for bits in 4755:755 2750:750 1777:777 6700:700; do
  printf old > "$work/special"
  chmod "${bits%:*}" "$work/special"
  "$xzdec" "$work/code.xz" "$work/special"
  mode=$(stat -c %a "$work/special")
  [ "$mode" = "${bits#*:}" ] || { echo "xzdec over a file of mode ${bits%:*}: mode $mode, want ${bits#*:}"; exit 1; }
done
mkdir "$work/elsewhere"
printf old > "$work/elsewhere/target"
ln -s elsewhere/target "$work/out-link"
"$xzdec" "$work/code.xz" "$work/out-link"
[ -L "$work/out-link" ]
cmp "$work/code" "$work/elsewhere/target"
# The temporary name is short: an OUTPUT name of the longest a file system allows still works.
long=$(printf '%0255d' 0)
"$xzdec" "$work/code.xz" "$work/$long"
cmp "$work/code" "$work/$long"
[ -z "$(find "$work" "$work/elsewhere" -maxdepth 1 -name '.?*')" ]

# Ended by a signal while it decodes, xzdec leaves neither OUTPUT nor its temporary file, and
# ends by that signal. (A background job of sh ignores SIGINT, so INT is not tried here.)
head -c 300M /dev/zero | xz --check=crc32 --lzma2=preset=1 > "$work/zeros.xz"
mkdir "$work/sig"
for sig in TERM:143 HUP:129; do
  "$xzdec" "$work/zeros.xz" "$work/sig/out" &
  pid=$!
  # The temporary file exists from before the decoding starts.
  tries=0
  until [ -n "$(ls -A "$work/sig")" ] || [ $tries -ge 500 ]; do sleep 0.01; tries=$((tries + 1)); done
  kill -"${sig%:*}" $pid
  if wait $pid; then status=0; else status=$?; fi
  if [ $tries -ge 500 ] || [ $status -ne "${sig#*:}" ] || [ -n "$(ls -A "$work/sig")" ]; then
    echo "xzdec ended by SIG${sig%:*}: status $status, left: '$(ls -A "$work/sig" | tr '\n' ' ')'$([ $tries -lt 500 ] || echo ', no temporary file seen')"
    exit 1
  fi
done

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
