#!/usr/bin/env bash
# The debugger's cost: the 60 s run without a debugger against the same run with ten
# breakpoints and one watchpoint set (none of them hit). Without a debugger the figure is the
# wall time panelsim reports; with one, the time from the client's last "continue" to the end
# of the process (start-up, the client's own start and the halts left out). Best of three.
# Usage: bench/gdb_bench.sh PANELSIM ELF
set -euo pipefail
panelsim=$1
elf=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plain_once() {
    "$panelsim" "$elf" --seconds 60 | sed -n 's/.*virtual time .*(\([0-9.]*\) s wall).*/\1/p'
}

debugged_once() {
    "$panelsim" "$elf" --seconds 60 --gdb 127.0.0.1:0 >"$work/out" &
    local pid=$!
    for _ in $(seq 200); do
        grep -q '^gdb: listening' "$work/out" && break
        sleep 0.05
    done
    local port
    port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")
    local args=(-ex "target remote 127.0.0.1:$port" -ex "break default_output" -ex continue
                -ex delete)
    # Code that no longer runs once start-up has rebound the slots, and the parking handlers.
    for f in NmiSR FaultISR IntDefaultHandler RAM_WidgetAdd RAM_WidgetRemove RAM_WidgetMutexGet \
        RAM_WidgetMutexPut RAM_WidgetPointerMessage RAM_WidgetMessageQueueClear FreeWidget1; do
        args+=(-ex "break $f")
    done
    args+=(-ex "watch g_sDisplayDriverROM" -ex "shell date +%s.%N >$work/resumed" -ex continue)
    timeout 300 gdb-multiarch -batch -nx -ex "file $elf" "${args[@]}" >"$work/gdb" 2>&1 &
    local client=$!
    wait "$pid"
    local ended
    ended=$(date +%s.%N)
    wait "$client" || true
    if grep -q -E '^(Breakpoint|Hardware watchpoint) [0-9]+, ' <(sed 1,/default_output/d "$work/gdb"); then
        echo "a breakpoint or the watchpoint was hit" >&2
        exit 1
    fi
    awk -v a="$(cat "$work/resumed")" -v b="$ended" 'BEGIN { printf "%.3f\n", b - a }'
}

best() { sort -n | head -1; }
plain=$(for _ in 1 2 3; do plain_once; done | best)
debugged=$(for _ in 1 2 3; do debugged_once; done | best)
awk -v a="$plain" -v b="$debugged" 'BEGIN {
    printf "60 s run: %.3f s wall without a debugger, %.3f s with 10 breakpoints and 1 watchpoint set, none hit (%.2fx; goal at most 2x)\n", a, b, b / a }'
