#!/usr/bin/env bash
# A walk stopped mid-way, killed outright or asked to stop, leaves no process behind (not its web
# server, not Playwright, not a browser), and the same walk then runs again and passes.
# Usage: walk_stop_test.sh <ui folder>   (VORN_UI_DIST names the built interface)
set -euo pipefail
ui=$1
walk=(e2e/help.e2e.ts -g "starts one review conversation")
# The walk to be stopped repeats its case, so it is still running whenever the signal comes: one
# run of it can end between two looks at the processes.
long_walk=("${walk[@]}" --repeat-each 1000)
runner=

# Every process of a walk carries its marker in its environment.
walk_processes() {
  local file
  for file in $(grep -lsxz "VORN_WALK_MARK=$1" /proc/[0-9]*/environ); do
    file=${file#/proc/}
    echo "${file%/environ}"
  done
}

# What a failure shows: the walk's own output and what of it still runs, as they are at that moment.
walk_log=
show_walk() {
  local marker=$1 pid
  [[ -n $walk_log ]] && { echo "--- the walk's output:"; cat "$walk_log"; }
  echo "--- its processes still running:"
  for pid in $(walk_processes "$marker"); do
    printf '%s: %s\n' "$pid" "$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline")"
  done
}

# Limits below only catch a hang.
wait_for() {  # <what> <marker> <command...>: until the command succeeds
  local what=$1 marker=$2 give_up=$((SECONDS + 120))
  shift 2
  until "$@" "$marker"; do
    if ((SECONDS > give_up)); then echo "FAIL: $what"; show_walk "$marker"; exit 1; fi
    sleep 0.2
  done
}

# No pipe into grep -q here: under pipefail, the writer's SIGPIPE after an early match read as "no".
browser_running() {
  local pid
  for pid in $(walk_processes "$1"); do
    [[ $(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline") == *chromium* ]] && return 0
  done
  return 1
}
none_left() { [[ -z $(walk_processes "$1") ]]; }

out=$(mktemp -d)
trap '[[ -n $runner ]] && kill -KILL "$runner" 2>/dev/null; rm -rf "$out"; true' EXIT

for signal in KILL TERM; do
  marker="$signal-$$"
  walk_log=$out/$signal.log
  (cd "$ui" && VORN_WALK_MARK=$marker VORN_E2E_OUT="$out/$signal" exec node e2e/walk.mjs "${long_walk[@]}") > "$walk_log" 2>&1 &
  runner=$!
  wait_for "the walk to be stopped by SIG$signal started no browser" "$marker" browser_running
  kill "-$signal" "$runner"
  { wait "$runner"; } 2>/dev/null || true
  runner=
  wait_for "the walk stopped by SIG$signal left processes behind" "$marker" none_left
done

marker="again-$$"
walk_log=$out/again.log
if ! (cd "$ui" && VORN_WALK_MARK=$marker VORN_E2E_OUT="$out/again" node e2e/walk.mjs "${walk[@]}") > "$walk_log" 2>&1; then
  echo "FAIL: the walk did not pass after being stopped"
  show_walk "$marker"
  exit 1
fi
wait_for "the walk that passed left processes behind" "$marker" none_left
echo "PASS"
