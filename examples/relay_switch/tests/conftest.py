# The relay-switch example's behaviour, on the panelsim plugin (CTest runs it on the example's
# image: panel_pytest(... ELF relay_switch ...) in ../CMakeLists.txt), against the built-in
# digital I/O module on COM2.
import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

# Where the example puts its button (screens.cpp).
RELAY = (170, 45)


@pytest.fixture
def text_of(panel):
    return lambda name: next(w.text for w in panel.widgets() if w.name == name)


@pytest.fixture
def module(panel):
    """The digital I/O module on COM2."""
    return panel.module("COM2")
