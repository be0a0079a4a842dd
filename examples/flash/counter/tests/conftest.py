# The flash counter's behaviour, on the panelsim plugin (CTest runs it on the counter's image:
# panel_pytest(... ELF flash_counter ...) in ../CMakeLists.txt), and its one-copy variant.
import os
from pathlib import Path

import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

SOURCE = Path(os.environ.get("PANEL_SOURCE_DIR", Path(__file__).resolve().parents[4]))


@pytest.fixture
def one_copy_elf(panel_elf):
    return os.environ.get("PANEL_ONE_COPY_ELF",
                          os.path.join(os.path.dirname(panel_elf), "flash_counter_one_copy.elf"))


@pytest.fixture
def sweep_script():
    return str(SOURCE / "scripts" / "power-cut-sweep.sh")
