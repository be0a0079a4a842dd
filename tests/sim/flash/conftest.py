# The flash counter images and the panelsim program of this build.
import os
from pathlib import Path

import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

SOURCE = Path(os.environ.get("PANEL_SOURCE_DIR", Path(__file__).resolve().parents[3]))
EXAMPLES = Path(os.environ.get("PANEL_EXAMPLES", SOURCE / "build" / "arm" / "examples"))


@pytest.fixture
def counter_elf():
    return str(EXAMPLES / "flash" / "counter" / "flash_counter.elf")


@pytest.fixture
def one_copy_elf():
    return str(EXAMPLES / "flash" / "counter" / "flash_counter_one_copy.elf")


@pytest.fixture
def panelsim_exe():
    return os.environ.get("PANELSIM", str(SOURCE / "build" / "host" / "sim" / "app" / "panelsim"))


@pytest.fixture
def source_dir():
    return SOURCE
