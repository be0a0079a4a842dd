import os
import socket
import subprocess
import sys
import time

import pytest

pytest_plugins = ["panelsim.pytest_plugin"]

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


@pytest.fixture
def pymodbus_slave():
    """Starts pymodbus's slave ("tcp", port) or ("serial", path); ended after the test."""
    started = []

    def start(kind, where):
        peer = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "pymodbus_slave.py"),
                                 kind, str(where)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, cwd=HERE)
        started.append(peer)
        assert peer.stdout.readline().strip() == "ready"
        if kind == "tcp":
            assert wait_for(lambda: _listening(where))
        return peer

    yield start
    for peer in started:
        peer.terminate()
        peer.wait(timeout=10)


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


@pytest.fixture
def panelsim_run(tmp_path):
    """Runs the panelsim program in the background: run(args) -> (process, output file)."""
    runs = []

    def run(*args):
        out = tmp_path / ("run%d.txt" % len(runs))
        handle = open(out, "w")
        process = subprocess.Popen([os.environ["PANELSIM"], *args], stdout=handle,
                                   stderr=subprocess.STDOUT)
        runs.append((process, handle))
        return process, out

    yield run
    for process, handle in runs:
        if process.poll() is None:
            process.terminate()
        process.wait(timeout=20)
        handle.close()
