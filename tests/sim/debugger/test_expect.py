"""monitor expect from gdb-multiarch: the panel runs until the console or a port's traffic shows
a pattern, and the answer says what matched or why not."""
import os
import re
import subprocess

from conftest import gdb


def push_button(paths):
    return os.path.join(os.path.dirname(paths["image"]), "push_button.elf")


def test_expect_runs_the_panel_to_each_match_in_turn(paths, panel):
    elf = push_button(paths)
    p = panel("--seconds", "3", elf=elf)
    out = gdb(elf, p.port, [
        r"monitor expect 1 push_button: module (\d+) on (COM\d)", "monitor time",
        "monitor expect 200ms pump",
        "monitor touch 170 115 50", r"monitor expect 1 pump (on|off) at tank level (-?\d+)",
        r"monitor expect COM1 1 01:RD;(\d+)\r", "monitor expect COM1 received 1 ^01",
        "monitor expect 1 (unclosed", "kill"])
    first = re.search(r"expect: matched 'push_button: module 1 on COM1' on the console at "
                      r"(\S+) s \(the panel ran on to (\S+) s: maint flush register-cache to "
                      r"see where\)\n  group 1: '1'\n  group 2: 'COM1'\n", out)
    assert first, out
    assert first.group(1) == first.group(2), "halted as the match came, no later"
    assert f"virtual time {first.group(1)} s," in out, out
    # The rest of the start-up line is what came after the match.
    waited = float(first.group(1)) + 0.2
    assert re.search(r"expect: 'pump' not on the console within 0\.200000 s \(the panel ran on "
                     r"to 0\.3\d+ s: maint flush register-cache to see where\); seen so far: "
                     r"',115200,N,8,1\\n'\n", out), out
    ran_on = float(re.search(r"within 0\.200000 s \(the panel ran on to (\S+) s", out).group(1))
    assert waited <= ran_on < waited + 0.02, "the time up, to the next step of the loop"
    assert "expect: matched 'pump on at tank level 0' on the console at 0.4" in out, out
    assert "  group 1: 'on'\n  group 2: '0'\n" in out, out
    assert re.search(r"expect: matched '01:RD;\d+\\r' sent on COM1 at \S+ s\n  group 1: '\d+'",
                     out), out
    assert "expect: matched '01' received on COM1" in out, out
    assert "expect: the pattern (unclosed does not compile at offset 9: " in out, out


def test_what_stops_the_panel_first_ends_the_wait(paths, panel):
    elf = push_button(paths)
    p = panel("--seconds", "1", elf=elf)
    # gdb takes its breakpoints out of a halted target unless told to keep them in.
    out = gdb(elf, p.port, [
        "set breakpoint always-inserted on", "break TogglePump", "monitor touch 170 115 50",
        "monitor expect 2 pump", "maint flush register-cache", "info symbol $pc", "delete",
        r"monitor expect 2 pump (\w+)", "monitor expect 10 never"])
    listing = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True,
                             check=True).stdout
    toggle = int(re.search(r"^([0-9a-f]+) T TogglePump$", listing, re.M).group(1), 16)
    assert ("expect: 'pump' not yet on the console when a breakpoint stopped the panel at "
            f"0x{toggle:08X} (the panel ran on to ") in out, out
    assert "TogglePump in section .text" in out, out
    assert "expect: matched 'pump on' on the console" in out, "on from the breakpoint"
    assert ("expect: 'never' not yet on the console when the run ended (the panel ran on to "
            "1.000000 s: maint flush register-cache to see where); seen so far: "
            r"' at tank level 0\n'") in out, out
    status, _, err = p.finish()
    assert status == 0, err


def test_a_fault_ends_the_wait_where_it_happened(paths, panel):
    elf = os.path.join(paths["faults"], "fault_late.elf")
    p = panel("--seconds", "2", elf=elf)
    out = gdb(elf, p.port, ["monitor expect 2 never", "monitor time", "monitor expect 1 x",
                            "continue"])
    # The fault is met where only blocks are watched, and found exactly by a re-run.
    assert ("expect: 'never' not yet on the console when the panel faulted at 0x6000012A "
            "(the panel ran on to 0.002777 s: maint flush register-cache to see where); seen "
            "so far: ''\n") in out, out
    assert "virtual time 0.002777 s, 0 ticks, 0 scans, 200006 instructions" in out, out
    assert "expect: the panel has faulted" in out, out
    assert "exited with code 03" in out, out
    status, _, err = p.finish()
    assert status == 3 and err.count("guest fault: unmapped read") == 1, err
