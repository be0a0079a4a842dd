# The counter keeps its value through restarts and through a power cut at any moment: the sweep
# cuts at every flash operation and inside each, and no cut loses the last completed save. The
# one-copy variant shows that the sweep finds what a naive scheme loses.
import subprocess

import pytest

import panelsim
from panelsim.power_cut import value_check

CHECK = value_check("g_ulSavedCounter", "g_ulSavingCounter", "g_ulRecoveredCounter")
LEVELS = [60, 120, 180, 240]
NOTHING = 0xFFFFFFFF


def consistent(cut, restarted):
    """The value read back is the last completed save's or the one under way, and the setting
    read with it is the one saved with that counter."""
    problem = CHECK(cut, restarted)
    if problem is not None:
        return problem
    counter = restarted.read_u32("g_ulRecoveredCounter")
    setting = restarted.read_u32("g_ulRecoveredSetting")
    if counter != NOTHING and setting != (counter // 5) % 4:
        return "counter %d came back with setting %d" % (counter, setting)
    return None


def test_a_new_flash_starts_at_nothing_and_counts_every_tenth_tick(panel):
    assert panel.read_u32("g_ulRecoveredCounter") == NOTHING
    assert panel.variables()["Counter_RECOVERED"] == -1
    panel.run_for(1.0)
    saved = panel.read_u32("g_ulSavedCounter")
    assert 8 <= saved <= 10
    assert panel.variables()["Counter_VALUE"] == saved
    assert panel.variables()["Counter_SAVE_ERROR"] == 0
    assert panel.backlight == LEVELS[(saved // 5) % 4]


def test_the_next_power_on_goes_on_from_the_last_save(panel_elf, tmp_path):
    path = tmp_path / "counter.flash"
    with panelsim.Panel(panel_elf, flash=path) as first:
        first.run_for(0.6)
        saved = first.read_u32("g_ulSavedCounter")
    with panelsim.Panel(panel_elf, flash=path) as second:
        assert second.read_u32("g_ulRecoveredCounter") == saved
        assert second.read_u32("g_ulRecoveredSetting") == (saved // 5) % 4
        second.run_for(0.25)
        assert second.read_u32("g_ulSavedCounter") > saved


def test_no_cut_loses_the_last_completed_save(panel_elf):
    report = panelsim.power_cut_sweep(panel_elf, 0.75, consistent, restart_seconds=0.05)
    assert not report.failures, str(report)
    # Every erase and write of the run was cut before, inside and after.
    assert len(report.operations) >= 12
    assert {op["kind"] for op in report.operations} == {"erase", "write"}
    assert len(report.cuts) == 6 * len(report.operations)


def test_no_cut_loses_it_from_a_flash_with_history_either(panel_elf):
    # Copies with high sequence numbers, the newer one in the second sector.
    with panelsim.Panel(panel_elf) as panel:
        panel.run_for(1.05)
        flash = panel.flash
    report = panelsim.power_cut_sweep(panel_elf, 0.45, consistent, flash=flash,
                                      restart_seconds=0.05, seed=99)
    assert not report.failures, str(report)


def test_the_sweep_finds_what_one_copy_loses(one_copy_elf):
    report = panelsim.power_cut_sweep(one_copy_elf, 0.45, CHECK, restart_seconds=0.05)
    failed = {(c.operation["kind"], c.point) for c in report.failures}
    # Once a value is saved, a cut inside the erase or the write of the next loses it; the first
    # save has nothing to lose, and a cut before an erase loses nothing.
    assert ("erase", "50%") in failed and ("write", "50%") in failed
    assert all(c.operation["start_us"] > report.operations[1]["end_us"] for c in report.failures)
    assert not any(c.point == "before it" and c.operation["kind"] == "erase"
                   for c in report.failures)
    assert "data unreadable" in str(report.failures[0].problem)


@pytest.mark.parametrize("image, status", [("counter", 0), ("one_copy", 1)])
def test_the_sweep_command(image, status, panel_elf, one_copy_elf, sweep_script):
    elf = panel_elf if image == "counter" else one_copy_elf
    run = subprocess.run([sweep_script, elf, "--seconds", "0.35", "--restart-seconds", "0.05"],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == status, run.stdout + run.stderr
    last = run.stdout.strip().splitlines()[-1]
    assert last.startswith("6 flash operations, 36 cuts, ")
    assert (" 0 left" in last) == (status == 0)


def test_idle_the_counter_rests_and_a_touch_wakes_it(panel):
    panel.run_for(29.5)
    assert not panel.idle
    panel.run_for(1.0)
    assert panel.idle and panel.read_u32("g_ulIdle") == 1
    saved = panel.read_u32("g_ulSavedCounter")
    assert panel.backlight == LEVELS[(saved // 5) % 4] // 8
    panel.run_for(1.0)
    assert panel.read_u32("g_ulSavedCounter") == saved
    panel.touch(100, 100, ms=50)
    panel.run_for(0.3)
    assert not panel.idle and panel.read_u32("g_ulIdle") == 0
    assert panel.backlight in LEVELS
    assert panel.read_u32("g_ulSavedCounter") > saved
