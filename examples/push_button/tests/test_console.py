# What the example writes to its debug console (DebugLog on the trace port), read and waited
# for in virtual time; and the module's traffic on COM1 waited for the same way.
import re

import pytest

import panelsim
from conftest import PUMP


def test_the_console_tells_the_start_and_each_press_in_order(panel):
    start = panel.expect(r"push_button: module (\d+) on (COM\d)")
    assert start.groups() == ("1", "COM1")
    panel.touch(*PUMP, ms=80)
    assert panel.expect(re.compile(r"pump (on|off) at tank level (-?\d+)")).group(1) == "on"
    panel.run_for(0.3)
    panel.touch(*PUMP, ms=80)
    assert panel.expect(r"pump (on|off)").group(1) == "off"
    # What was matched is passed: no second "pump on" comes.
    with pytest.raises(panelsim.ExpectTimeout) as failed:
        panel.expect("pump on", timeout=0.2)
    assert "'pump on' not on the console within 0.2 s of virtual time" in str(failed.value)
    assert failed.value.seen == " at tank level 0\n"  # the rest of the last line
    assert panel.console.splitlines()[1:] == ["pump on at tank level 0", "pump off at tank level 0"]
    assert panel.itm_records() == []


def test_a_silent_module_is_told_once_on_the_console(panel):
    panel.module().fault("silence", True, seconds=0.5)
    assert panel.expect(r"module 1: no answer").start() >= 0
    panel.run_for(1.0)
    assert panel.console.count("no answer") == 1


def test_a_ports_traffic_is_expected_each_way(panel):
    com1 = panel.port("COM1")
    assert com1 is panel.port("com1")
    assert com1.expect(r"01:RD;\d+\r").group(0).startswith("01:RD")
    assert com1.expect(r"01", direction="received")
    with pytest.raises(panelsim.ExpectTimeout, match="not sent on COM1"):
        com1.expect("never sent", timeout=0.1)
    with pytest.raises(ValueError):
        panel.port("COM4")


def test_after_restore_expect_sees_what_the_restored_panel_writes(panel):
    panel.expect(r"push_button: module 1")
    com1 = panel.port("COM1")
    com1.expect(r"01:RD")
    before = panel.snapshot()
    panel.touch(*PUMP, ms=80)
    panel.expect("pump on")
    panel.run_for(0.5)
    for _ in range(20):
        com1.expect(r"01:RD")  # well past the snapshot's place
    panel.restore(before)
    # What was written before the snapshot is still there to read, no more.
    assert panel.console.splitlines() == ["push_button: module 1 on COM1,115200,N,8,1"]
    panel.touch(*PUMP, ms=80)
    panel.run_for(0.3)
    panel.touch(*PUMP, ms=80)
    panel.run_for(0.3)
    # The panel has written more by now than at the first "pump on"; the places taken then
    # must not hide the new lines.
    assert panel.expect("pump on").group(0) == "pump on"
    assert panel.expect("pump off").group(0) == "pump off"
    assert com1.expect(r"01:RD", timeout=0.05)
