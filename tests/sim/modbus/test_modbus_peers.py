"""The panel's Modbus master and slave against Modbus programs that are not ours: mbpoll
polling the panel as a slave, pymodbus as a slave over a pty and over TCP, libmodbus as a
master; and the built-in slave answering the panel's calls as pymodbus does."""
import os
import struct
import subprocess

import panelsim
import pytest

from conftest import free_port, wait_for
from tables import builtin_slave

EXAMPLE = os.environ["MODBUS_EXAMPLE_ELF"]
PROBE = os.environ["MODBUS_PROBE_ELF"]
CALLS = 18  # kCalls in probe/probe.cpp
OTHER_SLAVE = 13  # the call to slave 2, which is not on the line
OUTCOME = struct.Struct("<i16H")


def last_vars(output):
    lines = [l for l in output.read_text().splitlines() if l.startswith("scan ")]
    assert lines, output.read_text()
    return dict(item.split("=") for item in lines[-1].split(": ", 1)[1].split())


def probe(panel_ports):
    with panelsim.Panel(PROBE, ports=panel_ports) as panel:
        assert wait_for(lambda: panel.run_for(0.1) is None and panel.read_u32("g_probeDone") == 1,
                        seconds=30)
        raw = panel.read("g_probe", CALLS * OUTCOME.size)
    return [OUTCOME.unpack_from(raw, i * OUTCOME.size) for i in range(CALLS)]


def test_the_built_in_slave_answers_the_panels_calls_as_pymodbus_does(pymodbus_slave):
    port = free_port()
    pymodbus_slave("tcp", port)
    theirs = probe({"COM2": "tcp:127.0.0.1:%d" % port})
    ours = probe({"COM2": builtin_slave()})
    results = [o[0] for o in ours]
    # The list covers answers, exceptions, a slave that is not there and a broadcast.
    assert set(results) == {0, 2, -1}, results
    # A frame for another slave is left unanswered, so the call times out. pymodbus answers
    # it once broadcasts are on (it then takes every unit id as its own): the one call where
    # the two differ, by pymodbus's doing.
    assert ours[OTHER_SLAVE][0] == -1
    del ours[OTHER_SLAVE], theirs[OTHER_SLAVE]
    assert ours == theirs


def test_the_panel_reads_pymodbus_over_a_pty_and_writes_it_a_setpoint(tmp_path, pymodbus_slave,
                                                                       panelsim_run):
    link = tmp_path / "com2"
    run, output = panelsim_run(EXAMPLE, "--realtime", "--seconds", "4", "--vars",
                               "--com2", "pty:%s" % link, "--com3", "mbmaster,slave=17",
                               "--touch", "2.5:260,80,100")
    assert wait_for(link.exists)
    pymodbus_slave("serial", link)
    run.wait(timeout=30)
    values = last_vars(output)
    assert (values["Tank_LEVEL"], values["Tank_TEMPERATURE"], values["Tank_FLOW"],
            values["Tank_PRESSURE"]) == ("11", "120", "215", "37")
    assert values["Slave_STATUS"] == "0"
    assert values["Tank_SETPOINT"] == "10"  # pymodbus took the write


def test_the_panel_reads_pymodbus_over_tcp_and_the_recording_replays_without_it(
        tmp_path, pymodbus_slave, panelsim_run):
    port = free_port()
    peer = pymodbus_slave("tcp", port)
    record = tmp_path / "run.jsonl"
    run, output = panelsim_run(EXAMPLE, "--seconds", "1", "--vars", "--record", str(record),
                               "--com2", "tcp:127.0.0.1:%d" % port)
    assert run.wait(timeout=30) == 0
    values = last_vars(output)
    assert (values["Tank_LEVEL"], values["Slave_STATUS"]) == ("11", "0")
    peer.terminate()
    replay, replayed = panelsim_run(EXAMPLE, "--seconds", "1", "--vars", "--replay", str(record))
    assert replay.wait(timeout=30) == 0
    scans = lambda path: [l for l in path.read_text().splitlines() if l.startswith("scan ")]
    assert scans(replayed) == scans(output)


def test_mbpoll_reads_and_writes_the_panel_as_its_slave(tmp_path, panelsim_run):
    link = tmp_path / "com3"
    run, output = panelsim_run(EXAMPLE, "--realtime", "--seconds", "5", "--vars",
                               "--com2", builtin_slave(), "--com3", "pty:%s" % link)
    assert wait_for(link.exists)
    mbpoll = ["mbpoll", "-m", "rtu", "-b", "19200", "-P", "none", "-a", "17", "-0", "-1",
              "-o", "1"]
    read = subprocess.run(mbpoll + ["-t", "3", "-r", "0", "-c", "4", str(link)],
                          capture_output=True, text=True, timeout=20)
    assert read.returncode == 0, read.stdout + read.stderr
    for reference, value in [(0, 11), (1, 120), (2, 215), (3, 37)]:
        assert "[%d]: \t%d" % (reference, value) in read.stdout, read.stdout
    # Function 16 to the panel's holding register 0: the setpoint goes on to COM2's slave.
    write = subprocess.run(mbpoll + ["-t", "4", "-r", "0", str(link), "250"],
                           capture_output=True, text=True, timeout=20)
    assert write.returncode == 0, write.stdout + write.stderr
    # A table the panel does not serve: an exception, which mbpoll reports.
    refused = subprocess.run(mbpoll + ["-t", "0", "-r", "0", str(link)],
                             capture_output=True, text=True, timeout=20)
    assert "Illegal data address" in refused.stdout + refused.stderr
    run.wait(timeout=30)
    assert last_vars(output)["Tank_SETPOINT"] == "250"


def test_libmodbus_reads_writes_and_counts_on_the_panel_as_its_slave(tmp_path, panelsim_run):
    link = tmp_path / "com3"
    run, output = panelsim_run(EXAMPLE, "--realtime", "--seconds", "5", "--vars",
                               "--com2", builtin_slave(), "--com3", "pty:%s" % link)
    assert wait_for(link.exists)
    master = subprocess.run([os.environ["LIBMODBUS_MASTER"], str(link), "17"],
                            capture_output=True, text=True, timeout=30)
    assert master.returncode == 0, master.stdout + master.stderr
    lines = master.stdout.splitlines()
    assert "input 11 120 215 37" in lines, lines
    assert "holding 250" in lines, lines
    assert "coils: Illegal data address" in lines, lines
    assert "report slave id: Illegal function" in lines, lines
    run.wait(timeout=30)
    assert last_vars(output)["Tank_SETPOINT"] == "250"


def test_pymodbus_reads_the_panels_line_counters_with_diagnostics(tmp_path, panelsim_run):
    link = tmp_path / "com3"
    run, _ = panelsim_run(EXAMPLE, "--realtime", "--seconds", "5",
                          "--com2", builtin_slave(), "--com3", "pty:%s" % link)
    assert wait_for(link.exists)
    script = """
import sys
from pymodbus.client import ModbusSerialClient
from pymodbus.diag_message import (ReturnBusCommunicationErrorCountRequest,
                                   ReturnBusMessageCountRequest, ReturnQueryDataRequest)
client = ModbusSerialClient(sys.argv[1], baudrate=19200, timeout=2)
assert client.connect()
print("input", *client.read_input_registers(0, 4, slave=17).registers)
client.socket.write(bytes([17, 3, 0, 0, 0, 1, 0, 0]))  # a frame with a bad CRC
client.socket.flush()
import time; time.sleep(0.3)
print("echo", *client.execute(ReturnQueryDataRequest(0x4F4B, unit=17)).message)
print("bus messages", *client.execute(ReturnBusMessageCountRequest(unit=17)).message)
print("crc errors", *client.execute(ReturnBusCommunicationErrorCountRequest(unit=17)).message)
"""
    master = subprocess.run(["/usr/bin/python3", "-c", script, str(link)], capture_output=True,
                            text=True, timeout=30)
    assert master.returncode == 0, master.stdout + master.stderr
    lines = master.stdout.splitlines()
    assert lines[0] == "input 11 120 215 37", lines
    # The read, the echo and this count are good frames; the bad one is counted apart.
    assert lines[1:] == ["echo %d" % 0x4F4B, "bus messages 3", "crc errors 1"], lines
    run.terminate()
