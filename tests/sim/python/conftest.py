# The panelsim Python module against the real image: its API, its errors, the screen
# comparison and the pytest plugin (through pytester, an inner pytest run).
import os
from pathlib import Path

import pytest

pytest_plugins = ["panelsim.pytest_plugin", "pytester"]

HERE = Path(__file__).resolve().parent


@pytest.fixture
def golden_frame1():
    return HERE.parent.parent / "golden" / "frame1.png"


@pytest.fixture
def fault_images():
    default = HERE.parent.parent.parent / "build" / "host" / "tests" / "sim"
    return Path(os.environ.get("PANEL_FAULT_IMAGES", default))
