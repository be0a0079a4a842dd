#!/usr/bin/env bash
# Runs the live view's browser tests: installs playwright-core when missing, starts
# panelsim with --http on a free loopback port, drives the page in headless chromium, and
# stops panelsim again.
#
#   tests/browser/run.sh PANELSIM ELF [GOLDEN_PNG] [SCREENSHOT_PNG]
# PANEL_CONSOLE_ELF: an image whose console output the page must show as text (a third
# panelsim runs it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
panelsim=${1:?usage: run.sh PANELSIM ELF [GOLDEN_PNG] [SCREENSHOT_PNG]}
elf=${2:?usage: run.sh PANELSIM ELF [GOLDEN_PNG] [SCREENSHOT_PNG]}
golden=${3:-$here/../golden/frame1.png}
screenshot=${4:-}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

command -v node >/dev/null || { echo "run.sh: node is missing (scripts/setup.sh installs it)"; exit 1; }
# Debian ships npm apart from nodejs; other node builds bring their own and refuse Debian's.
if ! command -v npm >/dev/null; then
    as_root apt-get install -y --no-install-recommends npm
fi
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "run.sh: chromium is missing (scripts/setup.sh installs it)"; exit 1; }

if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
    # Only the driver library; it never downloads a browser of its own.
    if [ -f "$here/package-lock.json" ]; then
        (cd "$here" && timeout 300 npm ci --no-audit --no-fund)
    else
        (cd "$here" && timeout 300 npm install --no-audit --no-fund)
    fi
fi

work=$(mktemp -d)
pid=""
ended_pid=""
console_pid=""
stop() {
    local p=$1
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
        kill -TERM "$p" 2>/dev/null || true
        # Bounded: a panelsim that ignores SIGTERM is killed.
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    fi
}
cleanup() {
    stop "$pid"
    stop "$ended_pid"
    stop "$console_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# The address a panelsim printed (its first line), waited for; empty if it never came.
live_url() {
    local out=$1 p=$2 url=""
    for _ in $(seq 300); do
        url=$(sed -n 's/^live view at \(http:[^ ]*\).*/\1/p' "$out")
        [ -n "$url" ] && break
        kill -0 "$p" 2>/dev/null || break
        sleep 0.1
    done
    echo "$url"
}

# Port 0: the system picks a free port and panelsim prints the address it got.
"$panelsim" "$elf" --http 127.0.0.1:0 --trace "$work/trace.jsonl" --com2 ai,address=2 \
    --com3 dio,address=3,outputs=0x05 \
    --com4 mbslave,address=4,holding:2=7 \
    >"$work/panelsim.out" 2>"$work/panelsim.err" &
pid=$!
url=$(live_url "$work/panelsim.out" "$pid")
if [ -z "$url" ]; then
    echo "run.sh: panelsim did not start its live view"
    cat "$work/panelsim.out" "$work/panelsim.err"
    exit 1
fi
echo "run.sh: live view at $url"
# A second one whose run ends by itself while the test watches it (the test pauses it until
# its page is there).
"$panelsim" "$elf" --http 127.0.0.1:0 --seconds 10 >"$work/ended.out" 2>"$work/ended.err" &
ended_pid=$!
ended_url=$(live_url "$work/ended.out" "$ended_pid")

console_url=""
if [ -n "${PANEL_CONSOLE_ELF:-}" ]; then
    "$panelsim" "$PANEL_CONSOLE_ELF" --http 127.0.0.1:0 >"$work/console.out" 2>"$work/console.err" &
    console_pid=$!
    console_url=$(live_url "$work/console.out" "$console_pid")
fi

status=0
if [ -n "${PANEL_CONSOLE_ELF:-}" ] && [ -z "$console_url" ]; then
    echo "run.sh: the console image's panelsim did not start its live view"
    cat "$work/console.out" "$work/console.err"
    status=1
fi
if [ -z "$ended_url" ]; then
    echo "run.sh: the --seconds panelsim did not start its live view"
    cat "$work/ended.out" "$work/ended.err"
    status=1
fi
# Only a run without --seconds is ended by Ctrl-C, and only its first line says so.
if ! grep -q '(Ctrl-C ends the run)' "$work/panelsim.out" || grep -q 'Ctrl-C' "$work/ended.out"; then
    echo "run.sh: the start-up lines are wrong:"
    cat "$work/panelsim.out" "$work/ended.out"
    status=1
fi

timeout 180 node "$here/live_view_test.mjs" --url "$url" --trace "$work/trace.jsonl" \
    --chromium "$browser" --profile "$work/profile" --golden "$golden" \
    ${ended_url:+--ended-url "$ended_url"} ${console_url:+--console-url "$console_url"} \
    ${screenshot:+--screenshot "$screenshot"} || status=$?

if [ "$status" -ne 0 ] && [ -n "$ended_pid" ]; then
    # What the run that ends by itself said, for a failure of its checks.
    echo "run.sh: the run with --seconds printed:"
    tail -n 20 "$work/ended.out" "$work/ended.err"
fi
if ! kill -0 "$pid" 2>/dev/null; then
    echo "run.sh: panelsim ended during the test"
    cat "$work/panelsim.err"
    status=1
fi
exit $status
