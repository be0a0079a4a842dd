"""The example's text protocol with a code reader on COM2, on the wall clock: each code it sends
is shown, counted and acknowledged, a frame that is no code is refused, and TRIGGER sends the
reader its trigger. The readers are a pyserial script on a pseudo-terminal, socat, and a TCP
peer; panelsim only opens the lines."""
import os
import shutil
import socket
import subprocess
import threading
import time

import panelsim
import pytest
import serial

from conftest import TRIGGER

WALL_SECONDS = 20  # what any one exchange below may take at most, on a loaded machine


def read_until(port, wanted, seconds=WALL_SECONDS):
    """What a peer reads until `wanted` is in it (or the time is up)."""
    got = b""
    deadline = time.monotonic() + seconds
    while wanted not in got and time.monotonic() < deadline:
        got += port.read(64)
    return got


class PyserialReader(threading.Thread):
    """A code reader played by pyserial on the pty's link: it sends a code, expects its ACK,
    sends a frame too long to be a code, expects NAK, then waits for the trigger and answers it
    with a second code."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.heard = b""
        self.error = None

    def run(self):
        try:
            with serial.Serial(self.path, 9600, timeout=0.1) as port:
                port.write(b"ABC-123\r")
                self.heard += read_until(port, b"ACK:ABC-123\r")
                port.write(b"X" * 40 + b"\r")
                self.heard += read_until(port, b"NAK\r")
                self.heard += read_until(port, b"T")
                port.write(b"XYZ\r")
                self.heard += read_until(port, b"ACK:XYZ\r")
        except Exception as e:  # the test reports it
            self.error = e


def wait_for_link(path):
    deadline = time.monotonic() + WALL_SECONDS
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert os.path.exists(path), path


@pytest.fixture
def link(tmp_path):
    return str(tmp_path / "reader")


@pytest.fixture
def reader_on_pty(panel_elf, link):
    """A panel whose COM2 is a pty with a link, and the pyserial reader on it."""
    panel = panelsim.Panel(panel_elf, com1=None, ports={"COM2": "pty:" + link})
    reader = PyserialReader(link)
    reader.start()
    yield panel, reader
    panel.close()
    reader.join(WALL_SECONDS)


def test_a_pyserial_reader_gets_every_code_acknowledged_and_its_trigger(reader_on_pty):
    panel, reader = reader_on_pty
    count = lambda: panel.variables()["Code_COUNT"]
    assert panel.run_until(lambda: count() >= 1, timeout=60)
    assert panel.run_until(lambda: panel.variables()["Code_REFUSED"] >= 1, timeout=60)
    panel.run_for(0.3)
    text_of = lambda name: next(w.text for w in panel.widgets() if w.name == name)
    assert (text_of("CodeLabel"), text_of("CountLabel")) == ("ABC-123", "1")
    panel.touch(*TRIGGER, ms=80)
    assert panel.run_until(lambda: count() >= 2, timeout=60)
    panel.run_for(0.3)
    assert text_of("CodeLabel") == "XYZ"
    reader.join(WALL_SECONDS)
    assert reader.error is None, reader.error
    assert reader.heard == b"ACK:ABC-123\rNAK\rTACK:XYZ\r"
    assert panel.variables()["Reader_ERROR"] == 0


@pytest.mark.skipif(shutil.which("socat") is None, reason="socat is missing (scripts/setup.sh)")
def test_socat_as_the_reader_on_a_pty_panelsim_opens_as_a_serial_device(
        panel_elf, link, tmp_path):
    heard = tmp_path / "heard"
    # socat makes the pty and, once panelsim has opened its slave, runs the reader: one code,
    # then it keeps what the panel answers.
    socat = subprocess.Popen(
        ["socat", "-T", str(WALL_SECONDS), f"PTY,link={link},raw,echo=0,wait-slave",
         f"SYSTEM:printf 'S0CAT-9\\r'; head -c 12 > {heard}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for_link(link)
        panel = panelsim.Panel(panel_elf, com1=None, ports={"COM2": "device:" + link})
        try:
            assert panel.run_until(lambda: panel.variables()["Code_COUNT"] >= 1, timeout=60)
        finally:
            panel.close()
        socat.wait(WALL_SECONDS)
        assert heard.read_bytes() == b"ACK:S0CAT-9\r"
    finally:
        socat.kill()
        socat.wait()


def test_a_tcp_reader_is_answered_the_same(panel_elf):
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]
    heard = []

    def reader():
        connection, _ = server.accept()
        with connection:
            connection.settimeout(0.1)
            connection.sendall(b"TCP-1\r")
            got = b""
            deadline = time.monotonic() + WALL_SECONDS
            while b"ACK:TCP-1\r" not in got and time.monotonic() < deadline:
                try:
                    got += connection.recv(64)
                except socket.timeout:
                    pass
            heard.append(got)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    panel = panelsim.Panel(panel_elf, com1=None, ports={"COM2": f"tcp:127.0.0.1:{port}"})
    try:
        assert panel.run_until(lambda: panel.variables()["Code_COUNT"] >= 1, timeout=60)
    finally:
        panel.close()
        thread.join(WALL_SECONDS)
        server.close()
    assert heard == [b"ACK:TCP-1\r"]
