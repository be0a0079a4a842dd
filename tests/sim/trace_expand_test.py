#!/usr/bin/env python3
"""A compact trace of the real image, written out again by tools/trace_expand, is the full
trace byte for byte (ticks that fold, ticks a scan or a touch breaks off, and everything else).

Usage: trace_expand_test.py PANELSIM ELF EXPANDER
"""
import pathlib
import subprocess
import sys
import tempfile


def main(panelsim, elf, expander):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        run = [panelsim, elf, "--seconds", "3", "--touch", "1.2:52,71,80", "--vars"]
        full = subprocess.run(run + ["--trace", str(tmp / "full.jsonl")], capture_output=True,
                              text=True, timeout=120)
        compact = subprocess.run(run + ["--trace", str(tmp / "compact.jsonl"), "--trace-compact"],
                                 capture_output=True, text=True, timeout=120)
        assert full.returncode == 0 and compact.returncode == 0, full.stderr + compact.stderr
        subprocess.run(["/usr/bin/python3", expander, str(tmp / "compact.jsonl"),
                        str(tmp / "expanded.jsonl")], check=True, timeout=120)
        folded = (tmp / "compact.jsonl").read_text()
        assert '"kind":"ticks"' in folded, "no run of ticks was folded"
        assert len(folded) < 0.9 * len((tmp / "full.jsonl").read_text())
        assert (tmp / "expanded.jsonl").read_bytes() == (tmp / "full.jsonl").read_bytes()
        # The scans printed are the same with either trace.
        def scans(text):
            return [line for line in text.splitlines() if line.startswith("scan ")]
        assert scans(compact.stdout) and scans(compact.stdout) == scans(full.stdout)
        broken = tmp / "broken.jsonl"
        broken.write_text('{"kind":"ticks","n":1}\n')
        bad = subprocess.run(["/usr/bin/python3", expander, str(broken)], capture_output=True,
                             text=True, timeout=60)
        assert bad.returncode != 0 and "broken.jsonl:1:" in bad.stderr, bad.stderr
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(*sys.argv[1:])
