"""The committed editor configuration (.vscode/): its background task starts panelsim and is
ready at the line it waits for, its problem matcher reads a fault report, and the commands an
editor's debug adapter sends gdb-multiarch over its machine interface, replayed here, stop,
show the stack and variables, step, pause and detach."""
import json
import queue
import re
import socket
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import RUN_TIMEOUT

VSCODE = Path(__file__).resolve().parents[3] / ".vscode"


def load(name):
    return json.loads((VSCODE / name).read_text())


@pytest.fixture
def editor():
    tasks = {t["label"]: t for t in load("tasks.json")["tasks"]}
    launch = load("launch.json")["configurations"][0]
    return tasks[launch["preLaunchTask"]], launch


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Resolver:
    """The editor's variables as this build has them: its panelsim, its image, a free port."""

    def __init__(self, paths, port):
        self.places = {
            "${workspaceFolder}/build/host/sim/app/panelsim": paths["panelsim"],
            "${workspaceFolder}/build/arm/panel_app.elf": paths["image"],
        }
        self.port = str(port)

    def __call__(self, text):
        text = self.places.get(text, text).replace("${workspaceFolder}", str(VSCODE.parent))
        assert "${" not in text, f"nothing here stands for {text}"
        return re.sub(r"(^|:)3333$", lambda m: m.group(1) + self.port, text)


class Mi:
    """gdb-multiarch on its machine interface, spoken to as a debug adapter does."""

    def __init__(self, debugger):
        self.process = subprocess.Popen([debugger, "--interpreter=mi", "-nx", "-q"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.token = 1000
        self.log = []

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self):
        line = self.lines.get(timeout=RUN_TIMEOUT)
        assert line is not None, "gdb ended:\n" + "\n".join(self.log)
        self.log.append(line)
        return line

    def __call__(self, command, result="done"):
        """Sends a command; returns its result record, which must be of the given class."""
        self.token += 1
        self.process.stdin.write(f"{self.token}{command}\n")
        self.process.stdin.flush()
        prefix = f"{self.token}^"
        while not (line := self.line()).startswith(prefix):
            pass
        assert line[len(prefix):].split(",", 1)[0] == result, (command, "\n".join(self.log))
        return line

    def stopped(self):
        """The next stop record."""
        while not (line := self.line()).startswith("*stopped"):
            pass
        return line

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def test_the_task_starts_panelsim_and_the_adapter_debugs_it(paths, editor):
    task, launch = editor
    port = free_port()
    resolve = Resolver(paths, port)
    assert task["isBackground"]
    assert resolve(launch["miDebuggerServerAddress"]) == f"127.0.0.1:{port}"
    ready = task["problemMatcher"]["background"]
    panel = subprocess.Popen([resolve(task["command"]), *map(resolve, task["args"])],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    mi = Mi(launch["miDebuggerPath"])
    try:
        first = panel.stdout.readline()
        assert re.search(ready["beginsPattern"], first) and re.search(ready["endsPattern"], first)

        for command in ["-gdb-set mi-async on", "-enable-pretty-printing",
                        '-interpreter-exec console "set pagination off"',
                        f"-file-exec-and-symbols {resolve(launch['program'])}",
                        f"-environment-cd {resolve(launch['cwd'])}"]:
            mi(command)
        mi(f"-target-select remote {resolve(launch['miDebuggerServerAddress'])}", "connected")
        # Stopped at connect, before the reset routine.
        assert 'func="ResetISR"' in mi("-stack-list-frames 0 1")
        assert 'number="1"' in mi("-break-insert -f hmi_TimerTrigger")
        # A line breakpoint, as the editor sets one from its margin: the first line of var_set.
        source, line = next(
            (path, number) for path in sorted(VSCODE.parent.glob("[!b]*/*.cpp"))
            for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1)
            if text.startswith("void var_set("))
        assert 'number="2"' in mi(f"-break-insert -f {source.name}:{line + 1}")
        mi("-exec-continue", "running")
        stop = mi.stopped()
        assert 'reason="breakpoint-hit"' in stop and 'bkptno="1"' in stop, stop
        assert 'func="hmi_TimerTrigger"' in stop, stop
        assert 'id="1"' in mi("-thread-info")
        mi("-break-delete 1")
        mi("-exec-continue", "running")
        stop = mi.stopped()
        assert 'bkptno="2"' in stop and 'func="var_set"' in stop, stop
        assert f'line="{line + 1}"' in stop and source.name in stop, stop
        depth = int(re.search(r'depth="(\d+)"', mi("-stack-info-depth")).group(1))
        frames = mi(f"-stack-list-frames 0 {depth - 1}")
        assert frames.count("frame={") == depth and 'func="polling_Dev_Q_5120_1"' in frames, frames
        names = re.findall(r'name="(\w+)"', mi("-stack-list-variables --simple-values"))
        assert names == ["variable", "value"], names
        created = mi('-var-create - * "g_TimerTicksCount"')
        assert int(re.search(r'value="(\d+)"', created).group(1)) >= 1, created
        mi("-exec-next", "running")
        assert 'reason="end-stepping-range"' in mi.stopped()
        mi("-var-update --all-values *")
        assert re.search(r'value="-?\d+"', mi('-data-evaluate-expression "variable->value"'))
        mi("-break-delete")
        # Pause a running panel, as the editor's pause button does.
        mi("-exec-continue", "running")
        mi("-exec-interrupt")
        stop = mi.stopped()
        assert 'reason="signal-received"' in stop and 'signal-name="SIGINT"' in stop, stop
        mi("-target-detach")
        mi("-gdb-exit", "exit")
        out, err = panel.communicate(timeout=RUN_TIMEOUT)
        assert panel.returncode == 0, err
        assert "virtual time  600.000000 s" in out, out
    finally:
        mi.close()
        if panel.poll() is None:
            panel.kill()
            panel.communicate()


def test_the_problem_matcher_reads_a_fault_report(paths, editor):
    task, _ = editor
    first, second = task["problemMatcher"]["pattern"]
    elf = f"{paths['faults']}/fault_unmapped.elf"
    done = subprocess.run([paths["panelsim"], elf, "--seconds", "1"], capture_output=True,
                          text=True, timeout=RUN_TIMEOUT)
    assert done.returncode == 3
    lines = done.stderr.splitlines()
    found = [i for i, line in enumerate(lines) if re.search(first["regexp"], line)]
    assert found, done.stderr
    where = re.search(second["regexp"], lines[found[0] + 1])
    assert where, done.stderr
    assert Path(where.group(second["file"])).is_file() and int(where.group(second["line"])) > 0
