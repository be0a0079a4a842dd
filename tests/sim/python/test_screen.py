# Screen comparison: counts within a region and a tolerance, and what expect_screen says and
# leaves beside the test when the screen differs (through an inner pytest run, so that the
# images land in its own directory).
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


def test_expect_screen_names_the_pixels_and_writes_three_images(pytester, panel_elf):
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
    result = pytester.runpytest("--panel-elf=" + panel_elf)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(
        ["*AssertionError: 400 pixels in region (100, 0, 40, 10) differ from *blank.png;"
         " first: (100, 0) #ffffff not #000000, (101, 0) #ffffff not #000000, *; see *"]
    )
    for suffix in ("expected", "actual", "diff"):
        written = pytester.path / ("test_blank_golden.blank-%s.png" % suffix)
        assert written.is_file(), written
    diff = panelsim.Screenshot.load(pytester.path / "test_blank_golden.blank-diff.png")
    assert diff.pixel(100, 0) == (255, 0, 0) and diff.pixel(99, 0) != (255, 0, 0)


def test_panel_update_golden_writes_the_golden_instead(panel, tmp_path, monkeypatch):
    golden = tmp_path / "new-golden.png"
    panel.run_for(0.05)
    monkeypatch.setenv("PANEL_UPDATE_GOLDEN", "1")
    panel.expect_screen(golden)
    monkeypatch.delenv("PANEL_UPDATE_GOLDEN")
    assert panelsim.Screenshot.load(golden) == panel.screenshot()
    panel.expect_screen(golden)
