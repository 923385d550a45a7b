#!/usr/bin/env bash
# scripts/check-spawned-coroutines passes on the tree and catches a temporary handed by reference to
# a coroutine that co_spawn starts, while leaving alone what outlives it or is taken by value.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; echo "--- output:"; cat "$work/out"; exit 1; }

(cd "$source_dir" && scripts/check-spawned-coroutines) >"$work/out" 2>&1 || fail "the tree hands a temporary to a spawned coroutine"

declarations='asio::awaitable<void> by_ref(const std::string& who, int n);
asio::awaitable<void> by_view(std::string_view who);
asio::awaitable<void> by_value(std::string who);
asio::awaitable<void> check(const std::string& host);
struct Rules { asio::awaitable<bool> check(std::string host); };'
# name | the spawned call | 1 when it must be caught
cases=(
  'literal|by_ref("a1", 1)|1'
  'call result|by_ref(server.url(), 1)|1'
  'braced value|by_view(std::string{"x"})|1'
  'named|by_ref(assistant, 1)|0'
  'member|by_ref(st.name, 2)|0'
  'by value|by_value("a1")|0'
  'namesake by value|rules.check("shop.example")|0'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name call caught <<<"$entry"
  rm -rf "$work/tree" && mkdir -p "$work/tree/src"
  printf '%s\nvoid f() { asio::co_spawn(io, %s, asio::detached); }\n' "$declarations" "$call" >"$work/tree/src/a.cpp"
  status=0
  (cd "$work/tree" && "$source_dir/scripts/check-spawned-coroutines" src) >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$caught" ] || fail "$name: status $status, expected $caught"
done
echo "ok"
