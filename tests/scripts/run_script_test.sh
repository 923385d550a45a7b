#!/usr/bin/env bash
# scripts/run on a fresh copy of the scripts with every outside program replaced by a recorder: the
# first run installs only what running needs (no agent programs), saying so and keeping npm's
# notices out, configures an optimised build and starts the program; a second run with nothing
# changed neither checks packages nor runs CMake at all; after an edit it builds again. Builds show
# ninja's step count as they go, and a slow first build is never silent for long.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
stubs="$work/stubs"
log="$work/calls.log"
mkdir -p "$tree/scripts" "$tree/config" "$tree/src" "$tree/ui" "$tree/tests/agents" "$stubs"
cp "$source_dir/scripts/run" "$source_dir/scripts/install-deps" "$tree/scripts/"
cp "$source_dir/config/tech.molvari.vorn.policy" "$tree/config/"
echo '{}' > "$tree/ui/package-lock.json"
echo '{}' > "$tree/ui/package.json"
echo '{}' > "$tree/tests/agents/package-lock.json"
echo '{}' > "$tree/tests/agents/package.json"

recorder() {  # <name> [body]: a program that logs its call, then runs the body
  printf '#!/usr/bin/env bash\necho "%s $PWD $*" >> "%s"\n%s\n' "$1" "$log" "${2:-}" > "$stubs/$1"
  chmod +x "$stubs/$1"
}
recorder node 'echo 20.19.0'
recorder dpkg-query "echo 'install ok installed'"
recorder apt-get
recorder sudo
recorder install
recorder npm 'echo "npm notices: ${npm_config_update_notifier:-on}" >> "'"$log"'"; mkdir -p node_modules'
recorder ninja 'echo "ninja: no work to do."'
# Configuring writes the build file; building puts in place a program that says it started.
cat > "$work/program" <<'PROGRAM'
#!/bin/sh
echo "started $*"
PROGRAM
chmod +x "$work/program"
recorder cmake 'case "$1" in
  -S) mkdir -p "$4"; touch "$4/build.ninja"; echo "$*" > "$4/configured-with" ;;
  --build) printf "[1/3] Building CXX object a.o\n[2/3] Building CXX object b.o\n[3/3] Linking CXX executable vorn-desktop\n"
    cp "'"$work/program"'" "$2/vorn-desktop" ;;
esac'

fail() { echo "FAIL: $1"; echo "--- calls:"; cat "$log"; exit 1; }

first=$(cd "$tree" && PATH="$stubs:$PATH" scripts/run --example)
[ "$(echo "$first" | tail -n1)" = "started --example" ] || fail "the program was not started: $first"
grep -q "^npm $tree/ui ci" "$log" || fail "the interface's packages were not installed"
grep -q "installing the interface's packages" <<<"$first" || fail "the install was not announced: $first"
! grep -q "^npm notices: on" "$log" || fail "npm may print its update notices"
! grep -q "^npm $tree/tests/agents" "$log" || fail "running installed the agent programs"
grep -q -- "-DCMAKE_BUILD_TYPE=RelWithDebInfo" "$tree/build-release/configured-with" || fail "not an optimised build"
grep -q "^dpkg-query" "$log" || fail "the packages were never checked"
grep -q "the first build takes several minutes" <<<"$first" || fail "the first build was not announced: $first"
grep -q "building: step 1 of 3" <<<"$first" || fail "the build's progress was not shown: $first"
grep -q "^\[3/3\] Linking" "$tree/build-release/build.log" || fail "the build's output was not kept in its log"

: > "$log"
second=$(cd "$tree" && PATH="$stubs:$PATH" scripts/run)
[ "$(echo "$second" | tail -n1)" = "started " ] || fail "the second run did not start the program: $second"
! grep -q "^dpkg-query\|^apt-get" "$log" || fail "the second run checked the packages again"
! grep -q "^cmake" "$log" || fail "the second run ran CMake"
! grep -q "building" <<<"$second" || fail "the second run said it was building: $second"
! grep -q "^npm" "$log" || fail "the second run installed packages again"

# An edit is built, without configuring again.
: > "$log"
echo "int edited;" > "$tree/src/edited.cpp"
third=$(cd "$tree" && PATH="$stubs:$PATH" scripts/run)
[ "$(echo "$third" | tail -n1)" = "started " ] || fail "the run after an edit did not start the program: $third"
grep -q "^cmake .* --build " "$log" || fail "the edit was not built"
! grep -q "several minutes" <<<"$third" || fail "an incremental build was announced as the first: $third"
grep -q "building what changed" <<<"$third" || fail "the incremental build was not announced: $third"
! grep -q "^cmake .* -S " "$log" || fail "the run after an edit configured again"

# A slow first build: CMake configures for 7 s without a word, then one step of the build takes
# 12 s. A line comes at least every 10 s all the same, and says what is going on.
rm -rf "$tree/build-release"
recorder cmake 'case "$1" in
  -S) sleep 7; mkdir -p "$4"; touch "$4/build.ninja" ;;
  --build) echo "[1/3] Building CXX object a.o"; sleep 12
    printf "[2/3] Building CXX object b.o\n[3/3] Linking CXX executable vorn-desktop\n"
    cp "'"$work/program"'" "$2/vorn-desktop" ;;
esac'
stamped="$work/stamped"
(cd "$tree" && PATH="$stubs:$PATH" scripts/run) | while IFS= read -r line; do
  echo "${EPOCHREALTIME/[.,]/} $line"
done > "$stamped"
[ "$(tail -n1 "$stamped" | cut -d' ' -f2-)" = "started " ] || fail "the slow build did not end in the program: $(cat "$stamped")"
grep -q "configuring" "$stamped" || fail "configuring was not announced: $(cat "$stamped")"
grep -q "configuring: still at it" "$stamped" || fail "configuring went quiet: $(cat "$stamped")"
[ "$(grep -c "building: step 1 of 3" "$stamped")" -ge 2 ] || fail "the standing step count was not repeated: $(cat "$stamped")"
longest=$(awk 'NR > 1 { gap = $1 - last; if (gap > most) most = gap } { last = $1 } END { print int(most / 1000000) }' "$stamped")
((longest <= 10)) || fail "the slow build was silent for $longest s: $(cat "$stamped")"

# Ctrl+C in the middle of a build, sent to the whole group as a terminal does: it says it stopped
# and that the next run goes on, not that the build failed, and shows none of the compiler's lines.
echo "int edited_again;" > "$tree/src/edited.cpp"
recorder cmake 'case "$1" in
  --build) echo "[1/3] Building CXX object a.o"; for i in $(seq 50); do echo "a.cpp:$i: warning: unused variable"; done
    touch "'"$work/building"'"; exec sleep 600 ;;
esac'
# With job control on, the run is a group of its own that keeps Ctrl+C, as in a terminal.
set -m
(cd "$tree" && PATH="$stubs:$PATH" exec scripts/run) > "$work/stopped" 2>&1 &
runner=$!
set +m
while [ ! -e "$work/building" ]; do
  kill -0 "$runner" 2>/dev/null || fail "the run ended before the build: $(cat "$work/stopped")"
  sleep 0.05
done
kill -INT -- "-$runner"
# Only a hang guard: a run that outlives Ctrl+C by two minutes is ended, and fails below.
for _ in $(seq 2400); do kill -0 "$runner" 2>/dev/null || break; sleep 0.05; done
kill -KILL -- "-$runner" 2>/dev/null || true
status=0
wait "$runner" || status=$?
stopped=$(cat "$work/stopped")
[ "$status" = 130 ] || fail "Ctrl+C ended the run with $status: $stopped"
grep -q "stopped; the next run goes on where this one stopped" <<<"$stopped" || fail "the stop was not said: $stopped"
! grep -q "the build failed" <<<"$stopped" || fail "a stop was called a failure: $stopped"
! grep -q "warning" <<<"$stopped" || fail "the compiler's lines were shown: $stopped"
[ -f "$tree/build-release/.building" ] || fail "the stopped build counts as whole"

echo "PASS: scripts/run installs what running needs, builds optimised, starts at once the second time, builds edits, speaks during a slow first build, and a Ctrl+C in its build says it stopped"
