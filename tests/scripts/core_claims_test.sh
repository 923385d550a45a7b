#!/usr/bin/env bash
# Every test claims its slots of CTest's "cores" resource, or is labelled `waits` and claims a
# place for waiting: one that claimed nothing would run beside everything else when scripts/test
# declares the resources, however much it works (cmake/VornTestProcessors.cmake).
# Usage: core_claims_test.sh <build folder>
set -euo pipefail
cd "$1"
ctest --show-only=json-v1 | python3 -c '
import json, sys
unclaimed = []
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    claims = {need[".type"] for group in props.get("RESOURCE_GROUPS", []) for need in group["requirements"]}
    waits = "waits" in props.get("LABELS", [])
    if claims != ({"waits"} if waits else {"cores"}):
        unclaimed.append((test["name"], waits, sorted(claims)))
for name, waits, claims in unclaimed:
    label = "labelled waits" if waits else "not labelled waits"
    print(f"{name}: {label}, claims {claims or None}")
sys.exit(1 if unclaimed else 0)
'
