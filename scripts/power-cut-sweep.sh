#!/usr/bin/env bash
# Cuts the power at every user-flash operation of a run of an image, and at points inside each,
# powers the panel on again from what each cut left, and reports which cuts left the
# application's data unreadable or lost (status 1 when any did). Options: --seconds S (the run),
# --saved, --saving, --recovered SYMBOL (the application's values; default: the flash
# counter's), --restart-seconds, --flash FILE, --inside F,F,..., --seed N. Build the host
# preset first.
#   scripts/power-cut-sweep.sh build/arm/flash_counter.elf --seconds 0.6
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
launcher=${PANEL_PYTHON:-$top/build/host/sim/python/panel-python}
[ -x "$launcher" ] || { echo "power-cut-sweep: $launcher missing; build the host preset first" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: scripts/power-cut-sweep.sh ELF --seconds S [options]" >&2; exit 2; }
elf=$1
shift
symbols=()
case " $* " in
*" --saved "*) ;;
*) symbols=(--saved g_ulSavedCounter --saving g_ulSavingCounter --recovered g_ulRecoveredCounter) ;;
esac
exec "$launcher" -m panelsim.power_cut "$elf" "${symbols[@]}" "$@"
