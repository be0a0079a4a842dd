# The user flash through the Python module and the command line: kept in files between runs,
# preloaded, refused when it is no flash file, carried by states and recordings; power cuts;
# the LCD idle hook.
import json
import subprocess

import pytest

import panelsim

ERASED = b"\xff" * panelsim.FLASH_BYTES


def counter_at(elf, flash):
    """What the counter example reads back at power-on from this flash."""
    with panelsim.Panel(elf, flash=flash) as panel:
        return panel.read_u32("g_ulRecoveredCounter")


def test_the_flash_starts_erased_and_a_file_keeps_it_between_runs(counter_elf, tmp_path):
    path = tmp_path / "panel.flash"
    with panelsim.Panel(counter_elf) as panel:
        assert panel.flash == ERASED
    with panelsim.Panel(counter_elf, flash=path) as panel:
        assert panel.read_u32("g_ulRecoveredCounter") == 0xFFFFFFFF
        panel.run_for(0.5)
        saved = panel.read_u32("g_ulSavedCounter")
        assert saved >= 3
        flash = panel.flash
    assert panelsim.read_flash_file(path) == flash
    with panelsim.Panel(counter_elf, flash=path) as panel:
        assert panel.read_u32("g_ulRecoveredCounter") == saved


def test_preloaded_bytes_and_made_files(counter_elf, tmp_path):
    with panelsim.Panel(counter_elf) as panel:
        panel.run_for(0.3)
        image = panel.flash
        saved = panel.read_u32("g_ulSavedCounter")
    # In memory, from bytes (shorter ones are erased behind).
    assert counter_at(counter_elf, image) == saved
    assert counter_at(counter_elf, bytearray(image[:4096 * 2])) == saved
    # In a file made from bytes.
    path = tmp_path / "made.flash"
    panelsim.make_flash_file(path, image)
    assert panelsim.read_flash_file(path) == image
    with panelsim.Panel(counter_elf, flash=str(path)) as panel:
        assert panel.read_u32("g_ulRecoveredCounter") == saved


@pytest.mark.parametrize(
    "flash, error, message",
    [
        (b"\x00" * (panelsim.FLASH_BYTES + 1), ValueError, "holds 65536 bytes"),
        (12, TypeError, "bytes"),
    ],
)
def test_bad_preloads(counter_elf, flash, error, message):
    with pytest.raises(error, match=message):
        panelsim.Panel(counter_elf, flash=flash)


def test_a_file_that_is_no_flash_file_is_refused_and_left_alone(counter_elf, tmp_path, panelsim_exe):
    path = tmp_path / "notes.txt"
    path.write_bytes(b"my notes\n")
    with pytest.raises(ValueError, match="not a flash file of this panel"):
        panelsim.Panel(counter_elf, flash=path)
    with pytest.raises(ValueError, match="not a flash file"):
        panelsim.read_flash_file(path)
    run = subprocess.run([panelsim_exe, counter_elf, "--seconds", "0.1", "--flash", str(path)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 2
    assert run.stderr.strip().splitlines()[-1] == (
        "panelsim: --flash: %s: not a flash file of this panel (9 bytes; a flash file has "
        "200704)" % path)
    assert path.read_bytes() == b"my notes\n"


def test_operations_take_their_time_and_are_listed(counter_elf):
    with panelsim.Panel(counter_elf) as panel:
        panel.run_for(0.15)
        ops = panel.flash_operations()
    erase, write = ops[0], ops[1]
    assert (erase["kind"], erase["offset"], erase["length"]) == ("erase", 0, 4096)
    assert erase["end_us"] - erase["start_us"] == 40000
    assert (write["kind"], write["length"]) == ("write", 20)
    assert write["end_us"] - write["start_us"] == 5 * 20
    assert write["start_us"] >= erase["end_us"]
    assert not erase["cut"] and not write["cut"]


def test_a_power_cut_in_an_erase_leaves_the_sector_partly_erased(counter_elf):
    with panelsim.Panel(counter_elf) as panel:
        panel.run_for(0.25)
        ops = panel.flash_operations()
    # The third operation erases the first copy again, holding the first save's record.
    third = ops[2]
    assert third["kind"] == "erase"
    at = (third["start_us"] + third["end_us"]) // 2
    with panelsim.Panel(counter_elf, power_cut_seed=7) as cut:
        cut.power_cut(at=at / 1e6)
        assert not cut.powered
        assert cut.time == pytest.approx(at / 1e6)
        assert cut.flash_operations()[-1]["cut"]
        sector = cut.flash[third["offset"]:third["offset"] + 4096]
        with pytest.raises(RuntimeError, match="power was cut"):
            cut.run_for(0.1)
    ones = sum(bin(b).count("1") for b in sector)
    assert 0.3 < ones / (8 * 4096) < 0.7

    # The same seed leaves the same bytes, another seed others.
    def cut_sector(seed):
        with panelsim.Panel(counter_elf, power_cut_seed=seed, power_cut=at / 1e6) as p:
            if p.powered:
                p.power_cut(at=at / 1e6)
            return p.flash[third["offset"]:third["offset"] + 4096]

    assert cut_sector(7) == sector
    assert cut_sector(8) != sector


def test_power_cut_now_and_times_that_have_passed(counter_elf):
    with panelsim.Panel(counter_elf) as panel:
        panel.run_for(0.05)
        with pytest.raises(ValueError, match="past"):
            panel.power_cut(at=0.01)
        panel.power_cut()
        assert not panel.powered
        with pytest.raises(RuntimeError, match="already"):
            panel.power_cut()


def test_a_state_carries_the_flash(counter_elf, tmp_path):
    with panelsim.Panel(counter_elf) as panel:
        panel.run_for(0.3)
        state = panel.snapshot()
        flash = panel.flash
        panel.run_for(0.3)
        assert panel.flash != flash
        panel.restore(state)
        assert panel.flash == flash


def test_a_state_keeps_the_power_cut(counter_elf, panelsim_exe, tmp_path):
    with panelsim.Panel(counter_elf) as panel:
        panel.power_cut(at=0.3123)
        state = panel.snapshot()
        flash, ops = panel.flash, panel.flash_operations()
    with panelsim.Panel(counter_elf) as panel:
        panel.restore(state)
        assert not panel.powered
        assert (panel.flash, panel.flash_operations()) == (flash, ops)
        with pytest.raises(RuntimeError, match="power was cut at 0.312300 s"):
            panel.run_for(0.1)
        assert panel.snapshot() == state
    # A cut given to the restored run comes too late: the power is gone already.
    path = tmp_path / "off.state"
    path.write_bytes(state)
    run = run_cli(panelsim_exe, counter_elf, "--load-state", path, "--power-cut", "0.9")
    assert run.returncode == 0, run.stderr
    assert "  power         cut at 0.312300 s" in run.stdout, run.stdout


def test_a_panel_that_uses_no_flash_saves_no_flash_part(app_elf, tmp_path):
    """So its states are the bytes they were before the flash was served, and those load."""
    elf = app_elf
    with panelsim.Panel(elf) as panel:
        panel.run_for(0.3)
        state = panel.snapshot()
    for tag in (b"user_flash", b"lcd_idle", b"power"):
        assert len(tag).to_bytes(8, "little") + tag not in state
    # Such a state restores a fresh panel's flash, a file's too.
    path = tmp_path / "used.flash"
    panelsim.make_flash_file(path, b"\x00" * 64)
    with panelsim.Panel(elf, flash=path) as panel:
        panel.restore(state)
        assert panel.flash == ERASED
    assert panelsim.read_flash_file(path) == ERASED


def run_cli(exe, *args):
    return subprocess.run([exe, *map(str, args)], capture_output=True, text=True, timeout=120)


def test_command_line_power_cut_and_the_next_run_from_its_file(counter_elf, panelsim_exe, tmp_path):
    path = tmp_path / "cli.flash"
    # 0.32 s falls in the erase of the second save's copy.
    first = run_cli(panelsim_exe, counter_elf, "--flash", path, "--power-cut", "0.32",
                    "--seconds", "2", "--watch", "g_ulSavedCounter")
    assert first.returncode == 0, first.stderr
    assert "  power         cut at 0.320000 s" in first.stdout
    assert "  flash         %s, 3 operations" % path in first.stdout
    second = run_cli(panelsim_exe, counter_elf, "--flash", path, "--seconds", "0.25",
                     "--watch", "g_ulRecoveredCounter")
    assert second.returncode == 0, second.stderr
    assert "g_ulRecoveredCounter=1" in second.stdout


def test_a_recording_carries_the_flash_and_the_cut(counter_elf, panelsim_exe, tmp_path):
    path = tmp_path / "rec.flash"
    with panelsim.Panel(counter_elf, flash=path) as panel:
        panel.run_for(0.3)  # something to start from
    recording = tmp_path / "session.jsonl"
    trace1 = tmp_path / "first.jsonl"
    trace2 = tmp_path / "again.jsonl"
    first = run_cli(panelsim_exe, counter_elf, "--flash", path, "--power-cut", "0.5123",
                    "--seconds", "2", "--record", recording, "--trace", trace1)
    assert first.returncode == 0, first.stderr
    lines = [json.loads(line) for line in recording.read_text().splitlines()]
    assert lines[0]["flash"], "the header keeps the flash at power-on"
    # The cut is a control, noted once when given (before power-on, for --power-cut).
    cuts = [r for r in lines if r.get("control") == "power_cut"]
    assert cuts == [{"kind": "control", "control": "power_cut", "t_us": 0, "at_us": 512300}]
    assert lines[-1] == {"kind": "end", "t_us": 512300}
    again = run_cli(panelsim_exe, counter_elf, "--replay", recording, "--trace", trace2)
    assert again.returncode == 0, again.stderr
    assert "  power         cut at 0.512300 s" in again.stdout

    def flash_records(trace):
        return [r for r in map(json.loads, trace.read_text().splitlines()) if r["kind"] == "flash"]

    assert flash_records(trace1) == flash_records(trace2)
    assert flash_records(trace1)[-1]["cut"]
    # --replay takes the flash from the recording.
    refused = run_cli(panelsim_exe, counter_elf, "--replay", recording, "--flash", path)
    assert refused.returncode == 2


def test_a_power_cut_from_python_is_noted_once_and_replays(counter_elf, panelsim_exe, tmp_path):
    recording = tmp_path / "python.jsonl"
    trace = tmp_path / "again.jsonl"
    with panelsim.Panel(counter_elf, record=recording) as panel:
        panel.run_for(0.1)
        given = round(panel.time * 1e6)
        panel.power_cut(at=0.3123)  # in the middle of an erase
        ops = panel.flash_operations()
    assert ops[-1]["cut"]
    lines = [json.loads(line) for line in recording.read_text().splitlines()]
    cuts = [r for r in lines if r.get("control") == "power_cut"]
    assert cuts == [{"kind": "control", "control": "power_cut", "t_us": given, "at_us": 312300}]
    again = run_cli(panelsim_exe, counter_elf, "--replay", recording, "--trace", trace)
    assert again.returncode == 0, again.stderr
    assert "  power         cut at 0.312300 s" in again.stdout
    replayed = [r for r in map(json.loads, trace.read_text().splitlines()) if r["kind"] == "flash"]
    assert [(r["op"], r["offset"], r["start_us"], r["cut"]) for r in replayed] == [
        (o["kind"], o["offset"], o["start_us"], o["cut"]) for o in ops]


def test_a_cut_during_start_up_ends_it_there(counter_elf):
    # Start-up waits 0.1 s first: the cut ends it inside that wait.
    with panelsim.Panel(counter_elf, power_cut=0.05) as panel:
        assert not panel.powered
        assert panel.time == pytest.approx(0.05)
        assert panel.flash_operations() == []


def test_a_loaded_state_puts_its_flash_into_the_file(counter_elf, panelsim_exe, tmp_path):
    first = tmp_path / "first.flash"
    state = tmp_path / "at.state"
    saved = run_cli(panelsim_exe, counter_elf, "--flash", first, "--seconds", "0.6",
                    "--save-state", "%s@0.35" % state)
    assert saved.returncode == 0, saved.stderr
    other = tmp_path / "other.flash"
    loaded = run_cli(panelsim_exe, counter_elf, "--flash", other, "--load-state", state,
                     "--seconds", "0.6")
    assert loaded.returncode == 0, loaded.stderr
    # The restored run went on from the state's flash, as the first run did from 0.35 s.
    assert panelsim.read_flash_file(other) == panelsim.read_flash_file(first)


@pytest.mark.parametrize("header, message", [
    ({"flash": [[65530, "00112233445566"]]}, "outside the flash"),
    ({"flash": [[0, "zz"]]}, "not hex"),
    ({"flash": "ff"}, "list of"),
    ({"power_cut_seed": -1}, "32-bit"),
])
def test_a_recording_with_a_bad_flash_or_seed_is_refused(counter_elf, panelsim_exe, tmp_path,
                                                         header, message):
    recording = tmp_path / "bad.jsonl"
    first = {"kind": "recording", "format": 1, **header}
    recording.write_text(json.dumps(first) + "\n" + json.dumps({"kind": "end", "t_us": 1000}) + "\n")
    run = run_cli(panelsim_exe, counter_elf, "--replay", recording)
    assert run.returncode == 2
    assert message in run.stderr and "bad.jsonl:1" in run.stderr, run.stderr
