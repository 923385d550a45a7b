#!/usr/bin/env bash
# Every JSON text the system reads goes through the readers of src/core/json.cpp, which refuse
# what follows a value (the library's own reader stops at a NUL byte): no other file calls the
# library's reader.
set -euo pipefail
cd "$(dirname "$0")/../.."
if grep -rnE '\b(Json|json|ordered_json|basic_json)::(parse|accept|sax_parse)\b|>> *[A-Za-z_]*json\b' src \
  --include='*.cpp' --include='*.hpp' | grep -v '^src/core/json\.cpp:'; then
  echo "FAIL: read JSON with parse_json_strict or parse_json_lenient (core/json.hpp, core/json_depth.hpp)"
  exit 1
fi
echo "every JSON reader of src/ goes through core/json.cpp"
