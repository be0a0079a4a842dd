#!/usr/bin/env bash
# After a deliberate change of the image (what it shows, how big it is, how many instructions
# it runs), writes anew what the tests compare it with, and nothing else:
#   - the golden screens in tests/golden/ (every test labelled golden writes its own with
#     PANEL_UPDATE_GOLDEN=1: the C++ screen test, the pytest scenarios);
#   - the size report docs/size.md and the budget docs/size-budget.txt (its base becomes the
#     image's sizes, the budget follows from the base by the file's headroom rule);
#   - the figures that the output samples of README.md and docs/*.md quote.
# Then it runs every test that compares with those files (labels golden and baseline), shows
# each change for review (text as a diff; pictures as the pixels that changed, with before,
# after and diff pictures in build/rebaseline/), and fails when anything else in the tree
# changed or a test still fails: such a test checks behaviour, not a baseline, and is for
# you to look at. Nothing is committed: look at the changes, then commit them with yours.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" >/dev/null
jobs=${PANEL_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
say() { printf '\n== rebaseline: %s\n' "$*"; }

# What it may change, and the tree as it was (to show the changes and to find any other).
rebased=(tests/golden README.md docs)
before=$(mktemp -d)
trap 'rm -rf "$before"' EXIT
cp -a --parents "${rebased[@]}" "$before/"
# Every file that differs from the last commit, or is new, with its checksum.
tree_state() {
    git ls-files -z -m -o --exclude-standard | xargs -0 -r sha1sum 2>/dev/null | sort
}
tree_before=$(tree_state)

say "build (both presets)"
cmake --preset host >/dev/null
if ! cmake --build --preset host >"$before/build.log" 2>&1; then
    tail -n 40 "$before/build.log"
    exit 1
fi

failed=()
say "golden screens (tests labelled golden, with PANEL_UPDATE_GOLDEN=1)"
# One at a time, the C++ tests first: several tests may write one golden. What the C++ tests
# wrote is recorded where the pytest suites look (they refuse a different screen for the same
# pixels), so that a check of behaviour that does not hold any more fails instead of writing
# its screen over the golden.
registry="$before/goldens-written"
export PANEL_GOLDEN_REGISTRY=$registry
PANEL_UPDATE_GOLDEN=1 ctest --preset host -L '^golden$' -LE '^pytest$' -j 1 \
    --output-on-failure >"$before/golden.log" || true
while IFS= read -r -d '' golden; do
    if ! cmp -s "$before/$golden" "$golden"; then
        build/host/sim/python/panel-python -c 'import sys, panelsim._goldens as g
g.GoldenUpdates(sys.argv[1]).mark_written(sys.argv[2])' "$registry" "$golden"
    fi
done < <(find tests/golden -name '*.png' -print0)
PANEL_UPDATE_GOLDEN=1 ctest --preset host -L '^golden$' -j 1 --output-on-failure \
    >"$before/golden.log" || failed+=("writing the goldens: a test labelled golden failed")
unset PANEL_GOLDEN_REGISTRY
grep -E '^[[:space:]]*[0-9]+ - |tests passed|tests failed' "$before/golden.log" || true

say "size report and budget"
/usr/bin/python3 tools/size_report/size_report.py build/arm panel_app --budget docs/size-budget.txt --rebase \
    --output docs/size.md

say "figures the docs quote"
if ! /usr/bin/python3 tests/docs/run_examples.py --source "$top" \
    --panelsim build/host/sim/app/panelsim --modsim build/host/sim/module/modsim --aimodsim build/host/sim/module/aimodsim \
    --elf build/arm/panel_app.elf --build-host build/host --rewrite >"$before/docs.log" 2>&1; then
    failed+=("the docs' examples")
fi
# What was rewritten, and each sample line that could not be (with why).
awk '/^(rewrote|not ok)|examples, / { print; show = /^not ok/; next } /^[^ ]/ { show = 0 } show' \
    "$before/docs.log"

say "the tests that compare with these files (labels golden and baseline)"
if ! ctest --preset host -L '^(golden|baseline)$' -j "$jobs" >"$before/check.log" 2>&1; then
    failed+=("tests that still fail after re-baselining")
fi
grep -E 'tests passed|tests failed|\(Failed\)|\(Timeout\)|\(Not Run\)' "$before/check.log" || true

say "changes, for review"
mkdir -p build/rebaseline
changed=0
while IFS= read -r -d '' file; do
    old="$before/$file"
    if [ -e "$old" ] && cmp -s "$old" "$file"; then
        continue
    fi
    changed=$((changed + 1))
    if [[ $file == *.png ]]; then
        build/host/sim/python/panel-python - "$old" "$file" build/rebaseline <<'PY'
import os
import sys

import panelsim

old, new, out = sys.argv[1:4]
stem = os.path.join(out, os.path.splitext(os.path.basename(new))[0])
after = panelsim.Screenshot.load(new)
if not os.path.exists(old):
    print("%s: new golden screen" % new)
    sys.exit(0)
before = panelsim.Screenshot.load(old)
result = panelsim.compare_screens(before, after)
a, b = before.rgb, after.rgb
xs, ys = [], []
for i in range(0, len(a), 3):
    if a[i:i + 3] != b[i:i + 3]:
        xs.append((i // 3) % 320)
        ys.append((i // 3) // 320)
for suffix, picture in (("before", before), ("after", after), ("diff", result.diff)):
    picture.save("%s-%s.png" % (stem, suffix))
print("%s: %d pixels changed, within (%d, %d)-(%d, %d); see %s-before.png, -after.png, -diff.png"
      % (new, result.differing, min(xs), min(ys), max(xs), max(ys), stem))
PY
    elif [ -e "$old" ]; then
        diff -u --label "a/$file" --label "b/$file" "$old" "$file" || true
    else
        echo "$file: new"
        cat "$file"
    fi
done < <(find "${rebased[@]}" -type f -print0 | sort -z)
[ "$changed" -gt 0 ] || echo "nothing changed"

# Anything else that changed in the tree (a test that writes into the sources, say).
others=$(comm -3 <(echo "$tree_before") <(tree_state) | awk 'NF { print $2 }' | sort -u |
    grep -vE '^(tests/golden/|README\.md$|docs/)' | tr '\n' ' ' || true)
if [ -n "$others" ]; then
    failed+=("files outside what re-baselining writes changed: $others")
fi

if [ ${#failed[@]} -gt 0 ]; then
    say "not done"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
say "done: look at the changes above, then commit them with yours"
