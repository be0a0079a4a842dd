#!/usr/bin/env bash
# Prints the project's figures for an image: its size and stack bound, drawing call counts, the
# tick's cost, panelsim's instruction counts and speed, and a soak of one simulated day. Built
# without sanitizers so that speed figures mean something. PANEL_SOAK_SECONDS shortens the soak,
# PANEL_TOOL_SECONDS the runs that price the tools.
#   scripts/bench.sh [IMAGE]    IMAGE: panel_app (the default) or an application of examples/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/image_arg.sh"
cd "$top"
# Progress (packages, then the build's own lines) goes to standard error, the figures to
# standard output.
echo "bench.sh: packages and build (build/arm, build/bench)" >&2
"$top/scripts/setup.sh" >&2
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --preset bench >/dev/null
cmake --build --preset bench >&2 # builds the arm preset first
require_image

echo "== image size (flash, RAM) and stack bound of $image"
cat "build/arm/$image.size.txt"
/usr/bin/python3 tools/size_report/size_report.py build/arm "$image"
/usr/bin/python3 tools/stack_bound/stack_bound.py "$elf" "build/arm/$image.stack"
cmake --build --preset bench --target graphics_size 2>/dev/null | grep -v '^\[' || true
echo "== drawing call counts"
build/bench/bench/graphics_bench
build/bench/bench/text_call_counts
echo "== tick path (from the disassembly)"
cmake -DOBJDUMP=arm-none-eabi-objdump -DELF="$elf" -P bench/tick_cost.cmake
echo "== board (engine costs, on the board tests' tiny image)"
build/bench/bench/board_bench
echo "== panelsim (guest instructions: reset, first paint, ticks, one scan)"
build/bench/sim/app/panelsim "$elf" --bench
echo "== the debug console's DebugLog (in push_button): flash bytes and instructions per call"
arm-none-eabi-nm -S -C -t d build/arm/push_button.elf | # sizes in decimal: any awk sums them
    awk '/DebugLog|tracePort|ToPort|number</ { sum += $2 }
         END { print "DebugLog and its helpers: " sum " bytes of flash" }'
build/bench/sim/app/panelsim build/arm/push_button.elf --seconds 2 --touch 1:170,115 \
    --touch 1.5:170,115 --profile - | grep -E " (function|DebugLog)$" || true
echo "== panelsim from Python"
PYTHONDONTWRITEBYTECODE=1 build/bench/sim/python/panel-python bench/python_run.py \
    "$elf" build/bench/sim/app/panelsim

# Soak: a simulated day with the built-in module, and an hour at the shortest tick. Peak RSS
# from GNU time; RSS sampled once a wall second meanwhile (goal: flat after the first minute,
# at most 32 MB; the day in at most 8 s wall, 10,800 times real time).
soak() {
    local label=$1 seconds=$2
    shift 2
    local log
    log=$(mktemp)
    /usr/bin/time -v build/bench/sim/app/panelsim "$elf" --seconds "$seconds" "$@" \
        >/dev/null 2>"$log" &
    local pid=$!
    local samples=""
    sleep 1
    while kill -0 "$pid" 2>/dev/null; do
        local child rss
        child=$(pgrep -P "$pid" | head -1 || true)
        rss=$(awk '/VmRSS/ {print $2}' "/proc/${child:-0}/status" 2>/dev/null || true)
        [ -n "$rss" ] && samples="$samples $((rss / 1024))"
        sleep 1
    done
    wait "$pid" || true
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    local secs
    secs=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    echo "soak: $label: $seconds s virtual in $secs s wall ($(awk -v v="$seconds" -v w="$secs" \
        'BEGIN { printf "%.0f", (w > 0 ? v / w : 0) }')x real time), peak RSS $((peak / 1024)) MB"
    echo "soak: $label: RSS each wall second (MB):${samples:- none}"
    rm -f "$log"
}
echo "== soak"
soak "a day, built-in module" "${PANEL_SOAK_SECONDS:-86400}"
soak "an hour, --tick-us 100" 3600 --tick-us 100
# What the tools cost a long run: the same 6 hours with each of them, as a ratio to the run
# without (whole runs of panelsim, taken in turn, the best of two each; goals: --trace 1.5x,
# --profile 1.15x, --record 1.1x).
tools() {
    local hours=${PANEL_TOOL_SECONDS:-21600} out
    out=$(mktemp -d)
    wall() {
        local best="" t
        for _ in 1 2; do
            /usr/bin/time -f '%e' -o "$out/time" build/bench/sim/app/panelsim "$elf" \
                --seconds "$hours" "$@" >/dev/null 2>&1
            t=$(cat "$out/time")
            best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b ? a : b) }')
        done
        echo "$best"
    }
    local plain
    plain=$(wall)
    echo "tools: $hours s virtual, plain: $plain s wall"
    local name
    for name in trace profile record coverage; do
        local t
        t=$(wall "--$name" "$out/$name")
        echo "tools: --$name: $t s wall, $(awk -v t="$t" -v p="$plain" \
            'BEGIN { printf "%.2f", (p > 0 ? t / p : 0) }')x the plain run, $(du -k "$out/$name" | cut -f1) KB written"
    done
    rm -rf "$out"
}
echo "== tools on a long run"
tools
echo "== panelsim under the debugger"
bench/gdb_bench.sh build/bench/sim/app/panelsim "$elf"
bench/reverse_bench.sh build/bench/sim/app/panelsim "$elf"
echo "bench.sh: done; the optimised build is in build/bench (panelsim: build/bench/sim/app/panelsim)" >&2
