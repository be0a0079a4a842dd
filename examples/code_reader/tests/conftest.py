# The code-reader example's behaviour, on the panelsim plugin (CTest runs it on the example's
# image: panel_pytest(... ELF code_reader ...) in ../CMakeLists.txt), against readers that are
# not panelsim's: a pyserial script on a pseudo-terminal, socat, a TCP peer.
import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

# Where the example puts its button (screens.cpp).
TRIGGER = (160, 180)


@pytest.fixture
def text_of(panel):
    return lambda name: next(w.text for w in panel.widgets() if w.name == name)
