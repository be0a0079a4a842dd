# The project's behaviour as pytest scenarios, on the panelsim plugin (this line is all a
# project's own suite needs to get the panel fixture).
import os
from pathlib import Path

import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

HERE = Path(__file__).resolve().parent


@pytest.fixture
def golden_frame1():
    return HERE.parent / "golden" / "frame1.png"


@pytest.fixture
def fault_images():
    """Where the build put the small images that fault on purpose (tests/sim/images)."""
    default = HERE.parent.parent / "build" / "host" / "tests" / "sim"
    return Path(os.environ.get("PANEL_FAULT_IMAGES", default))
