#!/usr/bin/env bash
# Every test claims its slots of CTest's "cores" resource or is labelled `waits`: one that did
# neither would run beside everything else when scripts/test declares the cores, however much it
# works (cmake/VornTestProcessors.cmake). Usage: core_claims_test.sh <build folder>
set -euo pipefail
cd "$1"
ctest --show-only=json-v1 | python3 -c '
import json, sys
unclaimed = []
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if "RESOURCE_GROUPS" not in props and "waits" not in props.get("LABELS", []):
        unclaimed.append(test["name"])
for name in unclaimed:
    print(f"{name}: claims no cores and is not labelled waits")
sys.exit(1 if unclaimed else 0)
'
