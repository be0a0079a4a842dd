# The pytest plugin, in inner pytest runs: the fixture and its marker, the image options,
# what a failure attaches (also in --junitxml), and parallel workers.
import xml.etree.ElementTree as ElementTree

INNER = """
import pytest

def test_passes(panel):
    panel.run_for(0.25)
    assert panel.scans == 2

@pytest.mark.panel(channels={0: 2.5})
def test_marker_options(panel):
    assert panel.run_scans(1)
    assert panel.variables()["Dev_Q_5120_1_AI0"] == 2

def test_fails(panel):
    panel.run_for(0.35)
    assert panel.scans > 100
"""


def inner_suite(pytester):
    pytester.makeconftest('pytest_plugins = ["panelsim.pytest_plugin"]')
    pytester.makepyfile(test_inner=INNER)


def test_a_failure_carries_the_screen_and_the_serial_exchanges(pytester, panel_elf):
    inner_suite(pytester)
    result = pytester.runpytest("--panel-elf=" + panel_elf, "--junitxml", "report.xml")
    result.assert_outcomes(passed=2, failed=1)
    result.stdout.fnmatch_lines(
        [
            "*- panelsim -*",
            "virtual time 0.4* s, 3 scans, 1 beeps",
            "variables Dev_Q_5120_1_AI0=0 *",
            "last serial exchanges:",
            "*COM1 > b'01:RD;31\\r' < b'01=+0,*",
            "screen *screen.png",
        ]
    )
    case = ElementTree.parse(pytester.path / "report.xml").find(".//testcase[@name='test_fails']")
    properties = {p.get("name"): p.get("value") for p in case.iter("property")}
    assert properties["panelsim_time"].startswith("0.4")
    assert "01:RD;31" in properties["panelsim_serial"]
    with open(properties["panelsim_screen"], "rb") as png:
        assert png.read(8) == b"\x89PNG\r\n\x1a\n"


def test_the_image_comes_from_the_option_or_the_environment(pytester, panel_elf, fault_images, monkeypatch):
    pytester.makeconftest('pytest_plugins = ["panelsim.pytest_plugin"]')
    pytester.makepyfile(test_image="def test_image(panel_elf):\n    print('image', panel_elf)\n")
    monkeypatch.setenv("PANEL_ELF", str(fault_images / "fault_park.elf"))
    result = pytester.runpytest("-s")
    result.stdout.fnmatch_lines(["*image *fault_park.elf"])
    result = pytester.runpytest("-s", "--panel-elf=" + panel_elf)
    result.stdout.fnmatch_lines(["*image %s" % panel_elf])


def test_a_fault_in_start_up_is_an_error_of_the_fixture(pytester, fault_images):
    # the plugin named on the command line this time, without a conftest.py
    pytester.makepyfile(test_fault="def test_fault(panel):\n    pass\n")
    result = pytester.runpytest("-p", "panelsim.pytest_plugin", "--panel-elf=%s" % (fault_images / "fault_unmapped.elf"))
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*GuestFault: guest fault: unmapped read*"])


def test_workers_in_parallel(pytester, panel_elf):
    inner_suite(pytester)
    result = pytester.runpytest_subprocess("-n", "2", "-p", "no:cacheprovider", "--panel-elf=" + panel_elf, timeout=120)
    result.assert_outcomes(passed=2, failed=1)
    result.stdout.fnmatch_lines(["screen */popen-gw?/panel-failure*/screen.png"])
