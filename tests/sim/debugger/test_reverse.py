"""Going back in the run from gdb-multiarch: reverse-continue, reverse-stepi, reverse-finish."""
import json
import os
import re
import subprocess
import time

import pytest

from conftest import RawClient, gdb

REGISTERS = re.compile(
    r"^(r\d+|sp|lr|pc|xpsr|msp|psp|primask|basepri|faultmask|control)\s+(0x[0-9a-f]+)",
    re.MULTILINE)


def ramp(tmp_path):
    """A module whose channel 0 climbs by 10 a scan, so each scan writes a new value."""
    path = tmp_path / "ramp.json"
    path.write_text(json.dumps({"channels": {"0": {"type": "ramp", "from": 0, "to": 100,
                                                   "period_s": 1}}}))
    return str(path)


def register_blocks(out):
    """Each 'info registers' after a @@regs@@ mark as a dict, in order."""
    return [dict(REGISTERS.findall(block)) for block in out.split("@@regs@@")[1:]]


def test_reverse_continue_reaches_the_previous_write_with_the_previous_value(
        paths, panel, tmp_path):
    trace = tmp_path / "debugged.jsonl"
    p = panel("--seconds", "2", "--module", ramp(tmp_path), "--trace", str(trace), "--vars")
    out = gdb(paths["image"], p.port, [
        "break default_output", "continue", "delete 1", "watch Dev_Q_5120_1_AI0.value",
        "continue", "continue", "continue", "echo @@back@@\\n", "reverse-continue",
        "print Dev_Q_5120_1_AI0.value", "echo @@back@@\\n", "reverse-continue",
        "print Dev_Q_5120_1_AI0.value", "echo @@on@@\\n", "continue", "continue", "continue",
        "print Dev_Q_5120_1_AI0.value", "delete", "continue"])
    forward, first, second = out.split("@@back@@")
    assert "Old value = 30" in forward and "New value = 40" in forward, out
    # Backwards the watchpoint sees the write undone: stopped at the storing instruction,
    # the variable holds what it held before it.
    assert "Old value = 40" in first and "New value = 30" in first, out
    assert "var_set" in first and "= 30" in first, out
    second, on = second.split("@@on@@")
    assert "Old value = 30" in second and "New value = 20" in second and "= 20" in second, out
    # Forward again over the same writes, and on past where the run had been.
    assert "New value = 30" in on and "New value = 40" in on and "New value = 50" in on, out
    assert "$3 = 50" in on, out
    status, printed, _ = p.finish()
    assert status == 0, p.result
    # The trace and the scans printed are those of the run nobody went back in.
    plain = tmp_path / "plain.jsonl"
    done = subprocess.run([paths["panelsim"], paths["image"], "--seconds", "2", "--module",
                           ramp(tmp_path), "--trace", str(plain), "--vars"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert trace.read_text() == plain.read_text()

    def scans(text):
        return [line for line in text.splitlines() if line.startswith("scan ")]
    assert len(scans(done.stdout)) > 10 and scans(printed) == scans(done.stdout)


def test_ten_reverse_steps_and_ten_steps_return_to_the_same_registers(paths, panel, tmp_path):
    p = panel("--seconds", "2", "--module", ramp(tmp_path))
    show = ["echo @@regs@@\\n", "info registers", "x/4xw $sp"]
    out = gdb(paths["image"], p.port, [
        "break default_output", "continue", "continue", "delete", "stepi 3", *show,
        "stepi 10", *show, "reverse-stepi 10", *show, "stepi 10", *show,
        "reverse-stepi", *show, "kill"])
    start, ahead, back, again, one_back = register_blocks(out)
    assert start and start != ahead, out
    assert back == start, out
    assert again == ahead, out
    assert one_back != ahead, out
    # The stack words come back as well: memory is restored with the registers.
    words = re.findall(r"0x20ff[0-9a-f]{2}:\s+((?:0x[0-9a-f]+\s*){4})", out)
    assert len(words) == 5 and words[0] == words[2] and words[1] == words[3], out


def test_reverse_finish_checkpoints_and_the_beginning(paths, panel):
    p = panel("--seconds", "1")
    out = gdb(paths["image"], p.port, [
        "reverse-stepi", "break var_set", "continue", "monitor checkpoint",
        "echo @@regs@@\\n", "info registers", "continue", "continue", "monitor restore 1",
        "maint flush register-cache", "echo @@regs@@\\n", "info registers", "reverse-finish", "bt 1",
        "monitor restore 9", "kill"])
    assert "No more reverse-execution history." in out, out
    assert re.search(r"checkpoint 1 at instruction \d+, 0\.\d+ s", out), out
    at_mark, restored = register_blocks(out)
    assert at_mark == restored and at_mark["pc"].startswith("0x"), out
    # reverse-finish goes back to the call of var_set, in its caller.
    assert re.search(r"#0\s+.*in (?!var_set)\w+", out.split("@@regs@@")[-1]), out
    assert "restore: no checkpoint 9 (1 taken)" in out, out


def test_a_change_from_the_debugger_ends_the_history_before_it(paths, panel):
    # A re-run from before the change would not make it again: going back stops there.
    p = panel("--seconds", "1")
    out = gdb(paths["image"], p.port, [
        "break var_set", "continue", "stepi", "echo @@before@@\\n", "reverse-stepi",
        "monitor touch 10 10", "echo @@after@@\\n", "reverse-stepi", "kill"])
    before, after = out.split("@@before@@")[1].split("@@after@@")
    assert "No more reverse-execution history." not in before, out
    assert "No more reverse-execution history." in after, out


def test_going_back_is_refused_with_a_peer_on_com1(paths, panel):
    p = panel("--seconds", "1", "--com1", "pty")
    out = gdb(paths["image"], p.port, ["break var_set", "continue", "reverse-stepi", "kill"])
    assert "Breakpoint 1, var_set" in out, out
    assert "Remote failure reply: E01" in out, out
    assert "the peer on COM1 does not answer again" in p.end(), out


@pytest.mark.parametrize("image,signal,before", [
    # a load from unmapped memory: back to the instruction that made the bad address
    ("fault_unmapped", "SIGSEGV", r"<ResetISR\+\d+>:\s+mov"),
    ("fault_undefined", "SIGILL", r"<ResetISR>:\s+push"),
    # faults in fetching what a branch reached: back to the branch itself
    ("hostile_arm_mode", "SIGBUS", r"<copied\+\d+>:\s+bx\s+r0"),
    ("hostile_wild_driver", "SIGSEGV", r"<copied\+\d+>:\s+blx\s+r12"),
])
def test_back_from_a_fault_to_its_cause(paths, panel, image, signal, before):
    elf = os.path.join(paths["faults"], f"{image}.elf")
    p = panel("--seconds", "1", elf=elf)
    out = gdb(elf, p.port, ["continue", "reverse-stepi", "x/i $pc", "print/x $r0", "stepi",
                            "continue", "continue"])
    assert out.count(f"Program received signal {signal}") == 2, out
    # One instruction back, before it ran.
    assert re.search(r"=> 0x[0-9a-f]+ " + before, out), out
    assert "exited with code 03" in out, out
    status, _, err = p.finish()
    assert status == 3
    assert err.count("guest fault:") == 1, err


def test_reverse_continue_from_a_fetch_fault_stops_at_the_branch(paths, panel):
    # The branch that ran last before the fault is the place back, breakpoint and all.
    elf = os.path.join(paths["faults"], "hostile_arm_mode.elf")
    listing = subprocess.run(["arm-none-eabi-objdump", "-d", elf, "--disassemble=copied"],
                             capture_output=True, text=True, check=True).stdout
    branch = int(re.search(r"^([0-9a-f]+):\s+[0-9a-f ]+\s+bx\s+r0", listing, re.M).group(1), 16)
    p = panel("--seconds", "1", elf=elf)
    out = gdb(elf, p.port, [f"break *{branch:#x}", "continue", "continue", "reverse-continue",
                            "print/x $pc", "kill"])
    assert "Program received signal SIGBUS" in out, out
    assert out.count("Breakpoint 1, ") == 2, out
    assert f"= {branch:#x}" in out, out
    assert "No more reverse-execution history" not in out, out
    err = p.end()
    assert err.count("guest fault:") == 1 and err.count("no __var_table") == 1, err


def test_going_back_after_a_long_run_lands_where_it_should(paths, panel):
    # Long enough for the server to thin out its checkpoints more than once.
    listing = subprocess.run(["arm-none-eabi-nm", paths["image"]], capture_output=True,
                             text=True, check=True).stdout
    symbols = {f[2]: int(f[0], 16) for f in map(str.split, listing.splitlines()) if len(f) == 3}
    tick, count = symbols["hmi_TimerTrigger"], symbols["g_TimerTicksCount"]
    p = panel("--seconds", "3600")
    c = RawClient(p.port)

    def resume(packet):
        c.send(c.frame(packet))
        assert c.ack() == b"+"
        return c.packet()

    def ticks():
        return int.from_bytes(bytes.fromhex(c.request(b"m%x,4" % count).decode()), "little")

    c.send(c.frame(b"c"))
    assert c.ack() == b"+"
    time.sleep(2)
    c.send(b"\x03")
    assert c.packet().startswith(b"T02")
    here = c.request(b"g")
    assert ticks() > 1000
    # One step back and one forward: the same registers.
    assert resume(b"bs").startswith(b"T05")
    assert c.request(b"g") != here
    assert resume(b"s").startswith(b"T05")
    assert c.request(b"g") == here
    # Back to the last tick's entry, then on to the next one: one tick apart.
    assert c.request(b"Z0,%x,2" % tick) == b"OK"
    assert resume(b"bc").startswith(b"T05")
    back = ticks()
    assert resume(b"c").startswith(b"T05")
    assert ticks() == back + 1
    c.send(c.frame(b"k"))
    assert c.ack() == b"+"
    c.close()
    assert p.finish()[0] == 130


def test_the_first_instruction_is_the_edge_of_the_history(paths, panel):
    p = panel("--seconds", "1")
    c = RawClient(p.port)

    def resume(packet):
        c.send(c.frame(packet))
        assert c.ack() == b"+"
        return c.packet()

    start = c.request(b"g")
    assert resume(b"s") == b"T05thread:1;"
    # From the second instruction one step back is the first, still inside the history.
    assert resume(b"bs") == b"T05thread:1;"
    assert c.request(b"g") == start
    assert resume(b"bs") == b"T05replaylog:begin;thread:1;"
    assert resume(b"bc") == b"T05replaylog:begin;thread:1;"
    assert c.request(b"g") == start
    assert c.request(b"D") == b"OK"
    c.close()
    assert p.finish()[0] == 0
