# The suite docs/testing.md offers to copy works as printed: its conftest.py and test file,
# the golden written once with --panel-update-golden (its folder made by it), then the whole
# suite in two workers.
import re
from pathlib import Path

DOCS = Path(__file__).resolve().parents[3] / "docs" / "testing.md"


def test_the_suite_to_copy_passes(pytester, panel_elf):
    conftest, suite = re.findall(r"```python\n(.*?)```", DOCS.read_text(), re.S)
    pytester.makeconftest(conftest)
    pytester.makepyfile(test_my_panel=suite)
    update = pytester.runpytest("--panel-elf=" + panel_elf, "--panel-update-golden", "-k", "start_screen")
    update.assert_outcomes(passed=1)
    assert (pytester.path / "golden" / "start.png").is_file()
    result = pytester.runpytest_subprocess("-n", "2", "-p", "no:cacheprovider", "--panel-elf=" + panel_elf, timeout=120)
    result.assert_outcomes(passed=4)
