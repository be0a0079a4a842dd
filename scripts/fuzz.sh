#!/usr/bin/env bash
# Runs one libFuzzer target for SECONDS: first over its seed corpus (fuzz/corpus/TARGET), then
# on new inputs. Builds the fuzz targets with clang in build/fuzz first.
#   scripts/fuzz.sh TARGET SECONDS             long runs; new inputs kept in build/fuzz/corpus
#   scripts/fuzz.sh --binary PATH TARGET SECONDS   a built target (the test suite's short run)
# Exit status 0 when nothing was found; a finding is saved as build/fuzz/artifacts/TARGET-*
# (or in the short run's temporary folder, named in the output) and gives a failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

binary=""
if [ "${1:-}" = "--binary" ]; then
    binary=$2
    shift 2
fi
if [ $# -ne 2 ]; then
    echo "usage: scripts/fuzz.sh [--binary PATH] TARGET SECONDS" >&2
    exit 2
fi
target=$1
seconds=$2
seeds="$top/fuzz/corpus/$target"
if [ ! -d "$seeds" ]; then
    echo "fuzz: no seed corpus $seeds" >&2
    exit 2
fi

if [ -z "$binary" ]; then
    build="$top/build/fuzz"
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
    fi
    cmake --build "$build" -j "${PANEL_JOBS:-4}" --target "$target"
    binary="$build/$target"
    work="$build/corpus/$target"
    artifacts="$build/artifacts"
    mkdir -p "$work" "$artifacts"
else
    # The short run leaves nothing behind unless it found something.
    work=$(mktemp -d)
    artifacts=$work/artifacts
    mkdir -p "$artifacts"
    trap 'rm -rf "$work"' EXIT
fi

# New inputs go to the first folder; the committed seeds are only read.
status=0
"$binary" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 2>&1 | tail -n 25 || status=$?
if [ "$status" -ne 0 ] || compgen -G "$artifacts/$target-*" >/dev/null; then
    echo "fuzz: $target found a problem; inputs:" >&2
    ls -l "$artifacts" >&2
    trap - EXIT
    exit 1
fi
