#!/bin/sh
# standard_output_test.sh INSPECT XZDEC IMAGE: what the tools print on stdout either arrives
# or the exit status says it did not. With stdout on a full disk or closed, a run that prints
# fails with the cause on stderr; a run that prints nothing on stdout (xzdec decoding) is not
# hindered, and with stdout a file every run succeeds.
set -eu
inspect=$1
xzdec=$2
image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$image" "$work/sound.img"
# A wrong header magic: a broken image, whose FAIL lines are its report.
cp "$image" "$work/broken.img"
printf '\377' | dd of="$work/broken.img" bs=1 seek=36 conv=notrunc status=none
seq 1 20000 > "$work/plain"
xz --format=xz --check=crc32 -c "$work/plain" > "$work/plain.xz"
cd "$work"

failures=0
# Each row: the tool, where its stdout goes (full: /dev/full, closed, file), the exit status it
# must give, and its arguments. A failing status must come with the one line
# "TOOL: cannot write to standard output: CAUSE" on stderr; a zero status with nothing on stderr.
while read -r tool out want args; do
  case $tool in inspect) bin=$inspect ;; xzdec) bin=$xzdec ;; esac
  rm -f decoded report
  status=0
  # shellcheck disable=SC2086 # the arguments are split as the row gives them
  case $out in
    full) "$bin" $args > /dev/full 2> err || status=$? ;;
    closed) "$bin" $args >&- 2> err || status=$? ;;
    file) "$bin" $args > report 2> err || status=$? ;;
  esac
  case $out in
    full) cause="No space left on device" ;;
    closed) cause="it is closed" ;;
  esac
  problem=""
  [ "$status" -eq "$want" ] || problem="$problem, status $status, want $want"
  if [ "$want" -ne 0 ]; then
    [ "$(cat err)" = "$tool: cannot write to standard output: $cause" ] || problem="$problem, stderr '$(cat err)'"
  else
    [ ! -s err ] || problem="$problem, stderr '$(cat err)'"
  fi
  case $args in
    *decoded) cmp -s plain decoded || problem="$problem, decoded output differs" ;;
  esac
  if [ "$out" = file ]; then
    case $args in
      --help) grep -q "^usage: $tool" report || problem="$problem, no usage in the help" ;;
      sound.img) grep -q "^image OK" report || problem="$problem, no 'image OK' in the report" ;;
    esac
  fi
  if [ -n "$problem" ]; then
    echo "$tool $args with stdout $out$problem"
    failures=$((failures + 1))
  fi
done <<ROWS
inspect full 2 --help
inspect closed 2 --help
inspect full 2 sound.img
inspect closed 2 sound.img
inspect full 2 broken.img
inspect closed 2 broken.img
inspect file 0 --help
inspect file 0 sound.img
xzdec full 1 --help
xzdec closed 1 --help
xzdec file 0 --help
xzdec full 0 plain.xz decoded
xzdec closed 0 plain.xz decoded
xzdec file 0 plain.xz decoded
ROWS
[ $failures -eq 0 ]
echo "the tools fail when their output cannot be written"
