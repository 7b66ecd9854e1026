#!/bin/sh
# run_fuzz_test.sh RUN_FUZZ: run-fuzz over a stand-in fuzzer, which records its arguments and
# ends as told. Whatever the fuzzer does, run-fuzz exits as it does and leaves no scratch
# folder in the temporary directory.
set -eu
run_fuzz=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/corpus"
cat > "$work/fuzzer" <<'FUZZER'
#!/bin/sh
# Its arguments are written once it is ready to be ended.
case $FUZZ_END in
  sleep)
    trap 'kill $sleeper; echo terminated > "$ARGS_FILE.end"; exit 77' TERM
    sleep 30 &
    sleeper=$!
    echo "$@" > "$ARGS_FILE"
    wait ;;
  *)
    echo "$@" > "$ARGS_FILE"
    exit "$FUZZ_END" ;;
esac
FUZZER
chmod +x "$work/fuzzer"
export ARGS_FILE="$work/args"

failures=0
# Each row: how the fuzzer ends, the signal sent to run-fuzz once the fuzzer runs (or -), and
# the exit status run-fuzz must give.
while read -r end sig want; do
  rm -f "$work/args" "$work/args.end"
  # A job started with & ignores SIGINT; run-fuzz takes it as from a terminal.
  FUZZ_END=$end TMPDIR="$work/tmp" env --default-signal=INT "$run_fuzz" "$work/fuzzer" "$work/corpus" 5 > "$work/out" 2>&1 &
  pid=$!
  if [ "$sig" != - ]; then
    tries=0
    until [ -s "$work/args" ] || [ $tries -ge 500 ]; do sleep 0.01; tries=$((tries + 1)); done
    kill -"$sig" $pid
  fi
  if wait $pid; then status=0; else status=$?; fi
  left=$(ls -A "$work/tmp")
  problem=""
  [ "$status" -eq "$want" ] || problem="$problem, status $status, want $want"
  [ -z "$left" ] || problem="$problem, left in the temporary directory: $left"
  # New inputs go to the scratch folder, the corpus folder is only read.
  grep -q -- "-max_total_time=5 .* $work/tmp/.*/new $work/corpus\$" "$work/args" ||
    problem="$problem, fuzzer arguments '$(cat "$work/args")'"
  if [ "$sig" != - ] && [ ! -e "$work/args.end" ]; then problem="$problem, the fuzzer was not ended"; fi
  if [ -n "$problem" ]; then
    echo "fuzzer ends by $end, signal $sig$problem"
    failures=$((failures + 1))
  fi
  rm -rf "$work/tmp"/* "$work/tmp"/.[!.]*
done <<ROWS
0 - 0
3 - 3
sleep TERM 143
sleep HUP 129
sleep INT 130
ROWS
[ $failures -eq 0 ]
echo "run-fuzz cleans up and passes the fuzzer's status on"
