#!/usr/bin/env bash
# fuzz/run and bench/run answer --help with their usage and refuse an unknown name or a bad number at once: with
# every build tool replaced by a recorder, none of them is called.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/calls.log"
: >"$log"
for tool in cmake ninja clang++-19 clang-19 Xvfb nginx; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$log" >"$work/$tool"
  chmod +x "$work/$tool"
done

fail() { echo "FAIL: $1"; echo "--- output:"; cat "$work/out"; echo "--- calls:"; cat "$log"; exit 1; }

# script | arguments | expected status | a line the output must hold
cases=(
  "fuzz/run|--help|0|fuzz/run --seconds 5"
  "fuzz/run|-h|0|fuzz/run --seconds 5"
  "fuzz/run|--seconds 5 no_such_target|1|no target called no_such_target"
  "fuzz/run|--seconds abc|2|--seconds needs a whole number"
  "fuzz/run|--seconds|2|fuzz: --seconds needs a whole number"
  "fuzz/run|--seconds 0 sse|2|--seconds needs a whole number"
  "bench/run|--help|0|bench/run --soak MINUTES"
  "bench/run|no_such_measure|1|no measure called no_such_measure"
  "bench/run|--rounds|2|no option --rounds"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r script args expected line <<<"$entry"
  status=0
  # shellcheck disable=SC2086 # the arguments are split on purpose
  PATH="$work:$PATH" "$source_dir/$script" $args >"$work/out" 2>&1 || status=$?
  [ "$status" = "$expected" ] || fail "$script $args ended with $status, not $expected"
  grep -qF -- "$line" "$work/out" || fail "$script $args did not say \"$line\""
  [ ! -s "$log" ] || fail "$script $args started building"
done
echo "PASS: fuzz/run and bench/run answer --help and unknown names without building"
