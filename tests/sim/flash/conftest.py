# The flash counter example's image (a panel that uses its flash), the first image, and the
# panelsim program of this build.
import os
from pathlib import Path

import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

SOURCE = Path(os.environ.get("PANEL_SOURCE_DIR", Path(__file__).resolve().parents[3]))
ARM = Path(os.environ.get("PANEL_ARM_BUILD_DIR", SOURCE / "build" / "arm"))


@pytest.fixture
def counter_elf():
    return str(ARM / "flash_counter.elf")


@pytest.fixture
def app_elf():
    """The first image, which uses no flash."""
    return str(ARM / "panel_app.elf")


@pytest.fixture
def panelsim_exe():
    return os.environ.get("PANELSIM", str(SOURCE / "build" / "host" / "sim" / "app" / "panelsim"))


@pytest.fixture
def source_dir():
    return SOURCE
