# Screen comparison: counts within a region and a tolerance, what expect_screen says and
# where it leaves its pictures when the screen differs (through an inner pytest run, so that
# they land in its own folders), and the RGB565 helpers.
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

import panelsim

WIDTH = 320


def changed(screen, pixels, delta):
    """The screen with delta added to the red of each (x, y), within 0..255."""
    rgb = bytearray(screen.rgb)
    for x, y in pixels:
        i = 3 * (y * WIDTH + x)
        rgb[i] = max(0, min(255, rgb[i] + delta))
    return panelsim.Screenshot.from_rgb(bytes(rgb))


@pytest.fixture
def frame1(panel):
    panel.run_for(0.05)
    return panel.screenshot()


def test_identical_screens_compare_equal(frame1, golden_frame1):
    result = panelsim.compare_screens(panelsim.Screenshot.load(golden_frame1), frame1)
    assert (result.differing, result.first) == (0, [])


def test_differences_are_counted_in_row_major_order(frame1):
    # (300, 10) is white: its red goes down one step of the screen's 5 bits (255 to 247).
    other = changed(frame1, [(300, 10), (5, 2), (6, 2)], -8)
    result = panelsim.compare_screens(frame1, other)
    assert result.differing == 3
    assert [(d.x, d.y) for d in result.first] == [(5, 2), (6, 2), (300, 10)]
    assert result.first[2].expected == (255, 255, 255)
    assert result.first[2].actual == (247, 255, 255)
    assert result.diff.pixel(300, 10) == (255, 0, 0)
    assert result.diff.pixel(100, 100) != (255, 0, 0)


@pytest.mark.parametrize(
    "region, tolerance, differing",
    [
        (None, 0, 2),
        (None, 7, 2),
        (None, 8, 0),  # one RGB565 step of red is 8 in 8 bits
        ((0, 0, 160, 240), 0, 1),  # only the left half
        ((299, 9, 2, 2), 0, 1),
        ((290, 0, 30, 5), 0, 0),
    ],
)
def test_region_and_tolerance(frame1, region, tolerance, differing):
    other = changed(frame1, [(300, 10), (20, 200)], -8)
    assert panelsim.compare_screens(frame1, other, region, tolerance).differing == differing


@pytest.mark.parametrize(
    "region, tolerance",
    [((0, 0, 0, 10), 0), ((-1, 0, 10, 10), 0), ((300, 0, 21, 10), 0), ((0, 230, 10, 11), 0), (None, -1), (None, 256), ((1, 2, 3), 0)],
)
def test_bad_regions_and_tolerances_are_value_errors(frame1, region, tolerance):
    with pytest.raises(ValueError):
        panelsim.compare_screens(frame1, frame1, region, tolerance)
    with pytest.raises(TypeError):
        panelsim.compare_screens(frame1, frame1, ("left", 0, 1, 1))


def test_a_failed_expect_screen_says_why_and_leaves_its_pictures_in_the_temporary_folder(pytester, panel_elf):
    pytester.makeconftest('pytest_plugins = ["panelsim.pytest_plugin"]')
    pytester.makepyfile(
        test_inner="""
        import panelsim

        def test_blank_golden(panel, tmp_path):
            golden = tmp_path / "blank.png"
            panel.screenshot().save(golden)   # before the first paint: all black
            panel.run_for(0.05)
            panel.expect_screen(golden, region=(100, 0, 40, 10))  # all white
        """
    )
    result = pytester.runpytest("--panel-elf=" + panel_elf, "--junitxml=report.xml", "-o", "junit_logging=system-out")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(
        ["E * AssertionError: 400 pixels in region (100, 0, 40, 10) differ from *blank.png;"
         " first: (100, 0) #ffffff not #000000, (101, 0) #ffffff not #000000, *; see *"]
    )
    # The message, not the plugin's own lines.
    assert "__tracebackhide__" not in result.stdout.str()
    assert "compare_screens(" not in result.stdout.str()
    # Nothing beside the test; the pictures in pytest's temporary folder, named in the report.
    assert not list(pytester.path.glob("*.png"))
    case = ElementTree.parse(pytester.path / "report.xml").find(".//testcase[@name='test_blank_golden']")
    properties = {p.get("name"): p.get("value") for p in case.iter("property")}
    pictures = {kind: Path(properties["panelsim_" + kind]) for kind in ("expected", "actual", "diff")}
    for kind, path in pictures.items():
        assert path.name == "test_blank_golden.blank-%s.png" % kind
        assert path.is_file() and pytester.path not in path.parents
        assert "[[ATTACHMENT|%s]]" % path in case.find("system-out").text
    diff = panelsim.Screenshot.load(pictures["diff"])
    assert diff.pixel(100, 0) == (255, 0, 0) and diff.pixel(99, 0) != (255, 0, 0)


def test_a_missing_golden_says_how_to_make_one(panel, tmp_path):
    with pytest.raises(AssertionError, match=r"no golden screen .*missing.png; .*--panel-update-golden"):
        panel.expect_screen(tmp_path / "missing.png")
    (tmp_path / "broken.png").write_bytes(b"not a png")
    with pytest.raises(ValueError, match=r"broken.png.*--panel-update-golden"):
        panel.expect_screen(tmp_path / "broken.png")


@pytest.mark.parametrize(
    "colour, native",
    [(0xFFFFFF, 0xFFFF), (0x000000, 0), (0xFF0000, 0xF800), ((0, 255, 0), 0x07E0), ([0, 0, 255], 0x001F),
     (0x0F0F0F, 0x0861), ((7, 3, 7), 0)],  # the low bits are dropped
)
def test_rgb565_of_a_colour(colour, native):
    assert panelsim.to_rgb565(colour) == native


def test_rgb565_and_back_is_what_the_screen_shows(frame1):
    # The white background and the black outline of a label, as the image draws them.
    for x, y, colour in ((5, 5, 0xFFFFFF), (23, 51, 0x000000)):
        assert frame1.pixel(x, y) == panelsim.from_rgb565(panelsim.to_rgb565(colour))
    assert panelsim.from_rgb565(0xF800) == (255, 0, 0)
    assert panelsim.from_rgb565(0x0861) == (8, 12, 8)  # the low bits filled from the high ones


@pytest.mark.parametrize(
    "call, value, error",
    [("to_rgb565", 0x1000000, ValueError), ("to_rgb565", -1, ValueError), ("to_rgb565", (256, 0, 0), ValueError),
     ("to_rgb565", (1, 2), ValueError), ("to_rgb565", 1.5, TypeError), ("to_rgb565", True, TypeError),
     ("to_rgb565", (1, 2, "3"), TypeError), ("from_rgb565", 0x10000, ValueError), ("from_rgb565", -1, ValueError),
     ("from_rgb565", 2 ** 80, ValueError), ("from_rgb565", "0xF800", TypeError)],
)
def test_rgb565_refuses_what_is_no_colour(call, value, error):
    with pytest.raises(error):
        getattr(panelsim, call)(value)


def test_panel_update_golden_writes_the_golden_instead(panel, tmp_path, monkeypatch):
    golden = tmp_path / "new-golden.png"
    panel.run_for(0.05)
    monkeypatch.setenv("PANEL_UPDATE_GOLDEN", "1")
    panel.expect_screen(golden)
    monkeypatch.delenv("PANEL_UPDATE_GOLDEN")
    assert panelsim.Screenshot.load(golden) == panel.screenshot()
    panel.expect_screen(golden)
