#!/bin/sh
# run_fuzz_test.sh RUN_FUZZ: run-fuzz over a stand-in fuzzer, which records its arguments and
# ends as told. Whatever the fuzzer does, run-fuzz exits as it does, leaves no scratch folder
# in the temporary directory, and changes neither the current folder nor the corpus; what a
# crashing fuzzer keeps is found where run-fuzz says. Wrong arguments get the usage on stderr
# and no fuzzer run.
set -eu
# Each run starts in a folder of its own, so the path is made absolute.
run_fuzz=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/corpus" "$work/cwd"
echo seed > "$work/corpus/seed"
cat > "$work/fuzzer" <<'FUZZER'
#!/bin/sh
# Its arguments are written once it is ready to be ended. A crash is kept as libFuzzer keeps
# it: in a file crash-<hash> named by the artifact prefix, or in the current folder.
case $FUZZ_END in
  sleep)
    trap 'kill $sleeper; echo terminated > "$ARGS_FILE.end"; exit 77' TERM
    sleep 30 &
    sleeper=$!
    echo "$@" > "$ARGS_FILE"
    wait ;;
  crash)
    prefix=
    for a in "$@"; do
      case $a in -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;; esac
    done
    echo "crashing input" > "${prefix}crash-0123abcd"
    echo "$@" > "$ARGS_FILE"
    exit 1 ;;
  *)
    echo "$@" > "$ARGS_FILE"
    exit "$FUZZ_END" ;;
esac
FUZZER
chmod +x "$work/fuzzer"
export ARGS_FILE="$work/args"
corpus_before=$(ls -l "$work/corpus"; cat "$work/corpus"/*)

failures=0
# What every run must leave: the current folder empty, the corpus as it was, and in the
# temporary directory nothing but the findings folder named in `kept` (or nothing). Appends
# to $problem.
check_left() {
  left=$(cd "$work/tmp" && ls -A)
  [ "$left" = "$1" ] || problem="$problem, left in the temporary directory: '$left'"
  [ -z "$(ls -A "$work/cwd")" ] || problem="$problem, left in the current folder: $(ls -A "$work/cwd")"
  [ "$(ls -l "$work/corpus"; cat "$work/corpus"/*)" = "$corpus_before" ] || problem="$problem, the corpus changed"
}
clear_run() {
  rm -rf "$work/args" "$work/args.end" "$work/tmp"/* "$work/tmp"/.[!.]* "$work/cwd"/* "$work/cwd"/.[!.]*
}

# Each row: how the fuzzer ends, the signal sent to run-fuzz once the fuzzer runs (or -), and
# the exit status run-fuzz must give.
while read -r end sig want; do
  clear_run
  # A job started with & ignores SIGINT; run-fuzz takes it as from a terminal.
  (cd "$work/cwd" && exec env --default-signal=INT FUZZ_END="$end" TMPDIR="$work/tmp" "$run_fuzz" "$work/fuzzer" "$work/corpus" 5) > "$work/out" 2>&1 &
  pid=$!
  if [ "$sig" != - ]; then
    tries=0
    until [ -s "$work/args" ] || [ $tries -ge 500 ]; do sleep 0.01; tries=$((tries + 1)); done
    kill -"$sig" $pid
  fi
  if wait $pid; then status=0; else status=$?; fi
  problem=""
  [ "$status" -eq "$want" ] || problem="$problem, status $status, want $want"
  check_left ""
  # New inputs go to the scratch folder, the corpus folder is only read.
  grep -q -- "-max_total_time=5 .* $work/tmp/.*/new $work/corpus\$" "$work/args" ||
    problem="$problem, fuzzer arguments '$(cat "$work/args" 2>/dev/null || :)'"
  if [ "$sig" != - ] && [ ! -e "$work/args.end" ]; then problem="$problem, the fuzzer was not ended"; fi
  if [ -n "$problem" ]; then
    echo "fuzzer ends by $end, signal $sig$problem"
    failures=$((failures + 1))
  fi
done <<ROWS
0 - 0
3 - 3
sleep TERM 143
sleep HUP 129
sleep INT 130
ROWS

# A crash: the crashing input is kept in the folder run-fuzz names on stderr, in the
# temporary directory, and the run fails as the fuzzer does.
clear_run
status=0
(cd "$work/cwd" && FUZZ_END=crash TMPDIR="$work/tmp" "$run_fuzz" "$work/fuzzer" "$work/corpus" 5) > "$work/out" 2> "$work/err" ||
  status=$?
problem=""
[ "$status" -eq 1 ] || problem="$problem, status $status, want 1"
kept=$(sed -n 's/^run-fuzz: the fuzzer.s findings are kept in \(.*\): crash-0123abcd$/\1/p' "$work/err")
if [ -z "$kept" ]; then
  problem="$problem, no line naming the findings folder in '$(cat "$work/err")'"
else
  [ "$(cat "$kept/crash-0123abcd" 2>/dev/null)" = "crashing input" ] || problem="$problem, no crash file in $kept"
  [ "$(dirname "$kept")" = "$work/tmp" ] || problem="$problem, findings kept in $kept"
fi
check_left "$(basename "${kept:-none}")"
if [ -n "$problem" ]; then
  echo "fuzzer crashes$problem"
  failures=$((failures + 1))
fi

# Wrong arguments. Each row: the exit status, what stderr must say (usage, or missing: the
# binary is missing), and the arguments (FUZZER, MISSING and CORPUS stand for the stand-in
# fuzzer, a binary that does not exist and the corpus). Nothing on stdout, no fuzzer run.
while read -r want says args; do
  clear_run
  set --
  for a in $args; do
    case $a in FUZZER) a=$work/fuzzer ;; MISSING) a=$work/none ;; CORPUS) a=$work/corpus ;; esac
    set -- "$@" "$a"
  done
  case $says in
    usage) message="usage: run-fuzz BINARY CORPUS SECONDS" ;;
    missing) message="run-fuzz: fuzz binary missing: $work/none" ;;
  esac
  status=0
  (cd "$work/cwd" && FUZZ_END=0 TMPDIR="$work/tmp" timeout 10 "$run_fuzz" "$@") > "$work/out" 2> "$work/err" || status=$?
  problem=""
  [ "$status" -eq "$want" ] || problem="$problem, status $status, want $want"
  grep -qF -- "$message" "$work/err" || problem="$problem, stderr '$(cat "$work/err")'"
  [ ! -s "$work/out" ] || problem="$problem, stdout '$(cat "$work/out")'"
  [ ! -e "$work/args" ] || problem="$problem, the fuzzer ran with '$(cat "$work/args")'"
  check_left ""
  if [ -n "$problem" ]; then
    echo "run-fuzz $args$problem"
    failures=$((failures + 1))
  fi
done <<ROWS
2 usage
2 usage FUZZER
2 usage FUZZER CORPUS
2 usage FUZZER CORPUS 5 6
2 usage FUZZER CORPUS abc
2 usage FUZZER CORPUS 5s
2 usage FUZZER CORPUS 1.5
2 usage FUZZER CORPUS 0
2 usage FUZZER CORPUS -5
1 missing MISSING CORPUS 5
ROWS
[ $failures -eq 0 ]
echo "run-fuzz cleans up, keeps a crash where it says, passes the fuzzer's status on and refuses wrong arguments"
