#!/usr/bin/env bash
# scripts/check-layers passes on the tree and fails on what it exists to catch: an include that
# names a higher folder, and a folder with no place in the order.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $1"; echo "--- output:"; cat "$work/out"; exit 1; }

"$source_dir/scripts/check-layers" >"$work/out" 2>&1 || fail "the tree breaks the layer order"

# A small tree beside a copy of the script: its name | a file and the include it holds | a line the output must hold
cases=(
  "down|src/workspace/a.cpp:core/b.hpp|every include of src/ goes down"
  "up|src/core/a.cpp:workspace/b.hpp|upward include: src/core/a.cpp:1:#include \"workspace/b.hpp\""
  "unplaced|src/extras/a.cpp:core/b.hpp|src/extras/ has no place in the layer list"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name placed line <<<"$entry"
  tree="$work/$name"
  mkdir -p "$tree/scripts" "$tree/src/core" "$tree/src/workspace"
  cp "$source_dir/scripts/check-layers" "$tree/scripts/"
  file=${placed%%:*}
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include "%s"\n' "${placed#*:}" >"$tree/$file"
  status=0
  "$tree/scripts/check-layers" >"$work/out" 2>&1 || status=$?
  if [ "$name" = down ]; then expected=0; else expected=1; fi
  [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected"
  grep -qF -- "$line" "$work/out" || fail "$name: no line \"$line\""
done
echo "check-layers: every case passed"
