#!/bin/sh
# test_selection_test.sh TEST_SCRIPT: scripts/test, copied beside a small configured build of one
# test labelled "a", passes a selection that matches a test and fails one that matches none.
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/top/scripts" "$work/source"
cp "$script" "$work/top/scripts/test"
cat > "$work/source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(selection NONE)
enable_testing()
add_test(NAME one COMMAND true)
set_tests_properties(one PROPERTIES LABELS a)
CMAKE
cmake -S "$work/source" -B "$work/top/build" -G Ninja > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

failures=0
# Each row: the ctest arguments, the exit status, a line the output must hold.
while IFS='|' read -r args want line; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  if "$work/top/scripts/test" $args > "$work/out" 2>&1; then status=0; else status=$?; fi
  if { [ "$want" = 0 ] && [ $status -ne 0 ]; } || { [ "$want" != 0 ] && [ $status -eq 0 ]; } ||
      ! grep -q "$line" "$work/out"; then
    echo "scripts/test $args: status $status, want $want and a line '$line'; output:"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done <<'ROWS'
-L a|0|100% tests passed
-L no-such-label|1|No tests were found
-R no-such-test|1|No tests were found
ROWS
[ $failures -eq 0 ]
echo "scripts/test fails a selection of no tests"
