"""The example's push button, its label bound to channel 0, and its second frame."""
import pytest

from conftest import BACK, MORE, MORE_FILL, OUTSIDE, PUMP, PUMP_FILL

BLACK = (0, 0, 0)


def settle(panel):
    """Lets the platform loop deliver what the last input queued, and paint it."""
    panel.run_for(0.05)


def calls_of(panel, function):
    return next((f["calls"] for f in panel.profile()["functions"] if f["name"] == function), 0)


@pytest.mark.panel(channels={0: 12.9}, profile=True)
def test_the_level_label_shows_each_reading_once(panel, text_of):
    assert panel.run_scans(5)
    assert text_of("LevelLabel") == "12"
    assert calls_of(panel, "ShowLevel") == 1  # five scans, one change
    before = panel.screenshot()
    panel.set_channel(0, -3.5)
    assert panel.run_scans(5)
    assert text_of("LevelLabel") == "-3"
    assert calls_of(panel, "ShowLevel") == 2
    assert panel.screenshot() != before


def test_a_press_takes_the_pointer_beeps_and_shows_the_button_pressed(panel):
    settle(panel)
    released = panel.screenshot().pixel(*PUMP_FILL)
    assert released != BLACK
    panel.press(*PUMP)
    settle(panel)
    assert (panel.capture, panel.touch_beeps) == ("PumpButton", 1)
    assert panel.screenshot().pixel(*PUMP_FILL) == BLACK
    button = next(w for w in panel.widgets() if w.name == "PumpButton")
    assert (button.kind, button.canvas, button.text) == ("push button", True, "PUMP")
    assert button.fields == {"pressed": 1, "other_fill_color": 0xC0C0C0,
                             "other_text_color": 0x000000, "on_click": "TogglePump"}
    assert panel.variables()["Pump_RUN"] == 0  # a press alone switches nothing
    panel.move(*OUTSIDE)
    settle(panel)
    assert panel.capture == "PumpButton"  # the pointer stays the button's off it
    assert panel.screenshot().pixel(*PUMP_FILL) == released
    panel.move(*PUMP)
    settle(panel)
    assert panel.screenshot().pixel(*PUMP_FILL) == BLACK
    panel.release()
    settle(panel)
    assert panel.capture is None
    assert panel.screenshot().pixel(*PUMP_FILL) == released
    assert panel.touch_beeps == 1


@pytest.mark.parametrize("path, toggled", [
    ([], True),                  # press and release on the button
    ([OUTSIDE, PUMP], True),     # off and back on before the release
    ([OUTSIDE], False),          # released off the button: no click
])
def test_a_release_on_the_button_toggles_the_pump(panel, text_of, path, toggled):
    settle(panel)
    panel.press(*PUMP)
    for point in path:
        settle(panel)
        panel.move(*point)
    settle(panel)
    panel.release()
    assert panel.run_scans(1)
    settle(panel)
    assert panel.variables()["Pump_RUN"] == (1 if toggled else 0)
    assert text_of("PumpState") == ("ON" if toggled else "OFF")
    assert panel.capture is None


def test_a_touch_beside_every_button_is_nobody_s(panel):
    settle(panel)
    before = panel.screenshot()
    panel.touch(*OUTSIDE, ms=80)
    panel.run_for(0.3)
    assert (panel.touch_beeps, panel.capture) == (0, None)
    assert panel.screenshot() == before


@pytest.mark.panel(channels={0: 5})
def test_more_opens_the_details_and_back_returns(panel, shown, text_of):
    assert panel.run_scans(2)
    settle(panel)
    main = panel.screenshot()
    panel.touch(*MORE, ms=80)
    panel.run_for(0.3)
    assert shown() == ["g_sRoot", "DetailsBackground", "ModuleCaption", "ModuleState",
                       "BackButton"]
    assert text_of("ModuleState") == "OK"
    assert panel.screenshot().pixel(*MORE_FILL) != main.pixel(*MORE_FILL)
    panel.touch(*BACK, ms=80)
    panel.run_for(0.3)
    assert shown() == ["g_sRoot", "MainBackground", "LevelCaption", "LevelLabel", "PumpSymbol",
                       "PumpButton", "PumpState", "DetailsButton"]
    assert panel.screenshot() == main
    assert panel.touch_beeps == 2


@pytest.mark.panel(channels={0: 5})
def test_a_reading_that_changes_behind_the_details_paints_nothing_there(panel, text_of):
    assert panel.run_scans(2)
    panel.touch(*MORE, ms=80)
    panel.run_for(0.3)
    details = panel.screenshot()
    panel.set_channel(0, 77)
    assert panel.run_scans(3)
    settle(panel)
    assert panel.screenshot() == details  # the level label is not on this frame
    assert text_of("ModuleState") == "OK"
    panel.touch(*BACK, ms=80)
    panel.run_for(0.3)
    assert text_of("LevelLabel") == "77"


def test_a_silent_module_shows_on_the_details(panel, text_of):
    panel.touch(*MORE, ms=80)
    panel.run_for(0.3)
    panel.fault("silence", seconds=1.0)
    assert panel.run_until(lambda: panel.variables()["Module_ERROR"] == 1, timeout=2.0)
    # The output scan of the next I/O scan shows what a poll stored.
    assert panel.run_scans(1)
    assert text_of("ModuleState") == "SILENT"
    assert panel.run_until(lambda: panel.variables()["Module_ERROR"] == 0, timeout=3.0)
    assert panel.run_scans(1)
    assert text_of("ModuleState") == "OK"
