#!/usr/bin/env bash
# The cost of going back: a run under gdb-multiarch stopped after about a minute of virtual
# time (the 600th output scan), then ten reverse-stepi and ten reverse-continue to the last
# scan before. Each figure is the wall time the client waited, per command, best of three.
# Usage: bench/reverse_bench.sh PANELSIM ELF
set -euo pipefail
panelsim=$1
elf=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

once() {
    "$panelsim" "$elf" --seconds 120 --gdb 127.0.0.1:0 >"$work/out" 2>"$work/err" &
    local pid=$!
    for _ in $(seq 200); do
        grep -q '^gdb: listening' "$work/out" && break
        sleep 0.05
    done
    local port
    port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")
    local args=(-ex "target remote 127.0.0.1:$port" -ex "break default_output" -ex "ignore 1 600"
                -ex continue -ex "monitor time" -ex "shell date +%s.%N >$work/t0")
    for _ in $(seq 10); do args+=(-ex reverse-stepi); done
    args+=(-ex "shell date +%s.%N >$work/t1")
    for _ in $(seq 10); do args+=(-ex reverse-continue); done
    args+=(-ex "shell date +%s.%N >$work/t2" -ex kill)
    timeout 300 gdb-multiarch -batch -nx -ex "file $elf" "${args[@]}" >"$work/gdb" 2>&1 || true
    wait "$pid" || true
    local at
    at=$(sed -n 's/.*virtual time \([0-9.]*\) s.*/\1/p' "$work/gdb" | head -1)
    awk -v a="$(cat "$work/t0")" -v b="$(cat "$work/t1")" -v c="$(cat "$work/t2")" -v at="$at" \
        'BEGIN { printf "%.1f %.1f %s\n", (b - a) * 100, (c - b) * 100, at }'
}

runs=$(for _ in 1 2 3; do once; done)
step=$(echo "$runs" | awk '{print $1}' | sort -n | head -1)
cont=$(echo "$runs" | awk '{print $2}' | sort -n | head -1)
at=$(echo "$runs" | awk '{print $3}' | head -1)
echo "reverse execution at ${at} s virtual: ${step} ms wall per reverse-stepi (goal under 50 ms), ${cont} ms per reverse-continue to the scan before"
