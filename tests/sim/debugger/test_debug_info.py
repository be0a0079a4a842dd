"""The image carries DWARF, and building it without -g gives the very same panel_app.bin."""
import concurrent.futures
import os
import re
import shutil
import subprocess

import pytest


@pytest.fixture
def arm_build():
    path = os.environ.get("PANEL_ARM_BUILD_DIR")
    if not path or not os.path.exists(os.path.join(path, "panel_app.elf")):
        pytest.skip("PANEL_ARM_BUILD_DIR with a built image is not set")
    return os.path.abspath(path)


def test_image_carries_line_tables(arm_build):
    sections = subprocess.run(["arm-none-eabi-readelf", "-S", f"{arm_build}/panel_app.elf"],
                              capture_output=True, text=True, check=True).stdout
    assert ".debug_info" in sections and ".debug_line" in sections


def test_building_without_debug_information_gives_the_same_binary(arm_build, tmp_path):
    # The build's own commands, run again in a scratch tree with -g left out.
    commands = subprocess.run(["ninja", "-C", arm_build, "-t", "commands", "panel_app.elf"],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    scratch = str(tmp_path / "arm")
    shutil.copytree(arm_build, scratch, ignore=shutil.ignore_patterns("*.obj", "*.a", "*.o",
                                                                     "*.elf", "*.bin", "*.map"))
    rewritten = [re.sub(r"(?<=\s)-g(?=\s)", "", c).replace(arm_build, scratch) for c in commands]
    assert all(" -g " not in c for c in rewritten)
    compiles = [c for c in rewritten if " -c " in c]
    others = [c for c in rewritten if " -c " not in c]

    def run(command):
        return subprocess.run(command, shell=True, cwd=scratch, capture_output=True, text=True,
                              timeout=240)

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for done in pool.map(run, compiles):
            assert done.returncode == 0, done.stderr
    for command in others:
        done = run(command)
        assert done.returncode == 0, done.stderr

    plain = os.path.join(scratch, "panel_app.elf")
    sections = subprocess.run(["arm-none-eabi-readelf", "-S", plain], capture_output=True,
                              text=True, check=True).stdout
    assert ".debug_info" not in sections
    with open(os.path.join(scratch, "panel_app.bin"), "rb") as a, \
            open(os.path.join(arm_build, "panel_app.bin"), "rb") as b:
        assert a.read() == b.read()
