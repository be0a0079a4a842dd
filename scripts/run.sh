#!/usr/bin/env bash
# The main job: build the image, show what it is made of, then run it in panelsim for a few
# virtual seconds with the built-in module: the screen goes to build/run/screen.png and the
# summary shows the values the scans read.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The first run installs packages and builds what it runs, the image and panelsim (about a
# minute; the tests are built by scripts/test.sh); the build's own progress lines show how far
# it got.
echo "run.sh: packages and build (build/arm, build/host: the image and panelsim)"
"$top/scripts/build.sh" panelsim
echo "run.sh: the image"
cd "$top/build/arm"
cat panel_app.size.txt
echo "memory map:"
arm-none-eabi-nm panel_app.elf | awk '$3 ~ /^(_text|_etext|_data|_edata|_bss|_ebss|_end|pulStack|g_pfnVectors)$/ {print "  " $1 "  " $3}' | sort
mkdir -p "$top/build/run"
"$top/build/host/sim/app/panelsim" "$top/build/arm/panel_app.elf" --seconds 3 \
    --ai 0=1.5 --ai 1=-2.7 --ai 2=1000.9 --ai 3=0.99 --ai 4=-0.99 --ai 5=3e9 --ai 6=-3e9 --ai 7=nan \
    --screenshot "$top/build/run/screen.png"
echo "run.sh: outputs: the screen in build/run/screen.png; the image in build/arm/panel_app.elf"
echo "        (size report panel_app.size.txt, map panel_app.map); panelsim in build/host/sim/app/panelsim"
