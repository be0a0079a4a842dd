# panelsim --scenario from the outside: a run whose steps hold exits 0, a failed step 1 with
# one line naming it and what differed, a bad file 2 before anything runs; the JUnit report is
# XML that a CI server's reader takes, a test case per step.
import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

PANELSIM = os.environ["PANELSIM"]
ELF = os.environ["PANEL_ELF"]
PUSH_BUTTON = os.environ["PUSH_BUTTON_ELF"]


def run(tmp_path, text, *extra, elf=ELF):
    scenario = tmp_path / "s.yaml"
    scenario.write_text(text)
    report = tmp_path / "report.xml"
    done = subprocess.run([PANELSIM, elf, "--scenario", str(scenario), "--junit", str(report),
                           *extra], capture_output=True, text=True, timeout=60)
    return done, report


def test_failed_steps_give_one_line_each_and_the_report_counts_them(tmp_path):
    done, report = run(tmp_path, """name: two failures
steps:
  - run_until: {scans: 1, timeout: 1}
  - expect_variables: {Dev_Q_5120_1_ENABLE_AI: 0, Dev_Q_5120_1_ERROR: 0}
  - expect_console: {text: nothing of the kind, timeout: 100ms}
  - run: 10ms
""")
    assert done.returncode == 1, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith("panelsim: ") and ":4: step 'expect_variables (line 4)' failed" in lines[0]
    assert "Dev_Q_5120_1_ENABLE_AI is 1, not 0" in lines[0]
    assert ":5: step 'expect_console (line 5)' failed" in lines[1]
    assert "not on the console within 0.100000 s" in lines[1]
    suite = ET.parse(report).getroot().find("testsuite")
    assert (suite.get("name"), suite.get("tests"), suite.get("failures")) == ("two failures", "4", "2")
    cases = suite.findall("testcase")
    assert [c.find("failure") is not None for c in cases] == [False, True, True, False]
    assert cases[1].get("line") == "4"


@pytest.mark.parametrize("text, refusal", [
    ("steps:\n  - run: 1\n  - toch: {x: 1, y: 1}\n", "s.yaml:3: unknown step 'toch'"),
    ("steps:\n  - touch: {x: 1, y: high}\n", "s.yaml:2: y must be a whole number"),
    ("steps:\n  - expect_variables: {NO_SUCH: 1}\n", "s.yaml:2: the image has no process variable NO_SUCH"),
    ("steps:\n  - set_channel: {channel: 9, value: 1}\n", "s.yaml:2: channel: channel must be from 0 to 7"),
    ("steps:\n  - fault: {fault: lateness}\n", "s.yaml:2: fault: fault must be one of silence"),
    ("steps:\n  - control: {port: COM3, name: channel}\n", "s.yaml:2: no built-in device on COM3"),
])
def test_a_bad_file_is_refused_before_the_run_with_one_line(tmp_path, text, refusal):
    done, report = run(tmp_path, text)
    assert done.returncode == 2
    assert done.stderr.splitlines() == [done.stderr.strip()]
    assert refusal in done.stderr, done.stderr
    assert not report.exists()


def test_the_consoles_text_is_expected_in_order_and_written_with_the_run(tmp_path):
    console = tmp_path / "console.txt"
    done, report = run(tmp_path, """steps:
  - expect_console: "push_button: module 1 on COM1"
  - touch: {x: 170, y: 115}
  - expect_console: {text: pump on, timeout: 1}
  - expect_variables: {Pump_RUN: 1}
  - run: 300ms
  - touch: {x: 170, y: 115}
  - expect_console: pump off
  - name: what was matched is passed
    expect_console: {text: pump on, timeout: 200ms}
""", "--console", str(console), "--trace", str(tmp_path / "t.jsonl"), elf=PUSH_BUTTON)
    assert done.returncode == 1, done.stderr
    assert "step 'what was matched is passed' failed" in done.stderr
    text = console.read_text()
    assert text.startswith("push_button: module 1 on COM1,115200,N,8,1\npump on at tank level")
    assert "pump off" in text
    assert "console       " in done.stdout
    records = (tmp_path / "t.jsonl").read_text()
    assert '"kind":"console","source":"itm"' in records
    assert ET.parse(report).getroot().find("testsuite").find("system-out").text == text


GOLDEN = Path(__file__).resolve().parents[2] / "golden" / "frame1.png"


@pytest.mark.parametrize("folder", [None, "pictures/here"])
def test_a_failed_screen_leaves_its_pictures_named_in_the_report(tmp_path, folder):
    # frame1.png is the project's screen: the push-button example's differs from it.
    text = f"""name: screens
steps:
  - run: 500ms
  - expect_screen: {{golden: {GOLDEN}, region: [0, 0, 320, 240]}}
  - expect_screen: {{golden: {GOLDEN}, region: [0, 0, 1, 1], tolerance: 255}}
"""
    extra = ["--failure-pictures", str(tmp_path / folder)] if folder else []
    done, report = run(tmp_path, text, *extra, elf=PUSH_BUTTON)
    assert done.returncode == 1, done.stderr
    where = tmp_path / folder if folder else tmp_path
    names = [f"screens.line4.frame1-{kind}.png" for kind in ("expected", "actual", "diff")]
    written = sorted(p.name for p in where.glob("*.png"))
    assert written == sorted(names)  # the passing step leaves none
    for name in names:
        assert (where / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert str(where / name) in done.stderr
    case = ET.parse(report).getroot().find("testsuite").findall("testcase")[1]
    assert "pixels in region (0, 0, 320, 240) differ" in case.find("failure").get("message")
    attached = case.find("system-out").text.splitlines()
    assert attached == [f"[[ATTACHMENT|{where / name}]]" for name in names]


def test_without_a_report_or_a_folder_a_failed_screen_writes_nothing(tmp_path):
    scenario = tmp_path / "s.yaml"
    scenario.write_text(f"steps:\n  - expect_screen: {{golden: {GOLDEN}}}\n")
    done = subprocess.run([PANELSIM, PUSH_BUTTON, "--scenario", str(scenario)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and "differ from" in done.stderr, done.stderr
    assert list(tmp_path.glob("*.png")) == []
