#!/usr/bin/env bash
# scripts/install-deps installing nginx with its service held back by a policy file of its own: a
# hang-up while apt works (a closed terminal) still removes the policy, which would otherwise stop
# apt from starting any service on the machine for good; a failed install removes it too and shows
# apt's lines, which a working install keeps to itself.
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
# Everything is in place but nginx.
stub dpkg-query '[ "${*: -1}" = nginx ] || echo "install ok installed"'
stub locale 'echo tr_TR.utf8'
stub systemctl ':'
stub install ':'
# apt-get: "update" does nothing; "install" says where it stands, then does what $work/apt says.
stub apt-get 'case "$1" in update) exit 0 ;; esac
[ -e "'"$policy"'" ] && echo policy-in-place > "'"$work"'/apt-saw"
for i in $(seq 300); do echo "Unpacking nginx part $i ..."; done
case "$(cat "'"$work"'/apt")" in
  block) touch "'"$work"'/apt-started"; exec sleep 600 ;;
  fail) echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2; exit 100 ;;
esac'

fail() { echo "FAIL: $1"; exit 1; }
run_install() {
  (cd "$tree" && PATH="$stubs:$PATH" VORN_POLICY_RC_D="$policy" scripts/install-deps)
}

# A hang-up in the middle of the install, sent to the whole group as a closing terminal does.
echo block > "$work/apt"
setsid bash -c 'cd "$1" && PATH="$2:$PATH" VORN_POLICY_RC_D="$3" exec scripts/install-deps' _ \
  "$tree" "$stubs" "$policy" > "$work/out" 2>&1 &
runner=$!
# The stub marks its start; nothing else here takes time, so this only waits for the process start.
while [ ! -e "$work/apt-started" ]; do
  kill -0 "$runner" 2>/dev/null || fail "install-deps ended before apt ran: $(cat "$work/out")"
  sleep 0.05
done
[ "$(cat "$work/apt-saw")" = policy-in-place ] || fail "the policy was not in place during the install"
kill -HUP -- "-$runner"
status=0
wait "$runner" || status=$?
runner=""
[ "$status" != 0 ] || fail "a hang-up ended install-deps as a success"
[ ! -e "$policy" ] || fail "the policy was left behind after a hang-up"
echo "PASS: a hang-up during the install removes the policy"

# A failed install: the policy goes, apt's lines are shown with its error.
rm -f "$work/apt-saw"
echo fail > "$work/apt"
status=0
out=$(run_install 2>&1) || status=$?
[ "$status" = 100 ] || fail "a failed install ended with $status: $out"
[ ! -e "$policy" ] || fail "the policy was left behind after a failed install"
echo "$out" | grep -q "Sub-process /usr/bin/dpkg returned an error" || fail "apt's error was not shown: $out"
echo "$out" | grep -q "Unpacking nginx part 300" || fail "apt's last lines were not shown on failure: $out"
echo "PASS: a failed install removes the policy and shows apt's last lines"

# A working install keeps apt's lines to itself, and says the service stays off.
echo ok > "$work/apt"
out=$(run_install 2>&1) || fail "the install failed: $out"
[ ! -e "$policy" ] || fail "the policy was left behind after the install"
! echo "$out" | grep -q "Unpacking" || fail "apt's lines were shown: $out"
echo "$out" | grep -q "nginx's own service is disabled again" || fail "nothing said the service was disabled: $out"
echo "PASS: a working install is quiet and says nginx's service is disabled"
