#!/usr/bin/env bash
# Coverage of an image over the project's scenario set: a run with the built-in module
# reading values, one with a module that stays silent, and one with touches. Each run writes
# an lcov tracefile; lcov merges them and genhtml renders build/coverage/index.html.
#   scripts/coverage.sh [IMAGE]    IMAGE: panel_app (the default) or an application of examples/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/image_arg.sh"
echo "coverage.sh: packages and build (build/arm, build/host)" >&2
"$top/scripts/build.sh" >&2
require_image
out="$top/build/coverage"
rm -rf "$out"
mkdir -p "$out/runs"
panelsim="$top/build/host/sim/app/panelsim"

run() {
    local name=$1
    shift
    echo "coverage.sh: run '$name': $*" >&2
    "$panelsim" "$elf" --seconds 5 --coverage "$out/runs/$name.info" "$@" | grep '^coverage:' \
        | sed "s/^/  $name: /"
}
run normal --ai 0=1.5 --ai 1=-2.7 --ai 2=1000.9 --ai 3=0.99
run silent-module --fault silence
run touches --touch 1.2:52,71,80 --touch 2.5:160,120,200 --touch 3.5:300,220

merge=()
for f in "$out"/runs/*.info; do
    merge+=(-a "$f")
done
lcov --quiet --rc lcov_branch_coverage=1 "${merge[@]}" -o "$out/all.info"
genhtml --quiet --branch-coverage --demangle-cpp --title "panel image $image" \
    --prefix "$top" -o "$out" "$out/all.info" >/dev/null
lcov --rc lcov_branch_coverage=1 --summary "$out/all.info" 2>&1 | sed -n '/lines\|functions\|branches/p'
echo "coverage.sh: the report is $out/index.html (tracefiles in $out/runs, merged $out/all.info)" >&2
