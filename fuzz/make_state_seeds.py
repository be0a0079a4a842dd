#!/usr/bin/python3
"""Writes seed inputs for state_fuzz: states of the shipped image saved by a few runs, and some
damaged ones. Run it again when the image changes (its states no longer fit another image):

    fuzz/make_state_seeds.py build/host/sim/app/panelsim build/arm/panel_app.elf

Each seed is one byte of set-up (bit 0: the image's own widget calls) and the state's bytes,
as a state file holds them between its 52-byte header and its 32-byte checksum."""

import pathlib
import subprocess
import sys
import tempfile

HEADER = 52
TRAILER = 32


def part(body, name):
    """The offset just after a part's tag."""
    tag = len(name).to_bytes(8, "little") + name.encode()
    at = body.find(tag)
    assert at >= 0, name
    return at + len(tag)


def main():
    panelsim, elf = sys.argv[1], sys.argv[2]
    out = pathlib.Path(__file__).resolve().parent / "corpus" / "state_fuzz"
    out.mkdir(parents=True, exist_ok=True)
    # name: (set-up byte, options, the moment saved: "" for the end)
    runs = {
        # before start-up, memory of zeros: the smallest state there is
        "before_start": (0, ["--seconds", "0.3", "--ram-seed", "0"], "@0.05"),
        "plain": (0, ["--seconds", "1.5"], ""),
        "mid_scan_touches": (0, ["--seconds", "1.5", "--tick-us", "250", "--touch",
                                 "0.5:10,20,300", "--touch", "1.6:5,5,100", "--fault",
                                 "silence@0.3-0.5", "--fault", "late@1.2", "--ai", "3=2.5"],
                             "@0.7345"),
        "image_calls": (1, ["--seconds", "1.2", "--widget-calls", "image"], ""),
    }
    seeds = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, (setup, args, at) in runs.items():
            path = pathlib.Path(folder) / "s.state"
            subprocess.run([panelsim, elf, *args, "--save-state", str(path) + at], check=True,
                           stdout=subprocess.DEVNULL)
            data = path.read_bytes()
            seeds[name] = bytes([setup]) + data[HEADER:len(data) - TRAILER]
    plain = seeds["plain"]
    # The beep count set to 2^64 - 1: once a run that emitted beep events for ever.
    damaged = bytearray(plain)
    at = 1 + part(plain[1:], "devices") + 8
    damaged[at:at + 8] = b"\xff" * 8
    seeds["damaged_beeps"] = bytes(damaged)
    # Cut short inside the loop's part, in the middle of a count.
    seeds["cut"] = plain[:1 + part(plain[1:], "simulation") + 61]
    for name, data in seeds.items():
        (out / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
