#!/usr/bin/env bash
# The debugger's cost: the 60 s run without a debugger against the same run with ten
# breakpoints and one watchpoint set (none of them hit), from the wall times panelsim prints.
# Usage: bench/gdb_bench.sh PANELSIM ELF
set -euo pipefail
panelsim=$1
elf=$2
wall() { sed -n 's/.*virtual time .*(\([0-9.]*\) s wall).*/\1/p'; }

plain=$("$panelsim" "$elf" --seconds 60 | wall)

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$panelsim" "$elf" --seconds 60 --gdb 127.0.0.1:0 >"$out" &
pid=$!
for _ in $(seq 100); do
    grep -q '^gdb: listening' "$out" && break
    sleep 0.05
done
port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
args=(-ex "target remote 127.0.0.1:$port" -ex "break default_output" -ex continue -ex delete)
# Code that no longer runs once start-up has rebound the slots, and the parking handlers.
for f in NmiSR FaultISR IntDefaultHandler RAM_WidgetAdd RAM_WidgetRemove RAM_WidgetMutexGet \
    RAM_WidgetMutexPut RAM_WidgetPointerMessage RAM_WidgetMessageQueueClear FreeWidget1; do
    args+=(-ex "break $f")
done
args+=(-ex "watch g_sDisplayDriverROM" -ex continue)
hits=$(timeout 300 gdb-multiarch -batch -nx -ex "file $elf" "${args[@]}" 2>&1 |
    grep -c -E '^(Breakpoint|Hardware watchpoint) [0-9]+, ' || true)
wait "$pid"
debugged=$(wall <"$out")
awk -v a="$plain" -v b="$debugged" -v h="$hits" 'BEGIN {
    printf "60 s run: %.3f s wall without a debugger, %.3f s with 10 breakpoints and 1 watchpoint (%.2fx; goal at most 2x; %d stops, the first at the set-up breakpoint)\n", a, b, b / a, h }'
