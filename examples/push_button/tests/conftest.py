# The push-button example's behaviour, on the panelsim plugin (CTest runs it on the example's
# image: panel_pytest(... ELF push_button ...) in ../CMakeLists.txt).
import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

# Where the example puts things (screens.cpp): a point on each button away from its text, and
# the middle of each button.
PUMP = (170, 115)
PUMP_FILL = (125, 100)
MORE = (170, 190)
MORE_FILL = (125, 175)
BACK = (70, 190)
OUTSIDE = (300, 220)


@pytest.fixture
def shown(panel):
    """The names of the widgets under g_sRoot, as panelsim reads them."""
    return lambda: [w.name for w in panel.widgets()]


@pytest.fixture
def text_of(panel):
    return lambda name: next(w.text for w in panel.widgets() if w.name == name)
