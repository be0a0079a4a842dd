"""pytest plugin of panelsim: load with `-p panelsim.pytest_plugin`, or with the line
`pytest_plugins = ["panelsim.pytest_plugin"]` in a conftest.py.

Fixtures:
  panel_elf  the image: --panel-elf, else $PANEL_ELF, else this build's panel_app.elf
  panel      a fresh Panel of that image for each test, closed afterwards; options for it
             come from the test's marker, e.g. @pytest.mark.panel(channels={0: 1.5})

When a test that used `panel` fails, its report gets the screen (a PNG in the test's own
temporary directory), the virtual time, the variables and the last serial exchanges: as a
report section, and as properties (which --junitxml writes into the test case). A failed
expect_screen's pictures (expected, actual, diff) go into pytest's temporary folder and into
the report the same way.

--panel-update-golden makes expect_screen write the compared region of the screen into its
golden instead of checking it (PANEL_UPDATE_GOLDEN=1 in the environment does the same); two
checks of one run that write different screens into the same pixels of a golden are refused,
across xdist's workers too.

Every panel is the test's own and COM1 goes to the built-in module unless a test says
otherwise, so workers of pytest-xdist share no files, ports or state.
"""

import os

import pytest

import panelsim
from panelsim import _goldens

_PANEL = pytest.StashKey()
_ATTACHMENTS = pytest.StashKey()
_EXCHANGES_SHOWN = 8


def pytest_addoption(parser):
    group = parser.getgroup("panelsim")
    group.addoption(
        "--panel-elf",
        default=None,
        help="the panel image the panel fixture runs (default: $PANEL_ELF, else "
        + panelsim.DEFAULT_ELF
        + ")",
    )
    group.addoption(
        "--panel-update-golden",
        action="store_true",
        default=False,
        help="expect_screen writes the compared region of the screen into its golden instead of "
        "checking it (as PANEL_UPDATE_GOLDEN=1 does); look at the pictures before committing them",
    )


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "panel(**options): keyword arguments of panelsim.Panel for the panel fixture"
    )


@pytest.fixture(scope="session", autouse=True)
def _panel_run(request, tmp_path_factory):
    """The run's golden updates and failure pictures, for every panel of this process. The
    goldens written are kept where every xdist worker of the run sees them: beside the
    workers' own temporary folders, or in $PANEL_GOLDEN_REGISTRY when a larger run (the
    re-baselining of several suites) shares them."""
    base = tmp_path_factory.getbasetemp()
    shared = base.parent if hasattr(request.config, "workerinput") else base
    registry = os.environ.get("PANEL_GOLDEN_REGISTRY") or shared / "panel-golden-updates"
    before = dict(panelsim._run)
    panelsim._run.update(
        update=request.config.getoption("--panel-update-golden"),
        goldens=_goldens.GoldenUpdates(registry),
        failure_folder=lambda: tmp_path_factory.mktemp("panel-screens", numbered=True),
    )
    yield
    panelsim._run.update(before)


@pytest.fixture
def panel_elf(request):
    return request.config.getoption("--panel-elf") or os.environ.get("PANEL_ELF") or panelsim.DEFAULT_ELF


@pytest.fixture
def panel(request, panel_elf, tmp_path_factory):
    marker = request.node.get_closest_marker("panel")
    options = dict(marker.kwargs) if marker else {}
    with panelsim.Panel(panel_elf, **options) as made:
        request.node.stash[_PANEL] = (made, tmp_path_factory)
        yield made
        del request.node.stash[_PANEL]


def _exchange_line(exchange):
    reply = "(time-out)" if exchange.timed_out else repr(exchange.reply)
    return "%.6f s %s > %r < %s" % (exchange.time, exchange.port, exchange.request, reply)


def _describe(failed_panel, tmp_path_factory):
    lines = ["virtual time %.6f s, %d scans, %d beeps" % (failed_panel.time, failed_panel.scans, failed_panel.beeps)]
    variables = failed_panel.variables()
    if variables:
        lines.append("variables " + " ".join("%s=%d" % pair for pair in variables.items()))
    exchanges = [_exchange_line(e) for e in failed_panel.serial_log()[-_EXCHANGES_SHOWN:]]
    if exchanges:
        lines.append("last serial exchanges:")
        lines.extend("  " + line for line in exchanges)
    directory = tmp_path_factory.mktemp("panel-failure", numbered=True)
    shot = os.path.join(str(directory), "screen.png")
    failed_panel.screenshot().save(shot)
    lines.append("screen " + shot)
    return shot, exchanges, "\n".join(lines)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "teardown" and _ATTACHMENTS in item.stash:
        # The form CI servers' JUnit readers take as attachments: --junitxml writes it into
        # the test case's system-out (with -o junit_logging=system-out), from this report.
        report.sections.append(("Captured stdout panelsim", item.stash[_ATTACHMENTS]))
    failed_panel, tmp_path_factory = item.stash.get(_PANEL, (None, None))
    if not report.failed or failed_panel is None or failed_panel.closed:
        return
    try:
        shot, exchanges, text = _describe(failed_panel, tmp_path_factory)
    except Exception as error:  # the panel may be past use after a fault; say so and go on
        report.sections.append(("panelsim", "no panel state: %s" % error))
        return
    pictures = getattr(failed_panel, "failure_pictures", [])
    if pictures:
        text += "\nexpect_screen pictures:\n" + "\n".join("  " + p for p in pictures)
        item.stash[_ATTACHMENTS] = "".join("[[ATTACHMENT|%s]]\n" % p for p in pictures)
    report.sections.append(("panelsim", text))
    # --junitxml takes the properties from the item, when the test's teardown is reported.
    properties = [
        ("panelsim_screen", shot),
        ("panelsim_time", "%.6f" % failed_panel.time),
        ("panelsim_serial", "\n".join(exchanges)),
    ]
    for picture in pictures:
        kind = os.path.splitext(picture)[0].rsplit("-", 1)[-1]  # expected, actual, diff
        properties.append(("panelsim_" + kind, picture))
    item.user_properties.extend(properties)
    report.user_properties.extend(properties)
