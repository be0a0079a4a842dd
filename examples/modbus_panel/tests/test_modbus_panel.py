"""The example reads a Modbus slave on COM2, writes a setpoint from a touch and serves its
readings to a SCADA master on COM3."""
import pytest

from conftest import PORTS, SET


def settle(panel):
    panel.run_for(0.05)


@pytest.mark.panel(ports=PORTS)
def test_the_slaves_registers_are_shown_and_served_to_the_scada_master(panel, text_of):
    assert panel.run_scans(3)
    assert [text_of("ReadingLabel%d" % i) for i in range(4)] == ["120", "215", "37", "1013"]
    assert text_of("StatusLabel") == "SLAVE OK"
    panel.run_for(0.3)
    scada = panel.module("COM3").state
    assert scada["polls"][0]["values"] == [120, 215, 37, 1013]
    assert scada["polls"][0]["status"] == "ok"
    # A new reading on the slave reaches the screen and the master.
    panel.module("COM2").set("holding", 2, 40)
    assert panel.run_scans(2)
    assert text_of("ReadingLabel2") == "40"
    panel.run_for(0.3)
    assert panel.module("COM3").state["polls"][0]["values"][2] == 40


@pytest.mark.panel(ports=PORTS)
def test_a_touch_writes_the_setpoint_to_the_slave(panel, text_of):
    assert panel.run_scans(1)
    panel.press(*SET)
    settle(panel)
    panel.release()
    settle(panel)
    assert panel.module("COM2").state["tables"]["holding"]["10"] == 10
    assert panel.variables()["Tank_SETPOINT"] == 10
    assert panel.run_scans(2)
    assert text_of("SetpointLabel") == "10"
    panel.run_for(0.3)
    assert panel.module("COM3").state["polls"][1]["values"] == [10]


@pytest.mark.panel(ports=PORTS)
def test_a_setpoint_the_scada_master_writes_goes_on_to_the_slave(panel):
    assert panel.run_scans(1)
    panel.module("COM3").write("holding", 0, 250)
    panel.run_for(0.5)
    assert panel.variables()["Tank_SETPOINT"] == 250
    assert panel.module("COM2").state["tables"]["holding"]["10"] == 250


@pytest.mark.parametrize("fault, shown, status", [
    ("silence", "SLAVE SILENT", -1),
    ("bad-crc", "BAD REPLY", -2),
    ("wrong-address", "BAD REPLY", -2),
    ("exception", "SLAVE EXCEPTION", 6),
    ("late", "SLAVE SILENT", -1),
])
@pytest.mark.panel(ports=PORTS)
def test_a_slave_fault_shows_as_its_status_and_keeps_the_last_readings(panel, text_of, fault,
                                                                        shown, status):
    assert panel.run_scans(2)
    panel.module("COM2").fault(fault, True)
    panel.module("COM2").set("holding", 0, 999)
    assert panel.run_scans(3)
    assert text_of("StatusLabel") == shown
    assert panel.variables()["Slave_STATUS"] == status
    assert panel.variables()["Slave_ERROR"] == 1
    assert text_of("ReadingLabel0") == "120"
    panel.module("COM2").fault(fault, False)
    assert panel.run_scans(3)
    assert text_of("ReadingLabel0") == "999"
    assert text_of("StatusLabel") == "SLAVE OK"
