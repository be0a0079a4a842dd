#!/usr/bin/env bash
# The main job: build the images, show what one is made of, then run it in panelsim for a few
# virtual seconds with the built-in module: the screen goes to build/run/screen.png and the
# summary shows the values the scans read.
#   scripts/run.sh [IMAGE]    IMAGE: panel_app (the default) or an application of examples/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/image_arg.sh"
# The first run installs packages and builds what it runs, the images and panelsim (about a
# minute; the tests are built by scripts/test.sh); the build's own progress lines show how far
# it got.
echo "run.sh: packages and build (build/arm, build/host: the images and panelsim)"
"$top/scripts/build.sh" panelsim
require_image
echo "run.sh: the image $image"
cd "$top/build/arm"
cat "$image.size.txt"
echo "memory map:"
arm-none-eabi-nm "$image.elf" | awk '$3 ~ /^(_text|_etext|_data|_edata|_bss|_ebss|_end|pulStack|g_pfnVectors)$/ {print "  " $1 "  " $3}' | sort
mkdir -p "$top/build/run"
"$top/build/host/sim/app/panelsim" "$elf" --seconds 3 \
    --ai 0=1.5 --ai 1=-2.7 --ai 2=1000.9 --ai 3=0.99 --ai 4=-0.99 --ai 5=3e9 --ai 6=-3e9 --ai 7=nan \
    --screenshot "$top/build/run/screen.png"
echo "run.sh: outputs: the screen in build/run/screen.png; the image in build/arm/$image.elf"
echo "        (size report $image.size.txt, map $image.map); panelsim in build/host/sim/app/panelsim"
