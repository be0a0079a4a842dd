# Writing golden screens with --panel-update-golden, in inner pytest runs: a check writes only
# the region it compares, checks that share a golden keep each other's pixels, and two checks
# of one run that want different pixels in the same place are refused, across workers too.
import panelsim
import panelsim._goldens

# Two screens of the image: black before the first paint, frame 1 after it.
INNER = """
import os
import panelsim
import panelsim._goldens

GOLDEN = os.environ["GOLDEN"]

def black(panel):
    pass

def painted(panel):
    panel.run_for(0.05)

def test_{name}(panel):
    {screen}(panel)
    panel.expect_screen(GOLDEN, region={region})
"""


def check(name, screen, region):
    return INNER.format(name=name, screen=screen, region=region)


def screens(panel_elf):
    with panelsim.Panel(panel_elf) as panel:
        black = panel.screenshot()
        panel.run_for(0.05)
        return black, panel.screenshot()


def region_of(screen, region):
    x, y, width, height = region
    return [screen.pixel(i, j) for j in range(y, y + height) for i in range(x, x + width)]


def run(pytester, panel_elf, *args):
    return pytester.runpytest("-p", "panelsim.pytest_plugin", "--panel-elf=" + panel_elf, "-p", "no:cacheprovider", *args)


def test_each_check_writes_only_its_region_of_a_shared_golden(pytester, panel_elf, monkeypatch):
    black, painted = screens(panel_elf)
    golden = pytester.path / "shared.png"
    painted.save(golden)
    monkeypatch.setenv("GOLDEN", str(golden))
    left, right = (0, 0, 60, 40), (200, 100, 50, 50)
    pytester.makepyfile(test_left=check("left", "black", left), test_right=check("right", "black", right))
    run(pytester, panel_elf, "--panel-update-golden").assert_outcomes(passed=2)
    written = panelsim.Screenshot.load(golden)
    assert region_of(written, left) == region_of(black, left)
    assert region_of(written, right) == region_of(black, right)
    # The rest stays what it was.
    assert region_of(written, (100, 0, 100, 100)) == region_of(painted, (100, 0, 100, 100))
    assert written != black
    # Checked again, both hold.
    run(pytester, panel_elf).assert_outcomes(passed=2)


def test_a_new_golden_takes_the_whole_screen_and_a_second_equal_screen_passes(pytester, panel_elf, monkeypatch):
    black, painted = screens(panel_elf)
    golden = pytester.path / "new.png"
    monkeypatch.setenv("GOLDEN", str(golden))
    pytester.makepyfile(test_one=check("one", "painted", (0, 0, 20, 20)), test_two=check("two", "painted", None))
    run(pytester, panel_elf, "--panel-update-golden").assert_outcomes(passed=2)
    assert panelsim.Screenshot.load(golden) == painted


def test_two_different_screens_for_the_same_pixels_of_one_golden_are_refused(pytester, panel_elf, monkeypatch):
    black, painted = screens(panel_elf)
    golden = pytester.path / "contested.png"
    painted.save(golden)
    monkeypatch.setenv("GOLDEN", str(golden))
    # Overlapping in (100, 0, 20, 10), where frame 1 is white.
    pytester.makepyfile(
        test_a=check("painted_a", "painted", (80, 0, 40, 10)),
        test_b=check("black_b", "black", (100, 0, 40, 40)),
    )
    result = run(pytester, panel_elf, "--panel-update-golden")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(["*contested.png: this screen differs from the one written into it earlier in this run*"])
    # The refused screen wrote nothing.
    assert panelsim.Screenshot.load(golden) == painted


def test_workers_of_one_run_see_each_others_goldens(pytester, panel_elf, monkeypatch):
    black, painted = screens(panel_elf)
    golden = pytester.path / "contested.png"
    monkeypatch.setenv("GOLDEN", str(golden))
    pytester.makepyfile(test_a=check("painted_a", "painted", None), test_b=check("black_b", "black", None))
    result = pytester.runpytest_subprocess(
        "-n", "2", "-p", "no:cacheprovider", "-p", "panelsim.pytest_plugin", "--panel-elf=" + panel_elf,
        "--panel-update-golden", timeout=120
    )
    result.assert_outcomes(passed=1, failed=1)
    # A run of its own is another run: it may write the golden anew.
    result = pytester.runpytest_subprocess(
        "-p", "no:cacheprovider", "-p", "panelsim.pytest_plugin", "--panel-elf=" + panel_elf,
        "--panel-update-golden", "-k", "black_b", timeout=120
    )
    result.assert_outcomes(passed=1)
    assert panelsim.Screenshot.load(golden) == black


def test_a_golden_another_writer_made_in_the_same_run_is_not_written_over(pytester, panel_elf, monkeypatch):
    # As the re-baselining has it: the C++ screen test wrote the golden, then the pytest
    # suites run with the same registry.
    black, painted = screens(panel_elf)
    golden = pytester.path / "frame.png"
    painted.save(golden)
    registry = pytester.path / "registry"
    panelsim._goldens.GoldenUpdates(registry).mark_written(golden)
    monkeypatch.setenv("GOLDEN", str(golden))
    monkeypatch.setenv("PANEL_GOLDEN_REGISTRY", str(registry))
    pytester.makepyfile(test_a=check("agrees", "painted", None), test_b=check("differs", "black", (0, 0, 8, 8)))
    result = run(pytester, panel_elf, "--panel-update-golden")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(["*test_b.py::test_differs*"])
    assert panelsim.Screenshot.load(golden) == painted
