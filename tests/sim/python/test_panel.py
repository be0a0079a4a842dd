# The Panel API on the real image: arguments, runs, memory, touches, the module, records.
import json
import math
import os
import shutil
import signal
import stat
import subprocess
import threading
import warnings

import pytest

import panelsim

PVAR_SIZE = 16


@pytest.mark.parametrize(
    "options, message",
    [
        ({"tick_us": 99}, "tick_us 99"),
        ({"tick_us": 10_000_001}, "tick_us 10000001"),
        ({"channels": {8: 1.0}}, "channel 8"),
        ({"channels": {-1: 1.0}}, "channel -1"),
        ({"channels": [0.0] * 9}, "channel 8"),
        ({"com1": None, "channels": {0: 1.0}}, "built-in module"),
        ({"com1": "pty", "module": "scenario.json"}, "built-in module"),
        ({"module": "no-such-scenario.json"}, "no-such-scenario.json"),
        ({"com1": "tcp:127.0.0.1:notaport"}, "com1"),
    ],
)
def test_bad_options_are_value_errors(panel_elf, options, message):
    with pytest.raises(ValueError, match=message):
        panelsim.Panel(panel_elf, **options)


@pytest.mark.parametrize("options", [{"channels": {0: "high"}}, {"channels": 3}, {"elf": 3}])
def test_options_of_the_wrong_type_are_type_errors(panel_elf, options):
    options = {"elf": panel_elf, **options}
    with pytest.raises(TypeError):
        panelsim.Panel(options.pop("elf"), **options)


def test_an_image_that_cannot_run_is_an_elf_error(panel_elf, tmp_path):
    text = tmp_path / "text.elf"
    text.write_text("not an image\n")
    truncated = tmp_path / "truncated.elf"
    truncated.write_bytes(open(panel_elf, "rb").read()[:200])
    for bad in (tmp_path / "missing.elf", text, truncated):
        with pytest.raises(panelsim.ElfError, match=bad.name):
            panelsim.Panel(bad)
    # Neither waited on nor read without end.
    fifo = tmp_path / "fifo.elf"
    os.mkfifo(fifo)
    for bad in (fifo, "/dev/zero"):
        with pytest.raises(panelsim.ElfError, match="not a regular file"):
            panelsim.Panel(bad)


def test_a_screenshot_never_replaces_what_is_not_a_file(panel, tmp_path):
    shot = panel.screenshot()
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.png"
    folder.mkdir()
    for path, says in ((fifo, "no reader"), (folder, "a directory"), ("/dev/full", "No space")):
        with pytest.raises(OSError, match=says):
            shot.save(path)
    shot.save("/dev/null")
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and folder.is_dir()
    assert stat.S_ISCHR(os.lstat("/dev/full").st_mode)
    # A link leads to the file written; the link stays.
    os.symlink("target.png", tmp_path / "link.png")
    shot.save(tmp_path / "link.png")
    assert os.path.islink(tmp_path / "link.png")
    assert panelsim.Screenshot.load(tmp_path / "target.png") == shot


def test_start_up_state(panel):
    assert 0.1 <= panel.time < 0.11  # start-up waits 100 ms
    assert (panel.beeps, panel.touch_beeps, panel.backlight, panel.led) == (1, 0, 180, 0)
    assert panel.scans == 0
    assert panel.com1 == "module model at address 01"


def test_run_for_advances_virtual_time_exactly(panel):
    start, ticks = panel.time, panel.ticks
    panel.run_for(1.25)
    assert panel.time == pytest.approx(start + 1.25, abs=1e-6)
    assert panel.ticks - ticks == 125
    panel.run_for(0)
    assert panel.time == pytest.approx(start + 1.25, abs=1e-6)


@pytest.mark.parametrize("seconds", [-1.0, math.nan, math.inf, 2e9])
def test_bad_run_lengths_are_value_errors(panel, seconds):
    with pytest.raises(ValueError):
        panel.run_for(seconds)
    with pytest.raises(ValueError):
        panel.run_until(lambda: False, timeout=seconds)
    with pytest.raises(ValueError):
        panel.touch(10, 10, ms=seconds * 1000)


def test_the_predicate_is_asked_after_each_scan_and_each_paint(panel):
    asked = []
    assert panel.run_until(lambda: asked.append(panel.scans) or panel.scans == 3, timeout=5)
    # once before running, after the first paint, then after every scan up to the third
    assert asked == [0, 0, 1, 2, 3]
    assert panel.scans == 3


def test_run_until_gives_false_when_the_timeout_passes(panel):
    start = panel.time
    assert not panel.run_until(lambda: False, timeout=0.35)
    assert panel.time == pytest.approx(start + 0.35, abs=1e-6)
    with pytest.raises(TypeError):
        panel.run_until(42, timeout=1)


def test_an_error_in_the_predicate_ends_the_run(panel):
    def predicate():
        if panel.scans == 2:
            raise LookupError("from the predicate")
        return False

    with pytest.raises(LookupError, match="from the predicate"):
        panel.run_until(predicate, timeout=5)
    assert panel.scans == 2


def test_no_run_from_inside_a_run(panel):
    with pytest.raises(RuntimeError, match="running already"):
        panel.run_until(lambda: panel.run_for(0.1), timeout=1)


def test_ctrl_c_stops_a_long_run_and_the_panel_goes_on(panel):
    # The timer thread can only send the signal if the run lets go of the interpreter.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    try:
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            panel.run_for(1e6)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    stopped = panel.time
    assert 0.1 < stopped < 1e6
    panel.run_for(0.5)
    assert panel.time == pytest.approx(stopped + 0.5, abs=1e-6)


def test_a_panel_belongs_to_its_thread(panel):
    caught = []

    def other():
        try:
            panel.run_for(0.1)
        except RuntimeError as error:
            caught.append(str(error))

    thread = threading.Thread(target=other)
    thread.start()
    thread.join()
    assert caught and "thread" in caught[0]

    # Idle is no exception: closing belongs to the owner too.
    caught.clear()

    def close():
        try:
            panel.close()
        except RuntimeError as error:
            caught.append(str(error))

    thread = threading.Thread(target=close)
    thread.start()
    thread.join()
    assert caught and "thread" in caught[0]
    assert not panel.closed
    panel.run_for(0.1)


@pytest.mark.parametrize(
    "count, error", [(-1, ValueError), (-(2**70), ValueError), (1.5, TypeError), (True, TypeError)]
)
def test_run_scans_refuses_a_count_that_is_no_number_of_scans(panel, count, error):
    scans = panel.scans
    with pytest.raises(error, match="count"):
        panel.run_scans(count)
    assert panel.scans == scans
    assert panel.run_scans(0)


def test_symbols_and_memory(panel):
    assert panel.run_scans(1)
    error = panel.symbol("Dev_Q_5120_1_ERROR")
    assert (error.name, error.size, error.function) == ("Dev_Q_5120_1_ERROR", PVAR_SIZE, False)
    assert panel.symbol("ResetISR").function
    assert len(panel.read("Dev_Q_5120_1_ERROR")) == PVAR_SIZE
    assert panel.read_u32("table_init_flag") == 1
    assert panel.read_u32(error) == panel.read_u32(error.address) == 0
    panel.write(error, b"\x07\x00\x00\x00")
    assert panel.variables()["Dev_Q_5120_1_ERROR"] == 7
    panel.write_u32("Dev_Q_5120_1_AI3", -5)
    assert panel.read_i32("Dev_Q_5120_1_AI3") == -5
    assert panel.read_u32("Dev_Q_5120_1_AI3") == 2**32 - 5


def test_a_written_enable_variable_stops_the_polls(panel):
    assert panel.run_scans(1)
    polls = len(panel.serial_log())
    panel.write_u32("Dev_Q_5120_1_ENABLE_DEVICE", 0)
    assert panel.run_scans(3)
    assert len(panel.serial_log()) == polls
    assert panel.variables()["Dev_Q_5120_1_ERROR"] == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: p.symbol("no_such_symbol"), "no_such_symbol"),
        (lambda p: p.read("no_such_symbol", 4), "no_such_symbol"),
        (lambda p: p.read(0xB0000000, 4), "outside mapped memory"),
        (lambda p: p.read(0x1000, 0), "size 0"),
        (lambda p: p.read(0x1000), "needs a size"),
        (lambda p: p.read(-4, 4), "32-bit"),
        (lambda p: p.read(2**32, 4), "32-bit"),
        (lambda p: p.write(p.symbol("ResetISR"), b"\0\0"), "read-only"),
        # the resident firmware's tables and the platform stack are not the test's to change
        (lambda p: p.write_u32(0x182C, 0), "platform memory"),
        (lambda p: p.write(0x1000, b"\xff" * 16), "platform memory"),
        (lambda p: p.write(0x0020FFF0, b"\0" * 4), "platform stack memory"),
        (lambda p: p.write_u32("table_init_flag", 2**32), "32 bits"),
    ],
)
def test_bad_memory_accesses_are_value_errors(panel, call, message):
    with pytest.raises(ValueError, match=message):
        call(panel)


def test_touches_come_in_order(panel):
    with pytest.raises(RuntimeError, match="press"):
        panel.release()
    with pytest.raises(RuntimeError, match="press"):
        panel.move(10, 10)
    panel.press(10, 10)
    with pytest.raises(RuntimeError, match="already pressed"):
        panel.press(10, 10)
    with pytest.raises(RuntimeError, match="already pressed"):
        panel.touch(10, 10)
    panel.release()
    panel.touch(10, 10, ms=200)
    with pytest.raises(RuntimeError, match="held until"):
        panel.press(10, 10)
    panel.run_for(0.2)
    panel.press(10, 10)


@pytest.mark.parametrize("x, y", [(320, 0), (0, 240), (-1, 5), (5, -1)])
def test_touches_off_the_screen_are_value_errors(panel, x, y):
    with pytest.raises(ValueError, match="off the 320 x 240 screen"):
        panel.touch(x, y)
    with pytest.raises(ValueError, match="off the 320 x 240 screen"):
        panel.press(x, y)


def test_touches_are_traced_as_the_panel_gives_them(panel_elf):
    with panelsim.Panel(panel_elf, trace=True) as panel:
        panel.run_for(0.1)
        panel.press(20, 30)
        panel.run_for(0.05)
        panel.move(25, 35)
        panel.run_for(0.05)
        panel.release()
        panel.touch(40, 50, ms=30)
        panel.run_for(0.1)
        touches = [(r["touch"], r["x"], r["y"]) for r in panel.trace() if r["kind"] == "touch"]
    assert touches == [("down", 20, 30), ("move", 25, 35), ("up", 25, 35), ("down", 40, 50), ("up", 40, 50)]


def test_faults_and_channels_of_the_module(panel):
    with pytest.raises(ValueError, match="silence, late"):
        panel.fault("noise")
    with pytest.raises(ValueError, match="channel 8"):
        panel.set_channel(8, 1.0)
    panel.fault("garbage")
    assert panel.run_scans(2)
    assert panel.variables()["Dev_Q_5120_1_ERROR"] == 1
    panel.clear_faults()
    panel.set_channel(5, -42.5)
    assert panel.run_scans(1)
    assert panel.variables()["Dev_Q_5120_1_ERROR"] == 0
    assert panel.variables()["Dev_Q_5120_1_AI5"] == -42


def test_a_panel_without_the_module(panel_elf):
    with panelsim.Panel(panel_elf, com1=None) as panel:
        assert panel.com1 == "unplugged"
        assert panel.run_scans(1)
        assert panel.variables()["Dev_Q_5120_1_ERROR"] == 1
        assert panel.serial_log()[-1].timed_out
        for call in (lambda: panel.set_channel(0, 1), lambda: panel.fault("late"), panel.clear_faults):
            with pytest.raises(RuntimeError, match="built-in module"):
                call()


def test_com1_on_a_pseudo_terminal(panel_elf):
    with panelsim.Panel(panel_elf, com1="pty") as panel:
        assert "/dev/pts/" in panel.com1
        assert panel.run_scans(1)  # nobody on the other end: the read times out
        assert panel.variables()["Dev_Q_5120_1_ERROR"] == 1


def test_a_module_scenario_file(panel_elf, tmp_path):
    scenario = tmp_path / "scenario.json"
    scenario.write_text('{"channels": {"4": 33.3}}')
    # channels apply on top of the scenario; None leaves one as it is
    with panelsim.Panel(panel_elf, module=scenario, channels=[None, None, None, None, None, 2.0]) as panel:
        assert panel.run_scans(1)
        values = panel.variables()
    assert (values["Dev_Q_5120_1_AI4"], values["Dev_Q_5120_1_AI5"]) == (33, 2)


def test_the_serial_log(panel):
    panel.set_channel(0, 1.5)
    assert panel.run_scans(2)
    last = panel.serial_log()[-1]
    assert (last.port, last.request, last.timed_out, last.accepted) == ("COM1", b"01:RD;31\r", False, True)
    assert last.reply.startswith(b"01=+1.5,")
    assert 0 < last.elapsed < 0.01
    assert last.time < panel.time


def test_screenshots(panel, tmp_path):
    blank = panel.screenshot()  # start-up queued the paint; nothing is drawn yet
    panel.run_for(0.05)
    shot = panel.screenshot()
    assert (shot.width, shot.height, len(shot.rgb)) == (320, 240, 320 * 240 * 3)
    assert shot.pixel(0, 0) == tuple(shot.rgb[0:3]) == (255, 255, 255)
    assert shot != blank
    path = tmp_path / "screen.png"
    shot.save(path)
    assert panelsim.Screenshot.load(path) == shot == panelsim.Screenshot.from_rgb(shot.rgb)
    with pytest.raises(OSError, match="No such file or directory"):
        shot.save(tmp_path / "no-such-directory" / "screen.png")
    with pytest.raises(ValueError):
        panelsim.Screenshot.load(tmp_path / "missing.png")
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero", tmp_path):
        with pytest.raises(ValueError, match="not a regular file"):
            panelsim.Screenshot.load(path)
    with pytest.raises(ValueError):
        panelsim.Screenshot.from_rgb(b"\0" * 10)


def test_the_widget_tree(panel):
    widgets = panel.widgets()
    assert [w.name for w in widgets] == ["g_sRoot", "CanvasFrame1"] + ["Label%d" % k for k in range(4, 12)]
    frame, label = widgets[1], widgets[2]
    assert (frame.depth, frame.position, frame.msg_proc, frame.canvas) == (1, (0, 0, 319, 239), "CanvasMsgProc", True)
    assert (label.position, label.text) == ((23, 51, 81, 91), "0")


def test_the_trace_is_kept_only_when_asked_for(panel, panel_elf):
    with pytest.raises(RuntimeError, match="trace=True"):
        panel.trace()
    with panelsim.Panel(panel_elf, trace=True) as traced:
        assert traced.run_scans(1)
        records = traced.trace()
    assert all("kind" in r and "t_us" in r for r in records)
    scans = [r for r in records if r["kind"] == "scan"]
    assert scans[0]["variables"]["Dev_Q_5120_1_ENABLE_AI"] == 1


def test_a_closed_panel_refuses_everything(panel_elf):
    with panelsim.Panel(panel_elf) as panel:
        pass
    assert panel.closed
    for call in (lambda: panel.run_for(0.1), lambda: panel.time, panel.variables, panel.screenshot):
        with pytest.raises(RuntimeError, match="closed"):
            call()


def test_profile_and_coverage_are_kept_only_when_asked_for(panel):
    with pytest.raises(RuntimeError, match="profile=True"):
        panel.profile()
    with pytest.raises(RuntimeError, match="coverage=True"):
        panel.coverage()


def test_profile_counts_every_instruction_from_start_up_on(panel_elf):
    with panelsim.Panel(panel_elf, profile=True) as panel:
        assert panel.run_scans(2)
        profile = panel.profile()
        assert profile["instructions"] == panel.instructions
        assert sum(f["self"] for f in profile["functions"]) == panel.instructions
        folded = [line.rsplit(" ", 1) for line in profile["folded"].splitlines()]
        assert sum(int(count) for _, count in folded) == panel.instructions
        names = {f["name"]: f for f in profile["functions"]}
        assert names["ResetISR"]["calls"] == 1
        assert names["CanvasMsgProc"]["inclusive"] >= names["GrStringDraw"]["inclusive"] > 0
        assert profile["ticks"] == panel.ticks
        assert profile["tick_handler"] == "SysTickIntHandler"
        assert "vexa_ReadAIAll" in {s["name"] for s in profile["services"]}
        assert profile["table"].startswith(f"guest profile: {panel.instructions} instructions")


def test_coverage_grows_with_the_run_and_is_an_lcov_tracefile(panel_elf, tmp_path):
    with panelsim.Panel(panel_elf, coverage=True) as panel:
        start = panel.coverage()
        assert panel.run_scans(2)
        later = panel.coverage()
    assert 0 < start["lines_hit"] < later["lines_hit"] <= later["lines"]
    assert later["summary"].startswith(f"coverage: lines {later['lines_hit']} of ")
    tracefile = later["tracefile"]
    assert "SF:" in tracefile and "DA:" in tracefile and tracefile.endswith("end_of_record\n")
    if shutil.which("lcov"):
        path = tmp_path / "run.info"
        path.write_text(tracefile)
        summary = subprocess.run(
            ["lcov", "--summary", str(path)], capture_output=True, text=True, check=True
        )
        assert f"({later['lines_hit']} of {later['lines']} lines)" in summary.stdout + summary.stderr


def test_a_restored_snapshot_goes_on_as_the_run_it_was_taken_from(panel_elf, tmp_path):
    panel = panelsim.Panel(panel_elf, trace=True, tick_us=100)
    panel.run_for(0.35)
    snapshot = panel.snapshot()
    before = len(panel.trace())
    panel.run_for(0.3)
    later = panel.screenshot()
    variables = panel.variables()
    tail = panel.trace()[before:]
    # Back to the snapshot, in the same panel and in a fresh one: the same run from there on.
    for restored in (panel, panelsim.Panel(panel_elf, trace=True, tick_us=100)):
        restored.restore(snapshot)
        restored.run_for(0.3)
        assert restored.screenshot() == later
        assert restored.variables() == variables
        assert restored.trace() == tail
    (tmp_path / "panel.state").write_bytes(snapshot)
    assert snapshot[:8] == b"PNLSTATE"


def test_going_back_forgets_a_touch_given_later(panel):
    snapshot = panel.snapshot()
    panel.touch(10, 10, ms=50)
    panel.run_for(0.1)
    # Back before that touch was given (and so before its end): the screen is free at once.
    panel.restore(snapshot)
    panel.touch(20, 20, ms=50)
    panel.run_for(0.1)
    panel.press(30, 30)
    panel.release()


def test_a_snapshot_of_a_panel_with_a_peer_restored_onto_the_module_says_so(panel_elf):
    with panelsim.Panel(panel_elf, com1="pty") as with_peer:
        with_peer.run_for(0.2)
        snapshot = with_peer.snapshot()
    with panelsim.Panel(panel_elf) as panel:
        with pytest.warns(UserWarning, match="COM1: the state was saved with a peer"):
            panel.restore(snapshot)
        assert panel.run_scans(1)
        own = panel.snapshot()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            panel.restore(own)


def test_a_snapshot_that_does_not_fit_is_a_value_error_and_changes_nothing(panel_elf):
    panel = panelsim.Panel(panel_elf)
    panel.run_for(0.2)
    good = panel.snapshot()
    now = panel.variables()
    damaged = bytearray(good)
    damaged[len(damaged) // 2] ^= 1
    for bad, message in [(bytes(damaged), "damaged"), (good[:100], "truncated"), (b"x", "state")]:
        with pytest.raises(ValueError, match=message):
            panel.restore(bad)
    assert panel.variables() == now


def test_a_second_module_on_com2_is_driven_and_read(panel_elf):
    with panelsim.Panel(panel_elf, ports={"COM2": "ai,address=2", "COM3": "pty"}) as panel:
        assert panel.ports["COM1"] == "module model at address 01"
        assert panel.ports["COM2"] == "module model at address 02"
        assert panel.ports["COM3"].startswith("pty /dev/")
        com2 = panel.module("com2")
        assert (com2.port, com2.type) == ("COM2", "ai")
        assert set(com2.controls) == {"channel", "fault", "clear-faults"}
        assert com2.channel(3, 1.5) == "channel 3 reads 1.5"
        com2.control("channel", channel=4, value=float("-inf"))
        com2.fault("late", True, seconds=0.5)
        assert com2.faults == ["late"] and com2.address == 2
        assert com2.channels[3:5] == [1.5, "-inf"]
        panel.run_for(0.6)
        assert com2.state["faults"] == []  # for its half second only
        # COM1's module is another, and the first-wave calls still reach it alone.
        panel.set_channel(3, 7)
        assert panel.module().channels[3] == 7 and com2.channels[3] == 1.5
        with pytest.raises(ValueError, match="channel"):
            com2.channel(8, 1.0)
        with pytest.raises(ValueError, match="fault"):
            com2.fault("melt", True)
        with pytest.raises(ValueError, match="COM4 is not wired"):
            panel.module("COM4")
        with pytest.raises(RuntimeError, match="not wired to a built-in device"):
            panel.module("COM3")


def test_the_output_modules_are_driven_and_read(panel_elf):
    with panelsim.Panel(panel_elf, ports={"COM2": "dio,outputs=0x81", "COM3": "ao,1=2.5"}) as panel:
        dio = panel.module("COM2")
        assert dio.type == "dio" and set(dio.controls) == {
            "input", "pulse", "counter", "fault", "clear-faults"}
        assert dio.outputs == [True, False, False, False, False, False, False, True]
        assert dio.input(2, True) == "input 2 on"
        dio.pulse(6, 0.01, on=0.004)
        panel.run_for(0.105)
        assert dio.inputs[2] is True and dio.latched_on[2] is True
        assert dio.counters[6] == 11  # on at once, then every 10 ms
        dio.counter(6, 0xFFFFFFFF)
        panel.run_for(0.01)
        assert (dio.counters[6], dio.overflow[6]) == (0, True)
        with pytest.raises(ValueError, match="channel"):
            dio.input(8, True)
        with pytest.raises(ValueError, match="on time"):
            dio.pulse(1, 0.01, on=0.01)
        ao = panel.module("COM3")
        assert ao.type == "ao" and set(ao.controls) == {"fault", "clear-faults"}
        assert ao.outputs == [0, 2.5, 0, 0] and ao.range == [0, 10]


@pytest.mark.parametrize(
    "ports, message",
    [
        ({"COM5": "ai"}, "no port 'COM5'"),
        ({"COM1": "ai"}, "COM1 is wired by com1="),
        ({"COM2": "ai,9=1"}, "channel '9'"),
        ({"COM2": "modem"}, "modem"),
    ],
)
def test_ports_that_cannot_be_wired_are_value_errors(panel_elf, ports, message):
    with pytest.raises(ValueError, match=message):
        panelsim.Panel(panel_elf, ports=ports)


def test_a_recording_made_from_python_replays(panel_elf, tmp_path):
    recording = tmp_path / "python.jsonl"
    with panelsim.Panel(panel_elf, ports={"COM2": "ai,address=2"}, record=recording,
                        trace=True) as panel:
        panel.module("COM2").channel(3, 1.5)
        panel.set_channel(0, 2.5)  # COM1's replies change: the recording carries them
        panel.fault("silence", 0.2)
        panel.touch(10, 20)
        panel.run_for(0.6)
        trace = panel.trace()
    lines = [json.loads(line) for line in recording.read_text().splitlines()]
    assert lines[0]["ports"] == {"COM2": "module model at address 02"}
    assert {(r.get("port"), r.get("control")) for r in lines if r["kind"] == "module"} == {
        ("COM2", "channel"), ("COM1", "channel"), ("COM1", "fault")}
    assert lines[-1]["kind"] == "end"
    again = tmp_path / "again.jsonl"
    subprocess.run([os.environ["PANELSIM"], panel_elf, "--replay", str(recording), "--trace",
                    str(again)], check=True, capture_output=True, timeout=60)
    assert [json.loads(line) for line in again.read_text().splitlines()] == trace


def test_restore_does_not_go_with_a_recording(panel_elf, tmp_path):
    with panelsim.Panel(panel_elf, record=tmp_path / "r.jsonl") as panel:
        with pytest.raises(RuntimeError, match="recording goes only forward"):
            panel.restore(panel.snapshot())
