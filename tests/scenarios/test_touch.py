# Frame 1's canvases handle paint only: a touch anywhere takes no capture, gives no touch beep
# and leaves the screen as it was.
import pytest


@pytest.mark.parametrize("x, y", [(52, 71), (160, 120), (300, 20), (0, 0), (319, 239)])
def test_a_touch_gives_no_beep_and_no_capture(panel, x, y):
    panel.run_for(0.2)
    screen, beeps = panel.screenshot(), panel.beeps
    panel.press(x, y)
    panel.run_for(0.05)
    assert panel.capture is None
    panel.move(min(x + 10, 319), y)
    panel.run_for(0.05)
    panel.release()
    panel.run_for(0.3)
    assert (panel.beeps, panel.touch_beeps, panel.capture) == (beeps, 0, None)
    assert panel.screenshot() == screen
