# The flash counter against power cuts: the sweep cuts at every flash operation and inside each,
# and no cut loses the last completed value; the one-copy variant shows the sweep finds what a
# naive scheme loses. And panelsim itself killed while it writes the flash file leaves it at a
# state between two operations.
import hashlib
import json
import random
import signal
import subprocess
import time

import pytest

import panelsim
from panelsim.power_cut import cut_points, value_check

CHECK = value_check("g_ulSavedCounter", "g_ulSavingCounter", "g_ulRecoveredCounter")
LEVELS = [60, 120, 180, 240]


def consistent(cut, restarted):
    """The value read back is the last completed save's or the one under way, and the setting
    read with it is the one saved with that counter."""
    problem = CHECK(cut, restarted)
    if problem is not None:
        return problem
    counter = restarted.read_u32("g_ulRecoveredCounter")
    setting = restarted.read_u32("g_ulRecoveredSetting")
    if counter != 0xFFFFFFFF and setting != (counter // 5) % 4:
        return "counter %d came back with setting %d" % (counter, setting)
    return None


def test_no_cut_loses_the_last_completed_save(counter_elf):
    report = panelsim.power_cut_sweep(counter_elf, 0.75, consistent, restart_seconds=0.05)
    assert not report.failures, str(report)
    # Every erase and write of the run was cut before, inside and after.
    assert len(report.operations) >= 12
    assert {op["kind"] for op in report.operations} == {"erase", "write"}
    assert len(report.cuts) == 6 * len(report.operations)


def test_the_sweep_finds_what_one_copy_loses(one_copy_elf):
    report = panelsim.power_cut_sweep(one_copy_elf, 0.45, CHECK, restart_seconds=0.05)
    failed = {(c.operation["kind"], c.point) for c in report.failures}
    # Once a value is saved, a cut inside the erase or the write of the next loses it; the first
    # save has nothing to lose, and a cut before or after an operation loses nothing.
    assert ("erase", "50%") in failed and ("write", "50%") in failed
    assert all(c.operation["start_us"] > report.operations[1]["end_us"] for c in report.failures)
    assert not any(c.point == "before it" and c.operation["kind"] == "erase"
                   for c in report.failures)
    assert "data unreadable" in str(report.failures[0].problem)


def test_cut_points_cover_each_operation_once():
    # The second operation starts where the first ends: that moment is cut once.
    ops = [{"start_us": 100, "end_us": 140}, {"start_us": 140, "end_us": 141}]
    points = [(p[1], p[2]) for p in cut_points(ops, inside=(0.5,))]
    assert points == [("before it", 100), ("50%", 120), ("last us", 139), ("after it", 140),
                      ("after it", 141)]


@pytest.mark.parametrize("image, status", [("counter", 0), ("one_copy", 1)])
def test_the_sweep_command(image, status, counter_elf, one_copy_elf, source_dir):
    elf = counter_elf if image == "counter" else one_copy_elf
    run = subprocess.run([str(source_dir / "scripts" / "power-cut-sweep.sh"), elf,
                          "--seconds", "0.35", "--restart-seconds", "0.05"],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == status, run.stdout + run.stderr
    last = run.stdout.strip().splitlines()[-1]
    assert last.startswith("6 flash operations, 36 cuts, ")
    assert (" 0 left" in last) == (status == 0)


def test_panelsim_killed_while_writing_leaves_the_file_between_two_operations(
        counter_elf, panelsim_exe, tmp_path):
    run = [panelsim_exe, counter_elf, "--seconds", "8"]
    # The run is deterministic: the flash after each of its operations, by digest.
    trace = tmp_path / "reference.jsonl"
    subprocess.run(run + ["--flash", str(tmp_path / "traced.flash"), "--trace", str(trace)],
                   check=True, capture_output=True, timeout=120)
    states = [hashlib.sha256(b"\xff" * panelsim.FLASH_BYTES).hexdigest()]
    for line in trace.read_text().splitlines():
        record = json.loads(line)
        if record["kind"] == "flash":
            states.append(record["sha256"])
    assert len(states) > 100
    # How long the run takes untraced, as the killed ones run.
    whole = tmp_path / "whole.flash"
    started = time.monotonic()
    subprocess.run(run + ["--flash", str(whole)], check=True, capture_output=True, timeout=120)
    wall = time.monotonic() - started
    assert hashlib.sha256(panelsim.read_flash_file(whole)).hexdigest() == states[-1]
    reached = set()
    rng = random.Random(1234)
    for trial in range(8):
        path = tmp_path / ("killed%d.flash" % trial)
        child = subprocess.Popen(run + ["--flash", str(path)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.0, 0.9 * wall))
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=60)
        if not path.exists():
            continue
        flash = panelsim.read_flash_file(path)  # never refused: never torn
        digest = hashlib.sha256(flash).hexdigest()
        assert digest in states, "trial %d: a flash no operation of the run leaves" % trial
        reached.add(states.index(digest))
        # The next run starts from it.
        with panelsim.Panel(counter_elf, flash=path) as panel:
            assert panel.flash == flash
    middle = [k for k in reached if 0 < k < len(states) - 1]
    assert middle, "no kill landed between the first operation and the last: %s" % reached
