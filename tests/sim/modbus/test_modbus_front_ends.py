"""The Modbus devices through the front ends' shared verbs: a recording made from Python with
their controls replays on the command line, and a saved state taken with a master polling the
panel and a slave answering it goes on as the uninterrupted run."""
import os
import subprocess

import panelsim

from tables import builtin_slave

EXAMPLE = os.environ["MODBUS_EXAMPLE_ELF"]
SCADA = "mbmaster,slave=17,poll=input:0:4,poll=holding:0:1,every=50ms"


def scans(*args):
    out = subprocess.run([os.environ["PANELSIM"], EXAMPLE, "--vars", *args], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr
    return [l for l in out.stdout.splitlines() if l.startswith("scan ")]


def test_a_recording_made_from_python_replays_the_modbus_controls(tmp_path):
    record = tmp_path / "run.jsonl"
    with panelsim.Panel(EXAMPLE, ports={"COM2": builtin_slave(), "COM3": SCADA},
                        record=str(record)) as panel:
        panel.run_for(0.35)
        panel.module("COM2").set("holding", 1, 4321)
        panel.module("COM3").write("holding", 0, 77)
        panel.run_for(0.4)
        live = panel.variables()
    assert (live["Tank_TEMPERATURE"], live["Tank_SETPOINT"]) == (4321, 77)
    replayed = scans("--seconds", "0.75", "--replay", str(record))
    assert "Tank_TEMPERATURE=4321" in replayed[-1] and "Tank_SETPOINT=77" in replayed[-1]


def test_a_saved_state_goes_on_as_the_uninterrupted_run(tmp_path):
    wiring = ["--com2", builtin_slave(), "--com3", SCADA]
    whole = scans("--seconds", "1.2", *wiring)
    state = tmp_path / "state.bin"
    scans("--seconds", "0.55", "--save-state", str(state), *wiring)
    rest = scans("--seconds", "1.2", "--load-state", str(state), *wiring)
    assert rest and rest == whole[-len(rest):]
