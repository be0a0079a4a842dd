"""panelsim for tests: the panel image running on a simulated panel.

    import panelsim
    with panelsim.Panel("build/arm/panel_app.elf", channels={0: 1.5}) as panel:
        panel.run_for(1.0)
        assert panel.variables()["Dev_Q_5120_1_AI0"] == 1

The guest runs on the same engine as the panelsim command line. See docs/testing.md.
"""

import os
import re
import sys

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
    make_flash_file,
    read_flash_file,
    sanitized,
)
from ._panelsim import Panel as _Panel  # noqa: E402

DEFAULT_ELF = _build_config.DEFAULT_ELF
# How many differing pixels an expect_screen failure names.
_NAMED_PIXELS = 5


def _colour(rgb):
    return "#%02x%02x%02x" % rgb


def _test_file_and_name(golden):
    """Where the failure images go: beside the calling test's file, named after the test
    (pytest's current test when there is one, else the golden file)."""
    frame = sys._getframe(2)
    here = os.path.dirname(os.path.abspath(__file__))
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == here:
        frame = frame.f_back
    directory = os.path.dirname(os.path.abspath(frame.f_code.co_filename)) if frame else os.getcwd()
    current = os.environ.get("PYTEST_CURRENT_TEST")
    stem = os.path.splitext(os.path.basename(os.fspath(golden)))[0]
    if current:
        test = current.split("::")[-1].rsplit(" ", 1)[0]
        stem = test + "." + stem
    return directory, re.sub(r"[^A-Za-z0-9_.-]+", "_", stem)


class Panel(_Panel):
    __doc__ = _Panel.__doc__

    def run_scans(self, count=1, timeout=10.0):
        """Runs until count more I/O scans have ended; False when timeout virtual seconds pass
        first."""
        target = self.scans + count
        return self.run_until(lambda: self.scans >= target, timeout)

    def expect_screen(self, golden_png, region=None, tolerance=0):
        """Checks the screen against a golden PNG: every pixel of the region (x, y, width,
        height; default the whole screen) within the tolerance in each of red, green and blue.
        On a difference writes NAME-expected.png, NAME-actual.png and NAME-diff.png beside the
        test and raises AssertionError naming the count and the first differing pixels.
        With PANEL_UPDATE_GOLDEN=1 in the environment, writes the screen as the golden instead."""
        actual = self.screenshot()
        if os.environ.get("PANEL_UPDATE_GOLDEN") == "1":
            actual.save(golden_png)
            return
        expected = Screenshot.load(golden_png)
        result = compare_screens(expected, actual, region, tolerance)
        if result.differing == 0:
            return
        directory, stem = _test_file_and_name(golden_png)
        written = []
        for suffix, picture in (("expected", expected), ("actual", actual), ("diff", result.diff)):
            path = os.path.join(directory, "%s-%s.png" % (stem, suffix))
            picture.save(path)
            written.append(path)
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
    "make_flash_file",
    "power_cut_sweep",
    "read_flash_file",
    "sanitized",
]
