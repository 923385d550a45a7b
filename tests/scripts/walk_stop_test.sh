#!/usr/bin/env bash
# A walk stopped mid-way, killed outright or asked to stop, leaves no process behind (not its web
# server, not Playwright, not a browser), and the same walk then runs again and passes.
# Usage: walk_stop_test.sh <ui folder>   (VORN_UI_DIST names the built interface)
set -euo pipefail
ui=$1
walk=(e2e/help.e2e.ts -g "starts one review conversation")
runner=

# Every process of a walk carries its marker in its environment.
walk_processes() {
  local file
  for file in $(grep -lsxz "VORN_WALK_MARK=$1" /proc/[0-9]*/environ); do
    file=${file#/proc/}
    echo "${file%/environ}"
  done
}

# Limits below only catch a hang.
wait_for() {  # <what> <command...>: until the command succeeds
  local what=$1 give_up=$((SECONDS + 120))
  shift
  until "$@"; do
    if ((SECONDS > give_up)); then echo "FAIL: $what"; exit 1; fi
    sleep 0.2
  done
}

browser_running() { walk_processes "$1" | while read -r pid; do tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline"; echo; done | grep -q chromium; }
none_left() { [[ -z $(walk_processes "$1") ]]; }

out=$(mktemp -d)
trap '[[ -n $runner ]] && kill -KILL "$runner" 2>/dev/null; rm -rf "$out"; true' EXIT

for signal in KILL TERM; do
  marker="$signal-$$"
  (cd "$ui" && VORN_WALK_MARK=$marker VORN_E2E_OUT="$out/$signal" exec node e2e/walk.mjs "${walk[@]}") > "$out/$signal.log" 2>&1 &
  runner=$!
  wait_for "the walk stopped by SIG$signal started no browser" browser_running "$marker"
  kill "-$signal" "$runner"
  { wait "$runner"; } 2>/dev/null || true
  runner=
  wait_for "the walk stopped by SIG$signal left processes behind: $(walk_processes "$marker" | tr '\n' ' ')" none_left "$marker"
done

marker="again-$$"
if ! (cd "$ui" && VORN_WALK_MARK=$marker VORN_E2E_OUT="$out/again" node e2e/walk.mjs "${walk[@]}") > "$out/again.log" 2>&1; then
  cat "$out/again.log"
  echo "FAIL: the walk did not pass after being stopped"
  exit 1
fi
wait_for "the walk that passed left processes behind" none_left "$marker"
echo "PASS"
