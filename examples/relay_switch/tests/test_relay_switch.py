"""The example's relay output switched from its button, its door input and its pulse counter,
against the built-in digital I/O module on COM2."""
import pytest

from conftest import RELAY

DIO = {"ports": {"COM2": "dio"}}


def shown_after_a_scan(panel):
    """Two scans: the one that reads the module, and the next, whose output scan shows it."""
    assert panel.run_scans(2)
    panel.run_for(0.05)


@pytest.mark.panel(**DIO)
def test_the_button_switches_the_relay_output_and_back(panel, module, text_of):
    shown_after_a_scan(panel)
    assert module.outputs == [False] * 8
    assert text_of("RelayState") == "OFF"
    for on in (True, False, True):
        panel.touch(*RELAY, ms=80)
        shown_after_a_scan(panel)
        assert module.outputs[0] is on
        assert module.outputs[1:] == [False] * 7
        assert text_of("RelayState") == ("ON" if on else "OFF")
    assert panel.variables()["Module_ERROR"] == 0


@pytest.mark.panel(**DIO)
def test_the_door_follows_input_0(panel, module, text_of):
    shown_after_a_scan(panel)
    assert text_of("DoorState") == "OPEN"
    module.input(0, True)
    shown_after_a_scan(panel)
    assert (text_of("DoorState"), panel.variables()["Door_CLOSED"]) == ("CLOSED", 1)
    module.input(0, False)
    shown_after_a_scan(panel)
    assert text_of("DoorState") == "OPEN"


@pytest.mark.panel(**DIO)
def test_the_pulse_count_is_input_1_s_counter(panel, module, text_of):
    module.pulse(1, 0.02)  # a pulse every 20 ms from now: 50 a second
    panel.run_for(1.0)
    module.input(1, False)  # the meter stops
    count = module.counters[1]
    assert 50 <= count <= 51
    shown_after_a_scan(panel)
    assert (text_of("PulsesLabel"), panel.variables()["Meter_PULSES"]) == (str(count), count)
    module.counter(1, 4000)  # preset, as a meter reading would be
    shown_after_a_scan(panel)
    assert text_of("PulsesLabel") == "4000"


@pytest.mark.panel(**DIO)
def test_a_silent_module_shows_and_a_press_meanwhile_takes_effect_when_it_answers(
        panel, module, text_of):
    shown_after_a_scan(panel)
    module.fault("silence", True)
    panel.touch(*RELAY, ms=80)
    shown_after_a_scan(panel)
    assert (text_of("ModuleState"), panel.variables()["Module_ERROR"]) == ("SILENT", 1)
    module.fault("silence", False)
    shown_after_a_scan(panel)
    assert text_of("ModuleState") == "OK"
    assert module.outputs[0] is True


@pytest.mark.panel(ports={"COM2": "dio,address=2"})
def test_a_module_at_another_address_never_answers(panel, module, text_of):
    panel.touch(*RELAY, ms=80)
    shown_after_a_scan(panel)
    assert text_of("ModuleState") == "SILENT"
    assert module.outputs[0] is False
