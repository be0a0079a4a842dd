#!/usr/bin/env bash
# The debugger's cost, as whole runs against the same runs without a debugger:
# - a 6-hour run with a client attached and one breakpoint set that is never reached (only
#   blocks are watched then; goal at most 1.2x);
# - a 1-hour run with ten breakpoints and one watchpoint set, none of them hit (a watchpoint
#   has every memory access go through the engine's checked path; goal at most 2x).
# Without a debugger the figure is the wall time panelsim reports; with one, the time from the
# client's last "continue" to the end of the process (start-up, the client's own start and the
# halts left out). Best of three.
# Usage: bench/gdb_bench.sh PANELSIM ELF
set -euo pipefail
panelsim=$1
elf=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plain_once() {
    "$panelsim" "$elf" --seconds "$1" | sed -n 's/.*virtual time .*(\([0-9.]*\) s wall).*/\1/p'
}

# debugged_once SECONDS GDB-COMMANDS...: the commands run once start-up has reached the first
# output scan; none of what they set may be hit.
debugged_once() {
    local seconds=$1
    shift
    "$panelsim" "$elf" --seconds "$seconds" --gdb 127.0.0.1:0 >"$work/out" &
    local pid=$!
    for _ in $(seq 200); do
        grep -q '^gdb: listening' "$work/out" && break
        sleep 0.05
    done
    local port
    port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")
    local args=(-ex "target remote 127.0.0.1:$port" -ex "break default_output" -ex continue
                -ex delete)
    for c in "$@"; do
        args+=(-ex "$c")
    done
    args+=(-ex "shell date +%s.%N >$work/resumed" -ex continue)
    timeout 600 gdb-multiarch -batch -nx -ex "file $elf" "${args[@]}" >"$work/gdb" 2>&1 &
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

# Code that no longer runs once start-up has rebound the slots, and the parking handlers.
never=()
for f in NmiSR FaultISR IntDefaultHandler RAM_WidgetAdd RAM_WidgetRemove RAM_WidgetMutexGet \
    RAM_WidgetMutexPut RAM_WidgetPointerMessage RAM_WidgetMessageQueueClear FreeWidget1; do
    never+=("break $f")
done

plain=$(for _ in 1 2 3; do plain_once 21600; done | best)
debugged=$(for _ in 1 2 3; do debugged_once 21600 "break FaultISR"; done | best)
awk -v a="$plain" -v b="$debugged" 'BEGIN {
    printf "6 h run: %.3f s wall without a debugger, %.3f s attached with a breakpoint never reached (%.2fx; goal at most 1.2x)\n", a, b, b / a }'

plain=$(for _ in 1 2 3; do plain_once 3600; done | best)
debugged=$(for _ in 1 2 3; do debugged_once 3600 "${never[@]}" "watch g_sDisplayDriverROM"; done | best)
awk -v a="$plain" -v b="$debugged" 'BEGIN {
    printf "1 h run: %.3f s wall without a debugger, %.3f s with 10 breakpoints and 1 watchpoint set, none hit (%.2fx; goal at most 2x)\n", a, b, b / a }'
