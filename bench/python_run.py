"""The same run, from the end of start-up to 60 s of virtual time, through the command line and
through Panel.run_for; best of seven each, taken in turns. Then what Panel.snapshot() and
Panel.restore() cost after that run, best of many.

Command line: the wall time of `panelsim ELF --seconds 60` less that of `--seconds 0` (loading,
start-up, the summary and the process itself are in both). Python: the wall time of run_for
on a panel that has just started up.

    panel-python bench/python_run.py build/arm/panel_app.elf build/bench/sim/app/panelsim
"""
import subprocess
import sys
import time

import panelsim

RUNS = 7
SECONDS = 60.0
GOAL_PERCENT = 10


def wall(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def command_line(panelsim_exe, elf, seconds):
    return wall(lambda: subprocess.run([panelsim_exe, elf, "--seconds", str(seconds)], check=True, capture_output=True))


def run_for(elf):
    with panelsim.Panel(elf) as panel:
        return wall(lambda: panel.run_for(SECONDS - panel.time))


def snapshots(elf):
    with panelsim.Panel(elf) as panel:
        panel.run_for(SECONDS - panel.time)
        taken = min(wall(panel.snapshot) for _ in range(50))
        snapshot = panel.snapshot()
        restored = min(wall(lambda: panel.restore(snapshot)) for _ in range(20))
    print("bench: %-34s %12d us wall  (the state file's bytes, %d)" % ("Panel.snapshot(), after 60 s", taken * 1e6, len(snapshot)))
    print("bench: %-34s %12d us wall  (a panel built afresh and restored)" % ("Panel.restore() of it", restored * 1e6))


def main(elf, panelsim_exe):
    full, start_up, python = [], [], []
    for _ in range(RUNS):
        full.append(command_line(panelsim_exe, elf, SECONDS))
        start_up.append(command_line(panelsim_exe, elf, 0))
        python.append(run_for(elf))
    cli = min(full) - min(start_up)
    best = min(python)
    print("bench: %-34s %12d us wall" % ("60 s run, command line", cli * 1e6))
    print(
        "bench: %-34s %12d us wall  (%+.1f %%, goal: at most +%d %%)"
        % ("60 s run, Panel.run_for", best * 1e6, 100.0 * (best - cli) / cli, GOAL_PERCENT)
    )
    snapshots(elf)
    if panelsim.sanitized:
        print("bench: this module is built with the sanitizers; the figures mean little")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
