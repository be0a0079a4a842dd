"""panelsim for tests: the panel image running on a simulated panel.

    import panelsim
    with panelsim.Panel("build/arm/panel_app.elf", channels={0: 1.5}) as panel:
        panel.run_for(1.0)
        assert panel.variables()["Dev_Q_5120_1_AI0"] == 1

The guest runs on the same engine as the panelsim command line. See docs/testing.md.
"""

import math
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


def _argument(described, value):
    """A control's argument as the panel takes it: a reading that is no number as the string
    the command line writes."""
    if described["form"] == "reading":
        value = float(value)
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
    return value


class Module:
    """A built-in device on one of the panel's ports (a remote module, say), driven through
    the controls it describes:

        com2 = panel.module("COM2")
        com2.channel(3, 1.5)          # or com2.control("channel", channel=3, value=1.5)
        com2.fault("silence", True, seconds=0.5)
        com2.state["channels"][3]     # what it reads now; also com2.channels

    Every control is noted in a recording (record=) like the command line's."""

    def __init__(self, panel, port):
        views = {p["port"]: p for p in panel._ports()}
        port = port.upper()
        if port not in views:
            raise ValueError("%s is not wired" % port)
        if views[port]["type"] is None:
            raise RuntimeError(
                "%s is not wired to a built-in device (%s)" % (port, views[port]["description"]))
        self._panel = panel
        self.port = port
        self.type = views[port]["type"]
        self.description = views[port]["description"]
        self.controls = {c["name"]: c for c in views[port]["controls"]}

    @property
    def state(self):
        """What the device shows now, as a dict."""
        return self._panel._device_state(self.port)

    def control(self, name, *args, **kwargs):
        """Carries out one of the device's controls; its arguments in order or by name.
        Returns the device's line of what it did."""
        if name not in self.controls:
            raise ValueError("%s has no control %r (%s)" % (self.port, name, ", ".join(self.controls)))
        specs = self.controls[name]["arguments"]
        if len(args) > len(specs):
            raise TypeError("%s takes at most %d arguments" % (name, len(specs)))
        given = dict(zip((s["name"] for s in specs), args))
        for key, value in kwargs.items():
            if key in given:
                raise TypeError("%s: %s given twice" % (name, key))
            given[key] = value
        by_name = {s["name"]: s for s in specs}
        arguments = {k: _argument(by_name[k], v) if k in by_name else v for k, v in given.items()}
        return self._panel._control(self.port, name, arguments)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        control = name.replace("_", "-")
        if control in self.controls:
            return lambda *args, **kwargs: self.control(control, *args, **kwargs)
        state = self.state
        if name in state:
            return state[name]
        raise AttributeError("%s has no control or state %r" % (self.port, name))

    def __repr__(self):
        return "<Module %s: %s>" % (self.port, self.description)


class ExpectTimeout(AssertionError):
    """What expect() raises when its pattern did not show in time: the message names the
    pattern, the time and the text seen so far (also in .seen)."""

    def __init__(self, message, seen):
        super().__init__(message)
        self.seen = seen


_SHOWN_CHARACTERS = 2000


def _compiled(pattern):
    if isinstance(pattern, re.Pattern):
        return pattern
    if isinstance(pattern, str):
        return re.compile(pattern)
    raise TypeError("a pattern is a str or a compiled re pattern, not %r" % (pattern,))


def _expect(panel, pattern, timeout, text_since, where):
    """Runs the panel until the regular expression matches what text_since(cursor) gives
    (text, and the cursor of its end); returns the match and the new cursor."""
    regex = _compiled(pattern)
    found = []

    def look():
        text, start = text_since()
        match = regex.search(text)
        if match:
            found.append((match, start + len(text[: match.end()].encode("utf-8", "surrogateescape"))))
        return bool(match)

    if panel.run_until(look, timeout):
        return found[0]
    seen, _ = text_since()
    shown = seen if len(seen) <= _SHOWN_CHARACTERS else "..." + seen[-_SHOWN_CHARACTERS:]
    raise ExpectTimeout(
        "%r not %s within %g s of virtual time; seen so far: %r"
        % (regex.pattern, where, timeout, shown),
        seen,
    )


class Port:
    """A serial port's traffic, for expect(): the bytes the panel sent on it, or received."""

    def __init__(self, panel, name):
        name = name.upper()
        if name not in panel.ports:
            raise ValueError("%s is not wired" % name)
        self._panel = panel
        self.name = name
        self._cursor = {"sent": 0, "received": 0}

    def expect(self, pattern, timeout=1.0, direction="sent"):
        """Runs until the pattern (a regular expression, str or compiled) matches the text of
        what the panel sent on the port (direction="received": what it received) after the
        last match; returns the match. ExpectTimeout names what was seen."""
        if direction not in self._cursor:
            raise ValueError("direction is 'sent' or 'received', not %r" % (direction,))
        sent = direction == "sent"
        # Places count from the port's first byte, restored with a snapshot: after going
        # back, the place is never past what the restored panel has sent.
        cursor = self._cursor[direction]

        def text_since():
            start, data = self._panel._traffic_text(self.name, sent, cursor)
            return data.decode("utf-8", "surrogateescape"), start

        match, self._cursor[direction] = _expect(
            self._panel, pattern, timeout, text_since, "%s on %s" % (direction, self.name))
        return match

    def __repr__(self):
        return "<Port %s>" % self.name


class Panel(_Panel):
    __doc__ = _Panel.__doc__

    @property
    def console(self):
        """What the image has written to its debug console (semihosting and the trace
        unit's port 0) so far, as text (the last MiB of it)."""
        _, data = self._console_text(0)
        return data.decode("utf-8", "replace")

    def expect(self, pattern, timeout=1.0):
        """Runs until the pattern (a regular expression, str or compiled) matches the console
        text written after the last match, in virtual time; returns the re.Match.
        ExpectTimeout, with the text seen so far, when timeout virtual seconds pass first."""
        # The place counts from the console's first byte and is restored with a snapshot (see
        # Port.expect).
        cursor = getattr(self, "_console_cursor", 0)

        def text_since():
            start, data = self._console_text(cursor)
            return data.decode("utf-8", "surrogateescape"), start

        match, self._console_cursor = _expect(self, pattern, timeout, text_since, "on the console")
        return match

    def restore(self, snapshot):
        super().restore(snapshot)
        # Going back: expect() looks on from no later than what the restored panel had
        # written, so that it sees what the panel writes again.
        if hasattr(self, "_console_cursor"):
            self._console_cursor, _ = self._console_text(self._console_cursor)
        for port in self.__dict__.get("_port_traffic", {}).values():
            for way in port._cursor:
                port._cursor[way], _ = self._traffic_text(port.name, way == "sent",
                                                          port._cursor[way])

    restore.__doc__ = _Panel.restore.__doc__

    def port(self, name):
        """A serial port's traffic (COM1 to COM4), for port(...).expect(...); one per port,
        each keeping its own place."""
        ports = self.__dict__.setdefault("_port_traffic", {})
        key = name.upper()
        if key not in ports:
            ports[key] = Port(self, key)
        return ports[key]

    @property
    def ports(self):
        """{"COM1": "module model at address 01", ...}: what each wired port goes to."""
        return {p["port"]: p["description"] for p in self._ports()}

    def module(self, port="COM1"):
        """The built-in device on a port (COM1 unless named), as a Module."""
        return Module(self, port)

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
    "Module",
    "ElfError",
    "ExpectTimeout",
    "Exchange",
    "GuestFault",
    "Panel",
    "PixelDifference",
    "Port",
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
