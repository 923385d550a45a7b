#!/usr/bin/env bash
# scripts/check-raced-waits passes on the tree and catches waits raced outside core/race.hpp, in
# every spelling that reaches Asio's operators or parallel groups.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; echo "--- output:"; cat "$work/out"; exit 1; }

(cd "$source_dir" && scripts/check-raced-waits) >"$work/out" 2>&1 || fail "the tree races waits outside core/race.hpp"

# name @ file @ its text @ 1 when it must be caught
cases=(
  'operators namespace@src/link/a.cpp@using namespace asio::experimental::awaitable_operators;@1'
  'operators header@tests/b.cpp@#include <boost/asio/experimental/awaitable_operators.hpp>@1'
  'operator named@src/c.cpp@co_await asio::experimental::awaitable_operators::operator||(a(), b());@1'
  'parallel group@bench/d.cpp@auto r = co_await make_parallel_group(x, y).async_wait(wait_for_one(), deferred);@1'
  'parallel group header@src/e.hpp@#include <boost/asio/experimental/parallel_group.hpp>@1'
  'the helper itself@src/core/race.hpp@using namespace boost::asio::experimental::awaitable_operators;@0'
  'first_of@src/f.cpp@co_await first_of(a(), b());@0'
  'a plain or@src/g.cpp@if (a || b) return;@0'
)
for entry in "${cases[@]}"; do
  IFS='@' read -r name file text caught <<<"$entry"
  rm -rf "$work/tree" && mkdir -p "$work/tree/$(dirname "$file")"
  printf '%s\n' "$text" >"$work/tree/$file"
  status=0
  (cd "$work/tree" && "$source_dir/scripts/check-raced-waits" src tests bench 2>/dev/null) >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$caught" ] || fail "$name: status $status, expected $caught"
done
echo "ok"
