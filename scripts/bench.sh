#!/usr/bin/env bash
# Prints the project's figures: image sizes and stack bound, drawing call counts, the tick's
# cost, panelsim's instruction counts and speed, and a soak of one simulated day. Built without
# sanitizers so that speed figures mean something. PANEL_SOAK_SECONDS shortens the soak.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# Progress (packages, then the build's own lines) goes to standard error, the figures to
# standard output.
echo "bench.sh: packages and build (build/arm, build/bench)" >&2
"$top/scripts/setup.sh" >&2
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --preset bench >/dev/null
cmake --build --preset bench >&2 # builds the arm preset first

echo "== image size (flash, RAM) and stack bound"
cat build/arm/panel_app.size.txt
/usr/bin/python3 tools/size_report/size_report.py build/arm docs/size-budget.txt
/usr/bin/python3 tools/stack_bound/stack_bound.py build/arm/panel_app.elf build/arm
cmake --build --preset bench --target graphics_size 2>/dev/null | grep -v '^\[' || true
echo "== drawing call counts"
build/bench/bench/graphics_bench
build/bench/bench/text_call_counts
echo "== tick path (from the disassembly)"
cmake -DOBJDUMP=arm-none-eabi-objdump -DELF=build/arm/panel_app.elf -P bench/tick_cost.cmake
echo "== panelsim (guest instructions: reset, first paint, ticks, one scan)"
build/bench/sim/app/panelsim build/arm/panel_app.elf --bench

soak=${PANEL_SOAK_SECONDS:-86400}
echo "== soak: $soak simulated seconds with the built-in module"
start=$(date +%s.%N)
build/bench/sim/app/panelsim build/arm/panel_app.elf --seconds "$soak" >/dev/null &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    sleep 0.2
done
wait "$pid"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v v="$soak" -v p="$peak" 'BEGIN {
    w = e - s; printf "soak: wall %.1f s, %.0f x real time, peak RSS %.1f MB\n", w, v / w, p / 1024 }'
echo "bench.sh: done; the optimised build is in build/bench (panelsim: build/bench/sim/app/panelsim)" >&2
