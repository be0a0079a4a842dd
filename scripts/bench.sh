#!/usr/bin/env bash
# Prints the project's figures: image sizes, drawing call counts, the tick's cost and panelsim's
# instruction counts and speed. Built without sanitizers so that speed figures mean something.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" >/dev/null
jobs=${PANEL_JOBS:-$(nproc)}
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs" >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" >/dev/null

echo "== image size"
cat build/arm/panel_app.size.txt
cmake --build --preset bench --target graphics_size 2>/dev/null | grep -v '^\[' || true
echo "== drawing call counts"
build/bench/bench/graphics_bench
build/bench/bench/text_call_counts
echo "== tick path (from the disassembly)"
cmake -DOBJDUMP=arm-none-eabi-objdump -DELF=build/arm/panel_app.elf -P bench/tick_cost.cmake
echo "== panelsim"
build/bench/sim/app/panelsim build/arm/panel_app.elf --bench
echo "== panelsim under the debugger"
bench/gdb_bench.sh build/bench/sim/app/panelsim build/arm/panel_app.elf
