# panelsim itself killed (SIGKILL) at random moments while the flash counter writes its flash
# file leaves the file as the run left it after one of its operations, never between two.
import hashlib
import json
import random
import signal
import subprocess
import time

import panelsim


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
    # Eight kills at least; more (up to twenty) while none has landed between the first
    # operation and the last, which a loaded machine's slow start-ups can delay.
    middle = []
    for trial in range(20):
        if trial >= 8 and middle:
            break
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


def test_the_cut_points_cover_each_operation_once():
    from panelsim.power_cut import cut_points

    # The second operation starts where the first ends: that moment is cut once.
    ops = [{"start_us": 100, "end_us": 140}, {"start_us": 140, "end_us": 141}]
    points = [(p[1], p[2]) for p in cut_points(ops, inside=(0.5,))]
    assert points == [("before it", 100), ("50%", 120), ("last us", 139), ("after it", 140),
                      ("after it", 141)]
