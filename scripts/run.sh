#!/usr/bin/env bash
# The main job: build the image and show what it is made of.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" >/dev/null
cd "$top/build/arm"
cat panel_app.size.txt
echo "memory map:"
arm-none-eabi-nm panel_app.elf | awk '$3 ~ /^(_text|_etext|_data|_edata|_bss|_ebss|_end|pulStack|g_pfnVectors)$/ {print "  " $1 "  " $3}' | sort
