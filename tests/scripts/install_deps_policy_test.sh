#!/usr/bin/env bash
# scripts/install-deps installing nginx with its service held back by a policy file of its own: a
# hang-up while apt works (a closed terminal) still removes the policy, which would otherwise stop
# apt from starting any service on the machine for good; a failed install removes it too and shows
# apt's lines, which a working install keeps to itself. nginx's service, which its package enables at
# boot, is disabled however the run ends: apt, like the real one, may finish the install through the
# hang-up, and a run ended harder leaves it to the next. An nginx the script did not install is left
# as the person set it.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
runner=""
cleanup() {
  [ -z "$runner" ] || kill -KILL -- "-$runner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
tree="$work/tree"
stubs="$work/stubs"
policy="$work/policy-rc.d"
mkdir -p "$tree/scripts" "$stubs"
cp "$source_dir/scripts/install-deps" "$tree/scripts/"
mkdir -p "$tree/config"
cp "$source_dir/config/tech.molvari.vorn.policy" "$tree/config/"

stub() {  # <name> <body>
  printf '#!/usr/bin/env bash\n%s\n' "$2" > "$stubs/$1"
  chmod +x "$stubs/$1"
}
stub node 'echo 20.19.0'
# Everything is in place; nginx only once $work/installed says so.
stub dpkg-query '[ "${*: -1}" != nginx ] || [ -e "'"$work"'/installed" ] && echo "install ok installed"; exit 0'
stub locale 'echo tr_TR.utf8'
# The service enabled at boot while $work/enabled exists, as nginx's package leaves it.
stub systemctl 'case "$1" in disable) rm -f "'"$work"'/enabled" ;; esac'
stub install ':'
# apt-get: "update" does nothing; "install" says where it stands, then does what $work/apt says.
# Installing leaves nginx installed and its service enabled at boot.
stub apt-get 'case "$1" in update) exit 0 ;; esac
[ -e "'"$policy"'" ] && echo policy-in-place > "'"$work"'/apt-saw"
for i in $(seq 300); do echo "Unpacking nginx part $i ..."; done
installed() { touch "'"$work"'/installed" "'"$work"'/enabled"; }
case "$(cat "'"$work"'/apt")" in
  block) touch "'"$work"'/apt-started"; exec sleep 600 ;;
  installed-then-block) touch "'"$work"'/apt-started"; installed; exec sleep 600 ;;
  outlast) trap "" HUP; touch "'"$work"'/apt-started"
           while [ ! -e "'"$work"'/apt-go" ]; do sleep 0.05; done; installed ;;
  fail) echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2; exit 100 ;;
  *) installed ;;
esac'

fail() { echo "FAIL: $1"; exit 1; }
run_install() {
  (cd "$tree" && PATH="$stubs:$PATH" VORN_POLICY_RC_D="$policy" scripts/install-deps)
}
forget_install() { rm -f "$work/installed" "$work/enabled" "$work/apt-saw" "$work/apt-started" "$work/apt-go" "$tree/.install-deps.stamp"; }
# Starts install-deps in a group of its own, as a terminal does, and waits for apt to start.
start_in_terminal() {
  setsid bash -c 'cd "$1" && PATH="$2:$PATH" VORN_POLICY_RC_D="$3" exec scripts/install-deps' _ \
    "$tree" "$stubs" "$policy" > "$work/out" 2>&1 &
  runner=$!
  # The stub marks its start; nothing else here takes time, so this only waits for the process start.
  while [ ! -e "$work/apt-started" ]; do
    kill -0 "$runner" 2>/dev/null || fail "install-deps ended before apt ran: $(cat "$work/out")"
    sleep 0.05
  done
  [ "$(cat "$work/apt-saw")" = policy-in-place ] || fail "the policy was not in place during the install"
}
hang_up() {  # sends the hang-up to the whole group, as a closing terminal does; sets $status
  kill -HUP -- "-$runner"
  [ -z "${1:-}" ] || touch "$1"
  status=0
  wait "$runner" || status=$?
  runner=""
}

# A hang-up in the middle of the install, which ends apt.
echo block > "$work/apt"
start_in_terminal
hang_up
[ "$status" != 0 ] || fail "a hang-up ended install-deps as a success"
[ ! -e "$policy" ] || fail "the policy was left behind after a hang-up"
echo "PASS: a hang-up during the install removes the policy"

# A hang-up that apt outlasts, finishing the install: the service is off at the end all the same.
forget_install
echo outlast > "$work/apt"
start_in_terminal
hang_up "$work/apt-go"
[ "$status" != 0 ] || fail "a hang-up ended install-deps as a success"
[ -e "$work/installed" ] || fail "the stand-in apt did not finish the install"
[ ! -e "$policy" ] || fail "the policy was left behind after a hang-up apt outlasted"
[ ! -e "$work/enabled" ] || fail "nginx is enabled at boot after a hang-up apt outlasted: $(cat "$work/out")"
echo "PASS: a hang-up that apt outlasts leaves nginx installed with its service disabled"

# A run ended harder (killed) after apt installed: the next run disables the service. apt holds on
# after installing, so the kill always lands before the run itself could turn the service off.
forget_install
echo installed-then-block > "$work/apt"
start_in_terminal
kill -KILL -- "-$runner"
wait "$runner" 2>/dev/null || true
runner=""
rm -f "$policy"  # what a killed run cannot remove; the first case shows every other end removes it
[ -e "$work/enabled" ] || fail "the stand-in apt did not leave nginx enabled at boot"
echo ok > "$work/apt"
out=$(run_install 2>&1) || fail "the next run failed: $out"
[ ! -e "$work/enabled" ] || fail "the next run left nginx enabled at boot: $out"
grep -q "nginx's own service is disabled again" <<<"$out" || fail "the next run did not say it disabled nginx: $out"
echo "PASS: a run killed after apt installed nginx leaves its service for the next run to disable"

# nginx that this script did not install stays as the person set it.
forget_install
touch "$work/installed" "$work/enabled"
out=$(run_install 2>&1) || fail "the run failed: $out"
[ -e "$work/enabled" ] || fail "the person's own nginx was disabled: $out"
echo "PASS: an nginx installed by the person keeps its service"

# A failed install: the policy goes, apt's lines are shown with its error.
forget_install
echo fail > "$work/apt"
status=0
out=$(run_install 2>&1) || status=$?
[ "$status" = 100 ] || fail "a failed install ended with $status: $out"
[ ! -e "$policy" ] || fail "the policy was left behind after a failed install"
grep -q "Sub-process /usr/bin/dpkg returned an error" <<<"$out" || fail "apt's error was not shown: $out"
grep -q "Unpacking nginx part 300" <<<"$out" || fail "apt's last lines were not shown on failure: $out"
echo "PASS: a failed install removes the policy and shows apt's last lines"

# A working install keeps apt's lines to itself, and says the service stays off.
forget_install
echo ok > "$work/apt"
out=$(run_install 2>&1) || fail "the install failed: $out"
[ ! -e "$policy" ] || fail "the policy was left behind after the install"
! grep -q "Unpacking" <<<"$out" || fail "apt's lines were shown: $out"
grep -q "nginx's own service is disabled again" <<<"$out" || fail "nothing said the service was disabled: $out"
[ ! -e "$work/enabled" ] || fail "nginx is enabled at boot after the install"
echo "PASS: a working install is quiet, disables nginx's service and says so"
