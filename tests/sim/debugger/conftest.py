"""Runs panelsim with --gdb and a real client (gdb-multiarch in batch mode) against it."""
import os
import re
import socket
import subprocess
import time

import pytest

RUN_TIMEOUT = 60  # seconds, for every process a test starts


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run through ctest)")
    return value


@pytest.fixture
def paths():
    return {
        "panelsim": _env("PANELSIM"),
        "image": _env("PANEL_APP_ELF"),
        "faults": _env("FAULT_IMAGE_DIR"),
        "objcopy": os.environ.get("ARM_OBJCOPY", "arm-none-eabi-objcopy"),
    }


class Panel:
    """One panelsim run serving a debugger; its port is read from its first line."""

    def __init__(self, panelsim, elf, extra):
        self.process = subprocess.Popen(
            [panelsim, elf, "--gdb", "127.0.0.1:0", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"gdb: listening on 127\.0\.0\.1:(\d+)$", line.strip())
        assert match, f"no listening line, got {line!r}"
        self.port = int(match.group(1))
        self.result = None

    def finish(self):
        if self.result is None:
            out, err = self.process.communicate(timeout=RUN_TIMEOUT)
            self.result = (self.process.returncode, out, err)
        return self.result

    def end(self):
        """Waits for the run to end (killing it if it does not); returns its error output."""
        try:
            return self.finish()[2]
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise


@pytest.fixture
def panel(paths):
    started = []

    def start(*extra, elf=None):
        p = Panel(paths["panelsim"], elf or paths["image"], list(extra))
        started.append(p)
        return p

    yield start
    for p in started:
        # Every run ends by itself once its client has gone, and without a sanitizer's word.
        err = p.end()
        assert "AddressSanitizer" not in err and "runtime error:" not in err, err


def gdb(elf, port, commands):
    """Runs the commands in gdb-multiarch against the panel; returns its output."""
    args = ["gdb-multiarch", "-batch", "-nx", "-ex", "set pagination off",
            "-ex", "set confirm off", "-ex", f"file {elf}",
            "-ex", f"target remote 127.0.0.1:{port}"]
    for c in commands:
        args += ["-ex", c]
    done = subprocess.run(args, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    return done.stdout + done.stderr


class RawClient:
    """A remote-protocol client by hand, for what gdb itself never sends."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    @staticmethod
    def frame(payload):
        return b"$" + payload + b"#" + b"%02x" % (sum(payload) & 0xFF)

    def read_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while not predicate(self.buffer):
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.buffer += chunk
        return self.buffer

    def ack(self):
        """The next acknowledgement byte."""
        self.read_until(lambda b: len(b) >= 1)
        byte, self.buffer = self.buffer[:1], self.buffer[1:]
        return byte

    def packet(self):
        """The next whole packet's payload (acknowledged)."""
        data = self.read_until(lambda b: re.search(rb"\$[^#]*#..", b) is not None)
        match = re.search(rb"\$([^#]*)#(..)", data)
        payload = match.group(1)
        assert int(match.group(2), 16) == sum(payload) & 0xFF
        self.buffer = data[match.end():]
        self.send(b"+")
        return payload

    def request(self, payload):
        self.send(self.frame(payload))
        assert self.ack() == b"+"
        return self.packet()

    def close(self):
        self.sock.close()
