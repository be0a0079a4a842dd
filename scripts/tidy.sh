#!/usr/bin/env bash
# Runs the checks of .clang-tidy on every source of the host build (about 1.5 minutes on four
# cores; the suite runs them on the image's own sources only). Build the host preset first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${PANEL_JOBS:-$(nproc)}
db=build/host/compile_commands.json
[ -f "$db" ] || { echo "tidy: $db missing; build the host preset first" >&2; exit 2; }
# Compiler warnings are the compiler's job (-Werror there): here they stay warnings and are
# filtered out by the checks list.
/usr/bin/python3 -c '
import json, os, sys
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith("build/") and path not in seen:
        seen.add(path)
        print(path)
' "$db" | xargs -P "$jobs" -n 8 clang-tidy -p build/host --quiet --extra-arg=-Wno-error
