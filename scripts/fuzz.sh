#!/usr/bin/env bash
# Runs one libFuzzer target for a while: scripts/fuzz.sh NAME SECONDS (NAME as in fuzz/, e.g.
# elf_loader). New inputs are kept in build/fuzz/fuzz/corpus/NAME, the committed seeds in
# fuzz/corpus/NAME are only read; a finding is written to build/fuzz/fuzz/findings/NAME/.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 NAME SECONDS" >&2
    exit 2
fi
name=$1
seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${PANEL_JOBS:-4}" >/dev/null
work=build/fuzz/fuzz/corpus/$name
findings=build/fuzz/fuzz/findings/$name
mkdir -p "$work" "$findings"
exec "build/fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$name"
