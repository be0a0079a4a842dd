"""panelsim for tests: the panel image running on a simulated panel.

    import panelsim
    with panelsim.Panel("build/arm/panel_app.elf", channels={0: 1.5}) as panel:
        panel.run_for(1.0)
        assert panel.variables()["Dev_Q_5120_1_AI0"] == 1

The guest runs on the same engine as the panelsim command line. See docs/testing.md.
"""

import os
import re
import tempfile

from . import _build_config


def _sanitizer_runtime_missing():
    """A sanitized extension only works when its runtime was loaded before the interpreter's
    own allocations; loading it afterwards ends the process, so look first."""
    if not _build_config.SANITIZER_PRELOAD:
        return False
    runtime = _build_config.SANITIZER_PRELOAD.split(":")[0]
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            return os.path.basename(runtime) not in maps.read()
    except OSError:
        return False


if _sanitizer_runtime_missing():
    raise ImportError(
        "this panelsim module is built with the sanitizers; run Python through the build's "
        "panel-python (beside the package), or with LD_PRELOAD="
        + _build_config.SANITIZER_PRELOAD
        + " ASAN_OPTIONS=detect_leaks=0; or use a build without them (the bench preset)"
    )

from ._panelsim import (  # noqa: E402  (the check above must come first)
    FLASH_BYTES,
    FLASH_SECTOR_BYTES,
    ElfError,
    Exchange,
    GuestFault,
    PixelDifference,
    ScreenComparison,
    Screenshot,
    Symbol,
    Widget,
    compare_screens,
    from_rgb565,
    make_flash_file,
    read_flash_file,
    sanitized,
    to_rgb565,
)
from ._panelsim import Panel as _Panel  # noqa: E402
from ._goldens import GoldenUpdates  # noqa: E402

DEFAULT_ELF = _build_config.DEFAULT_ELF
# How many differing pixels an expect_screen failure names.
_NAMED_PIXELS = 5
_HOW_TO_MAKE = (
    "to write it from this screen, run the test with --panel-update-golden "
    "(or PANEL_UPDATE_GOLDEN=1 in the environment), look at the picture and commit it"
)

# Set by the pytest plugin for its run: whether --panel-update-golden was given, the goldens
# written so far (shared by the run's workers), and where failure pictures go.
_run = {"update": False, "goldens": GoldenUpdates(), "failure_folder": None}


def _updating_goldens():
    return _run["update"] or os.environ.get("PANEL_UPDATE_GOLDEN") == "1"


def _failure_folder():
    """A new folder for one failure's pictures: in pytest's temporary folder under the plugin,
    else in the system's."""
    make = _run["failure_folder"]
    return str(make()) if make else tempfile.mkdtemp(prefix="panelsim-screens-")


def _colour(rgb):
    return "#%02x%02x%02x" % rgb


def _failure_stem(golden):
    """The failure pictures' names: the running pytest test and the golden file."""
    stem = os.path.splitext(os.path.basename(os.fspath(golden)))[0]
    current = os.environ.get("PYTEST_CURRENT_TEST")
    if current:
        test = current.split("::")[-1].rsplit(" ", 1)[0]
        stem = test + "." + stem
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", stem)


class Panel(_Panel):
    __doc__ = _Panel.__doc__

    def run_scans(self, count=1, timeout=10.0):
        """Runs until count more I/O scans have ended; False when timeout virtual seconds pass
        first."""
        if isinstance(count, bool) or not isinstance(count, int):
            raise TypeError("count is a whole number of scans, not %r" % (count,))
        if count < 0:
            raise ValueError("count %d is not a number of scans (0 or more)" % count)
        target = self.scans + count
        return self.run_until(lambda: self.scans >= target, timeout)

    def expect_screen(self, golden_png, region=None, tolerance=0):
        """Checks the screen against a golden PNG: every pixel of the region (x, y, width,
        height; default the whole screen) within the tolerance in each of red, green and blue.
        On a difference writes NAME-expected.png, NAME-actual.png and NAME-diff.png into a
        temporary folder (pytest's, under the plugin) and raises AssertionError naming the
        count, the first differing pixels and the pictures.
        With --panel-update-golden (or PANEL_UPDATE_GOLDEN=1 in the environment) writes the
        region of the screen into the golden instead, and refuses a screen that differs from
        the one another check of the same run wrote into the same pixels."""
        __tracebackhide__ = True  # a failure shows the test's line and the message, not this
        actual = self.screenshot()
        if _updating_goldens():
            _run["goldens"].write(golden_png, actual, region, tolerance)
            return
        if not os.path.exists(golden_png):
            raise AssertionError("no golden screen %s; %s" % (os.fspath(golden_png), _HOW_TO_MAKE))
        try:
            expected = Screenshot.load(golden_png)
        except ValueError as error:
            raise ValueError("%s; %s" % (error, _HOW_TO_MAKE.replace("write it", "write it anew"))) from None
        result = compare_screens(expected, actual, region, tolerance)
        if result.differing == 0:
            return
        folder = _failure_folder()
        stem = _failure_stem(golden_png)
        written = []
        for suffix, picture in (("expected", expected), ("actual", actual), ("diff", result.diff)):
            path = os.path.join(folder, "%s-%s.png" % (stem, suffix))
            picture.save(path)
            written.append(path)
        # The pytest plugin attaches them to the test's report.
        self.failure_pictures = getattr(self, "failure_pictures", []) + written
        first = ", ".join(
            "(%d, %d) %s not %s" % (d.x, d.y, _colour(d.actual), _colour(d.expected))
            for d in result.first[:_NAMED_PIXELS]
        )
        where = "" if region is None else " in region %s" % (tuple(region),)
        within = "" if tolerance == 0 else " by more than %d" % tolerance
        raise AssertionError(
            "%d pixels%s differ%s from %s; first: %s; see %s"
            % (result.differing, where, within, os.fspath(golden_png), first, ", ".join(written))
        )



def __getattr__(name):
    # Imported on first use, so that `python3 -m panelsim.power_cut` runs it only once.
    if name == "power_cut_sweep":
        from .power_cut import power_cut_sweep

        return power_cut_sweep
    raise AttributeError("module 'panelsim' has no attribute %r" % name)


__all__ = [
    "DEFAULT_ELF",
    "FLASH_BYTES",
    "FLASH_SECTOR_BYTES",
    "ElfError",
    "Exchange",
    "GuestFault",
    "Panel",
    "PixelDifference",
    "ScreenComparison",
    "Screenshot",
    "Symbol",
    "Widget",
    "compare_screens",
    "from_rgb565",
    "make_flash_file",
    "power_cut_sweep",
    "read_flash_file",
    "sanitized",
    "to_rgb565",
]
