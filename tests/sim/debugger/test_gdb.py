"""panelsim's debugger server against gdb-multiarch and a hand-made client."""
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.request

import pytest

from conftest import RawClient, gdb



def symbol_address(elf, name):
    """The address of a symbol of the image, from its symbol table."""
    listing = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16)
    raise AssertionError(f"no symbol {name} in {elf}")

def values(output, name):
    return [int(v) for v in re.findall(rf"^\$\d+ = (-?\d+)$", output, re.M)]


def test_timer_breakpoint_sees_one_tick_per_stop(paths, panel):
    p = panel("--seconds", "5")
    out = gdb(paths["image"], p.port, [
        "break hmi_TimerTrigger", "continue", "print g_TimerTicksCount",
        "continue", "print g_TimerTicksCount", "continue", "print g_TimerTicksCount", "kill"])
    counts = values(out, "g_TimerTicksCount")
    assert len(counts) == 3, out
    assert counts[1] == counts[0] + 1 and counts[2] == counts[1] + 1, out
    assert out.count("Breakpoint 1, hmi_TimerTrigger ()") == 3, out


@pytest.mark.parametrize("command,announce", [
    ("watch", "Hardware watchpoint 2: Dev_Q_5120_1_AI0.value"),
    ("rwatch", "Hardware read watchpoint 2: Dev_Q_5120_1_AI0.value"),
    ("awatch", "Hardware access (read/write) watchpoint 2: Dev_Q_5120_1_AI0.value"),
])
def test_watchpoints_stop_in_the_scan(paths, panel, command, announce):
    p = panel("--seconds", "5", "--ai", "0=12.7")
    # Set once start-up has cleared the data, at the first output scan.
    out = gdb(paths["image"], p.port, [
        "break default_output", "continue", "delete 1", f"{command} Dev_Q_5120_1_AI0.value",
        "continue", "bt", "print Dev_Q_5120_1_AI0.value", "kill"])
    assert announce in out, out
    stop = out.split(announce, 2)[2]
    # The stop lies in the scan: the poll, the output scan or the variable code they call.
    assert re.search(r"polling_Dev_Q_5120_1|default_output|var_\w+", stop), out
    if command == "watch":
        assert "Old value = 0" in stop and "New value = 12" in stop, out
        assert "polling_Dev_Q_5120_1" in stop, out
    else:
        assert "Value = " in stop, out


def test_a_watch_range_must_lie_in_mapped_memory(paths, panel):
    # gdb reads the whole watched value at every hit; a range that reaches past the data
    # region cannot be read, and gdb would never stop on it. So the server refuses it, and a
    # range that ends exactly at the region's end works.
    data = 0x60800000
    end = (symbol_address(paths["image"], "_ebss") + 0xFFF) & ~0xFFF
    p = panel("--seconds", "1")
    out = gdb(paths["image"], p.port, [
        "break main", "continue", "delete 1",
        f"watch *(char(*)[{end - data + 1}]){data:#x}", "continue", "delete 2",
        f"awatch *(char(*)[2]){end - 1:#x}", "continue", "delete 3",
        f"watch *(char(*)[{end - data}]){data:#x}", "continue", "kill"])
    assert out.count("Could not insert hardware watchpoint") == 2, out
    assert re.search(r"Hardware watchpoint 4: .*\n+Old value = ", out), out
    err = p.end()
    assert f"watchpoint of {end - data + 1} bytes at {data:#010X} refused".replace("0X", "0x") \
        in err, err
    assert err.count("reaches outside the mapped memory") == 2, err


def test_vector_table_registers_and_set_var(paths, panel, tmp_path):
    binary = tmp_path / "panel_app.bin"
    subprocess.run([paths["objcopy"], "-O", "binary", paths["image"], str(binary)], check=True)
    table = binary.read_bytes()[:71 * 4]
    expected = [int.from_bytes(table[i:i + 4], "little") for i in range(0, len(table), 4)]

    p = panel("--seconds", "0.5", "--vars")
    out = gdb(paths["image"], p.port, [
        "x/71xw 0x60000000", "info registers",
        "break default_output", "continue",
        "set var Dev_Q_5120_1_ENABLE_DEVICE.value = 77", "delete", "detach"])
    words = [int(w, 16) for w in re.findall(r"0x([0-9a-f]{8})", "\n".join(
        line.split(":", 1)[1] for line in out.splitlines() if line.startswith("0x60000")))]
    assert words[:71] == expected, out
    for name in [f"r{i}" for i in range(13)] + ["sp", "lr", "pc", "xpsr", "msp", "psp",
                                                "primask", "basepri", "faultmask", "control"]:
        assert re.search(rf"^{name}\s+0x", out, re.M), f"{name} missing:\n{out}"
    status, stdout, _ = p.finish()
    assert status == 0
    scans = re.findall(r"^scan \d+ .*$", stdout, re.M)
    assert "ENABLE_DEVICE=77" in scans[0], stdout


def test_backtrace_from_the_first_paint_reaches_the_platform(paths, panel):
    p = panel("--seconds", "1")
    out = gdb(paths["image"], p.port, ["break CanvasMsgProc", "continue", "bt", "kill"])
    assert "Breakpoint 1, CanvasMsgProc" in out, out
    frames = re.findall(r"^#(\d+)\s+(.*)$", out, re.M)
    assert frames[0][1].startswith("CanvasMsgProc"), out
    # The chain ends where the platform called into the image.
    assert "0x00100000" in frames[-1][1], out


@pytest.mark.parametrize("kind,signal", [
    ("unmapped", "SIGSEGV"), ("undefined", "SIGILL"), ("park", "SIGBUS"),
    # in the middle of a block, long after the last halt
    ("late", "SIGSEGV")])
def test_fault_stops_in_the_debugger(paths, panel, kind, signal):
    elf = os.path.join(paths["faults"], f"fault_{kind}.elf")
    p = panel("--seconds", "1", elf=elf)
    # Going on from the fault ends the run, a step as well as a continue (never a hang).
    going_on = "stepi" if kind == "undefined" else "continue"
    out = gdb(elf, p.port, ["continue", "info registers", "bt", "x/i $pc", going_on])
    assert f"Program received signal {signal}" in out, out
    assert re.search(r"^pc\s+0x", out, re.M) and re.search(r"^#0 ", out, re.M), out
    assert "exited with code 03" in out, out
    status, _, err = p.finish()
    assert status == 3
    # The report is printed once, at the stop, with the source line beside the symbol.
    assert err.count("guest fault:") == 1, err
    assert re.search(r"pc 0x[0-9A-F]{8} \([^,]+, .*(fault_image\.S|image_frame\.inc):\d+\)", err), err
    if kind in ("unmapped", "late"):
        # Stopped at the load itself, not at the start of its block, and so says the report.
        load = re.search(r"=> 0x([0-9a-f]+) <[^>]*>:\s+ldr\s+r0, \[r0", out)
        assert load, out
        assert f"pc 0x{int(load.group(1), 16):08X} " in err, err


def test_reset_then_continue_hits_main_again(paths, panel):
    p = panel("--seconds", "5")
    commands = ["break main", "continue"]
    for _ in range(3):
        commands += ["monitor reset", "continue", "monitor time"]
    out = gdb(paths["image"], p.port, commands + ["kill"])
    assert out.count("Breakpoint 1, main ()") == 4, out
    # Each power-on reaches main at the same virtual time, after the same instructions.
    times = re.findall(r"^virtual time .*$", out, re.M)
    assert len(times) == 3 and len(set(times)) == 1, out


def test_monitor_commands(paths, panel, tmp_path):
    shot = tmp_path / "screen.png"
    p = panel("--seconds", "2")
    out = gdb(paths["image"], p.port, [
        "monitor help", "break default_output", "continue", "monitor vars", "monitor time",
        "monitor ai 3 5.5", "monitor ai 4 -inf", "monitor ai 4 5,5", "monitor fault silence on", "monitor fault silence off",
        "monitor touch 10 20 50", "monitor maskisr on", f"monitor screenshot {shot}",
        "print g_TimerTicksCount", "monitor tick", "print g_TimerTicksCount",
        "monitor bogus", "kill"])
    assert "maskisr on|off" in out and "AI3 reads 5.5" in out, out
    assert "AI4 reads -inf" in out and "VALUE a number (or nan, inf, -inf)" in out, out
    assert "ENABLE_DEVICE=1" in out and "tick delivered" in out, out
    assert "unknown monitor command: bogus (monitor help lists them)" in out, out
    before, after = values(out, "g_TimerTicksCount")[-2:]
    assert after == before + 1, out
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_monitor_refusals_checkpoints_and_their_counts(paths, panel):
    p = panel("--seconds", "2")
    out = gdb(paths["image"], p.port, [
        "monitor checkpoint", "break var_set", "continue", "monitor time", "monitor checkpoint",
        "monitor touch 999 999", "monitor touch -1 0", "monitor touch 0 240",
        "monitor touch 1 1 3600001", "monitor restore 1", "monitor tick", "monitor restore 2",
        "monitor touch 319 239 0", "monitor restore 1", "monitor restore 4",
        "monitor checkpoint", "monitor restore 3", "kill"])
    # Before main the image's data are garbage: no tick then, and nothing refused changes
    # the panel, so the history before it stays.
    assert out.count("touch: X is 0 to 319, Y 0 to 239, MS 0 to 3600000") == 4, out
    assert "tick: the reset routine runs, and before main" in out, out
    assert out.count("restore: back at checkpoint") == 3, out
    # One count of instructions and one time, whichever command shows them.
    time = re.search(r"^virtual time (\d+\.\d+ s), \d+ ticks, \d+ scans, (\d+) instructions$",
                     out, re.M)
    assert time, out
    assert f"checkpoint 2 at instruction {time.group(2)}, {time.group(1)}" in out, out
    # A press taken ends the history before it, and restoring there says why not.
    assert "touch at 319,239 for 0 ms" in out, out
    assert "restore: checkpoint 1 is gone: the panel was changed from the debugger" in out, out
    assert "restore: no checkpoint 4 (2 taken)" in out, out
    assert re.search(r"^checkpoint 3 at instruction \d+", out, re.M), out


def test_raw_protocol_client(paths, panel):
    p = panel("--seconds", "200")
    c = RawClient(p.port)
    assert c.request(b"?").startswith(b"T05")
    assert b"PacketSize=4000" in c.request(b"qSupported:swbreak+;hwbreak+")
    assert c.request(b"m0,4") == b"E01"            # page 0 lies outside the map
    assert c.request(b"mzz,4") == b"E01"           # malformed
    assert c.request(b"Z9,0,0") == b""             # unsupported
    assert c.request(b"p99") == b"E01"
    assert c.request(b"M60000000,2:0000") == b"E01"  # the code is never patched
    assert c.request(b"X60800000,2:\x7d\x03\x01") == b"OK"  # binary, escapes undone
    assert c.request(b"m60800000,2") == b"2301"
    assert c.request(b"Z0,50000000,2") == b"E01"     # no code there
    c.send(b"$?#00")                               # checksum error
    assert c.ack() == b"-"
    c.send(b"$" + b"m" * 0x5000 + b"#00")          # oversized
    assert c.ack() == b"-"
    c.send(b"garbage outside any packet")
    assert c.request(b"qC") == b"QC1"
    c.send(c.frame(b"c"))
    assert c.ack() == b"+"
    c.send(b"\x03")
    assert c.packet().startswith(b"T02")
    c.send(b"$m6000")                              # and gone in the middle of a packet
    c.close()
    status, out, _ = p.finish()
    assert status == 0 and "summary:" in out


@pytest.mark.parametrize("pause", [None, 0.001, 0.005])
def test_an_interrupt_right_after_a_continue_halts(paths, panel, pause):
    # In the same segment as the continue, or a few milliseconds after it.
    p = panel("--seconds", "60")
    c = RawClient(p.port)
    assert c.request(b"?").startswith(b"T05")
    if pause is None:
        c.send(c.frame(b"c") + b"\x03")
    else:
        c.send(c.frame(b"c"))
        time.sleep(pause)
        c.send(b"\x03")
    assert c.ack() == b"+"
    assert c.packet().startswith(b"T02"), "the interrupt was lost"
    assert c.request(b"D") == b"OK"
    c.close()
    status, out, _ = p.finish()
    assert status == 0 and "virtual time  60.000000 s" in out


def test_an_interrupt_halts_a_run_that_waits_for_the_wall_clock(paths, panel):
    # Few guest blocks run in a wall second here: the loop asks for interrupts as well.
    p = panel("--seconds", "60", "--realtime", "--tick-us", "1000000")
    c = RawClient(p.port)
    assert c.request(b"?").startswith(b"T05")
    c.send(c.frame(b"c"))
    assert c.ack() == b"+"
    time.sleep(1)
    asked = time.monotonic()
    c.send(b"\x03")
    assert c.packet().startswith(b"T02")
    assert time.monotonic() - asked < 5
    c.send(c.frame(b"k"))
    assert c.ack() == b"+"
    c.close()
    assert p.finish()[0] == 130


def test_a_thumb_bit_cleared_from_the_debugger_faults_as_a_branch_would(paths, panel):
    # xPSR written without the Thumb bit: the next block stops the run, as after a bx to an
    # even address (the engine would otherwise run the code as ARM code).
    p = panel("--seconds", "1")
    c = RawClient(p.port)
    assert c.request(b"Z0,%x,2" % symbol_address(paths["image"], "main")) == b"OK"
    c.send(c.frame(b"c"))
    assert c.ack() == b"+" and c.packet().startswith(b"T05")
    assert c.request(b"P10=00000000") == b"OK"
    c.send(c.frame(b"c"))
    assert c.ack() == b"+"
    assert c.packet() == b"T0athread:1;"
    c.send(c.frame(b"c"))
    assert c.ack() == b"+"
    c.close()
    status, _, err = p.finish()
    assert status == 3 and "without the Thumb bit" in err, err


def test_stop_replies_name_their_reason(paths, panel):
    tick = symbol_address(paths["image"], "hmi_TimerTrigger")
    count = symbol_address(paths["image"], "g_TimerTicksCount")

    def resume(c, packet):
        c.send(c.frame(packet))
        assert c.ack() == b"+"
        return c.packet()

    # A client that does not know the break kinds hears a plain trap; nothing lies behind the
    # first instruction.
    p = panel("--seconds", "1")
    c = RawClient(p.port)
    assert b"swbreak+" in c.request(b"qSupported:hwbreak+")
    assert resume(c, b"bs") == b"T05replaylog:begin;thread:1;"
    assert c.request(b"Z0,%x,2" % tick) == b"OK"
    assert resume(c, b"c") == b"T05thread:1;"
    assert c.request(b"D") == b"OK"
    c.close()
    assert p.finish()[0] == 0

    p = panel("--seconds", "1")
    c = RawClient(p.port)
    c.request(b"qSupported:swbreak+;hwbreak+")
    for point, stop in [(b"0,%x,2" % tick, b"swbreak:"), (b"1,%x,2" % tick, b"hwbreak:"),
                        (b"2,%x,4" % count, b"watch:%X" % count),
                        (b"3,%x,4" % count, b"rwatch:%X" % count),
                        (b"4,%x,4" % count, b"awatch:%X" % count)]:
        assert c.request(b"Z" + point) == b"OK"
        assert resume(c, b"c") == b"T05" + stop + b";thread:1;", point
        assert c.request(b"z" + point) == b"OK"
    assert resume(c, b"s") == b"T05thread:1;"
    assert resume(c, b"c") == b"W00"
    c.close()
    assert p.finish()[0] == 0


def test_a_client_that_goes_while_the_panel_runs(paths, panel):
    p = panel("--seconds", "30")
    c = RawClient(p.port)
    c.send(c.frame(b"c"))
    assert c.ack() == b"+"
    c.send(b"+" * 100000 + b"$g#67" * 1000)  # a flood while running, then gone
    c.close()
    status, out, _ = p.finish()
    assert status == 0 and "virtual time  30.000000 s" in out


def test_sigterm_ends_a_run_whose_client_reads_slowly(paths, panel):
    # A client with a small receive buffer asks for many replies and then reads a byte now
    # and then: every write of the server stalls, yet SIGTERM ends the run at once.
    p = panel("--seconds", "5")
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", p.port))
    sock.sendall(b"".join(RawClient.frame(b"m60800000,1000") for _ in range(400)))
    stop = threading.Event()

    def trickle():
        while not stop.wait(0.2):
            try:
                sock.recv(1)
            except OSError:
                return
    reader = threading.Thread(target=trickle)
    reader.start()
    try:
        time.sleep(1)
        signalled = time.monotonic()
        p.process.send_signal(signal.SIGTERM)
        status, _, err = p.finish()
        waited = time.monotonic() - signalled
    finally:
        stop.set()
        reader.join()
        sock.close()
    assert status == 130, err
    assert "interrupted" in err, err
    assert waited < 5, f"SIGTERM took {waited:.1f} s"


def strip_wall(text):
    return re.sub(r"\(\d+\.\d+ s wall\)", "", text)


def test_detach_runs_on_as_without_a_debugger(paths, panel, tmp_path):
    plain_trace = tmp_path / "plain.jsonl"
    plain = subprocess.run([paths["panelsim"], paths["image"], "--seconds", "1", "--trace",
                            str(plain_trace)], capture_output=True, text=True, timeout=60)
    assert plain.returncode == 0
    debug_trace = tmp_path / "debug.jsonl"
    p = panel("--seconds", "1", "--trace", str(debug_trace))
    gdb(paths["image"], p.port, [
        "break hmi_TimerTrigger", "watch Dev_Q_5120_1_ERROR", "continue", "continue",
        "stepi", "stepi", "delete", "detach"])
    status, out, _ = p.finish()
    assert status == 0
    assert strip_wall(out.split("\n", 1)[0] if False else out).replace(
        str(debug_trace), "T") == strip_wall(plain.stdout).replace(str(plain_trace), "T")
    assert debug_trace.read_text() == plain_trace.read_text()


def instruction_address(elf, function, mnemonic):
    listing = subprocess.run(["arm-none-eabi-objdump", "-d", elf, f"--disassemble={function}"],
                             capture_output=True, text=True, check=True).stdout
    match = re.search(rf"^([0-9a-f]+):\s+[0-9a-f ]+\s+{mnemonic}\b", listing, re.M)
    assert match, listing
    return int(match.group(1), 16)


@pytest.mark.parametrize("maskisr", ["on", "off"])
def test_a_step_into_a_service_runs_it_whole(paths, panel, maskisr):
    # hmi_DelayUS ends in a jump to the platform's delay service, which returns to main. The
    # ticks that fell due during the 100 ms wait run right after it.
    jump = instruction_address(paths["image"], "hmi_DelayUS", "bx")
    p = panel("--seconds", "1")
    out = gdb(paths["image"], p.port, [
        f"monitor maskisr {maskisr}", f"break *{jump:#x}", "continue", "monitor time", "delete",
        "stepi", "info symbol $pc", "monitor time", "kill"])
    micros = [float(t) for t in re.findall(r"^virtual time (\d+\.\d+) s", out, re.M)]
    assert len(micros) == 2, out
    assert micros[1] - micros[0] >= 0.1, out  # the delay ran inside that one step
    where = re.search(r"^(\w+) \+ \d+ in section|^(\w+) in section", out, re.M)
    assert where, out
    # Masked, the step ends back in main; unmasked it may end in the tick handler that came
    # due, as a core with interrupts enabled would.
    assert (where.group(1) or where.group(2)) == ("main" if maskisr == "on" else
                                                  "SysTickIntHandler"), out


def test_a_step_from_the_end_of_a_call_reaches_the_next_guest_instruction(paths, panel):
    # The tick handler's last instruction returns to the platform, which runs on to the
    # next guest instruction, wherever that is.
    ret = instruction_address(paths["image"], "hmi_TimerTrigger", "(bx|pop)")
    p = panel("--seconds", "1")
    out = gdb(paths["image"], p.port, [
        "break main", "continue", "delete", f"break *{ret:#x}", "continue", "delete", "stepi",
        "print/x $pc", "info symbol $pc", "kill"])
    pcs = [int(v, 16) for v in re.findall(r"^\$\d+ = 0x([0-9a-f]+)$", out, re.M)]
    assert pcs and 0x60000000 <= pcs[-1] < 0x60800000 and pcs[-1] != ret, out


def test_a_watchpoint_and_a_breakpoint_that_meet_both_stop(paths, panel):
    # var_set stores the value inside an IT block and returns right after: a watchpoint on
    # the value and a breakpoint on the return, two instructions apart.
    ret = instruction_address(paths["image"], "var_set", "bx")
    p = panel("--seconds", "2", "--ai", "0=12.7")
    out = gdb(paths["image"], p.port, [
        "break default_output", "continue", "delete", f"break *{ret:#x}",
        "watch Dev_Q_5120_1_AI0.value", "continue", "continue", "print/x $pc", "continue",
        "print/x $pc", "kill"])
    watch = out.index("New value = 12")
    first = out.index("Breakpoint 2, ", watch)
    variable = symbol_address(paths["image"], "Dev_Q_5120_1_AI0")
    assert f"variable={variable:#x} <Dev_Q_5120_1_AI0>" in out[first:first + 200], out
    pcs = re.findall(r"^\$\d+ = (0x[0-9a-f]+)$", out, re.M)
    assert pcs == [f"{ret:#x}", f"{ret:#x}"], out


def test_the_live_page_shows_the_halt(paths, panel):
    p = panel("--seconds", "2", "--http", "127.0.0.1:0")
    url = None
    while url is None:
        line = p.process.stdout.readline()
        assert line, "no live view line"
        match = re.match(r"live view at (http://\S+)", line)
        url = match and match.group(1)

    def state():
        with urllib.request.urlopen(url + "api/state", timeout=10) as reply:
            return json.load(reply)

    # Served while the panel waits halted before the reset routine (once the run has begun).
    deadline = time.monotonic() + 10
    first = state()
    while not first["halted"] and time.monotonic() < deadline:
        time.sleep(0.05)
        first = state()
    assert first["halted"] and first["paused"] and first["t_us"] == 0, first
    out = gdb(paths["image"], p.port, [
        "break hmi_TimerTrigger", "continue",
        f"shell /usr/bin/python3 -c \"import urllib.request;print(urllib.request.urlopen('{url}api/state').read().decode())\"",
        "delete", "detach"])
    halted = json.loads(re.search(r"^\{.*\}$", out, re.M).group(0))
    assert halted["halted"] and halted["ticks"] >= 1, out
    status, _, _ = p.finish()
    assert status == 0


def test_monitor_drives_a_module_on_com2_and_the_recording_replays(paths, panel, tmp_path):
    recording, trace, again = (tmp_path / n for n in ("rec.jsonl", "run.jsonl", "again.jsonl"))
    p = panel("--seconds", "1", "--com2", "ai,address=2", "--record", str(recording),
              "--trace", str(trace))
    out = gdb(paths["image"], p.port, [
        "monitor ai COM2 3 5.5", "monitor fault com2 silence on", "monitor port COM2",
        "monitor ai 0 7", "monitor port COM2 channel 9 1", "monitor port COM2 fault melt on",
        "monitor port COM4", "monitor port COM2 clear-faults", "monitor ai COM3 1 1",
        "continue"])
    # With two ports wired, every answer about one names it.
    assert "COM2: AI3 reads 5.5" in out and "COM2: fault silence on" in out, out
    assert "COM2: module model at address 02" in out, out
    assert '"channels":[0.0,0.0,0.0,5.5,0.0,0.0,0.0,0.0]' in out, out
    assert '"faults":["silence"]' in out and "channel CHANNEL VALUE" in out, out
    assert "COM1: AI0 reads 7" in out and "COM2: no faults" in out, out
    assert "port: channel: channel is a whole number from 0 to 7, not '9'" in out, out
    assert "port: fault: fault is one of silence" in out, out
    assert "port: COM4 is not wired" in out, out
    assert "ai: COM3 is not wired to the built-in module" in out, out
    status, _, err = p.finish()
    assert status == 0, err
    lines = [json.loads(line) for line in recording.read_text().splitlines()]
    assert lines[0]["ports"] == {"COM2": "module model at address 02"}
    assert [(r["port"], r["control"]) for r in lines if r["kind"] == "module"] == [
        ("COM2", "channel"), ("COM2", "fault"), ("COM1", "channel"), ("COM2", "clear-faults")]
    done = subprocess.run([paths["panelsim"], paths["image"], "--replay", str(recording),
                           "--trace", str(again)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert again.read_text() == trace.read_text()


def test_monitor_sets_a_digital_modules_inputs_and_reads_its_counters(paths, panel, tmp_path):
    recording = tmp_path / "rec.jsonl"
    p = panel("--seconds", "1", "--com2", "dio,outputs=0x03", "--record", str(recording))
    out = gdb(paths["image"], p.port, [
        "monitor port COM2 input 3 on", "monitor port COM2 counter 3 41",
        "monitor port COM2 pulse 5 20ms", "monitor port COM2", "monitor port COM2 input 8 on",
        "continue"])
    assert "COM2: input 3 on" in out and "COM2: counter 3 reads 41" in out, out
    assert "COM2: input 5 pulses" in out and "COM2: digital I/O module at address 01" in out, out
    assert '"outputs":[true,true,false,false,false,false,false,false]' in out, out
    assert '"inputs":[false,false,false,true,false,true,false,false]' in out, out
    assert '"counters":[0,0,0,41,0,1,0,0]' in out, out
    assert "input CHANNEL on|off" in out and "pulse CHANNEL PERIOD [ON]" in out, out
    assert "port: input: channel is a whole number from 0 to 7, not '8'" in out, out
    status, _, err = p.finish()
    assert status == 0, err
    lines = [json.loads(line) for line in recording.read_text().splitlines()]
    assert lines[0]["ports"] == {"COM2": "digital I/O module at address 01"}
    assert [r["control"] for r in lines if r["kind"] == "module"] == ["input", "counter", "pulse"]


def test_monitor_cuts_the_power_and_the_recording_replays(paths, panel, tmp_path):
    recording, trace, again = (tmp_path / n for n in ("rec.jsonl", "run.jsonl", "again.jsonl"))
    p = panel("--seconds", "2", "--record", str(recording), "--trace", str(trace))
    out = gdb(paths["image"], p.port, ["monitor powercut 0.75", "continue"])
    assert "power cut at 0.750000 s" in out, out
    status, stdout, err = p.finish()
    assert status == 0, err
    assert "  power         cut at 0.750000 s" in stdout, stdout
    lines = [json.loads(line) for line in recording.read_text().splitlines()]
    assert [r for r in lines if r.get("control") == "power_cut"] == [
        {"kind": "control", "control": "power_cut", "t_us": 0, "at_us": 750000}]
    assert lines[-1] == {"kind": "end", "t_us": 750000}
    done = subprocess.run([paths["panelsim"], paths["image"], "--replay", str(recording),
                           "--trace", str(again)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert again.read_text() == trace.read_text()
