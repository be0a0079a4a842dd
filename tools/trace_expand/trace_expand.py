#!/usr/bin/env python3
"""Writes a compact panelsim trace (--trace FILE --trace-compact) out in full.

Usage: trace_expand.py COMPACT [FULL]   (FULL defaults to standard output)

Every line is copied as it is, except a record {"kind":"ticks",...}: a run of `count` tick
records that followed one another, the first with tick number `n` at `t_us`, each next one
`every_us` later and one number up, all at call depth `depth`. It becomes those tick records,
byte for byte the lines the full trace has. A line that is not JSON, or a ticks record without
its numbers, stops with one line naming the line.
"""
import json
import sys


def tick_lines(record):
    fields = ("n", "count", "depth", "every_us", "t_us")
    if not all(isinstance(record.get(f), int) and record[f] >= 0 for f in fields):
        raise ValueError("a ticks record needs n, count, depth, every_us and t_us")
    for i in range(record["count"]):
        yield json.dumps({"depth": record["depth"], "kind": "tick", "n": record["n"] + i,
                          "t_us": record["t_us"] + i * record["every_us"]},
                         separators=(",", ":")) + "\n"


def expand(source, sink, name):
    for number, line in enumerate(source, 1):
        if '"kind":"ticks"' not in line:
            sink.write(line)
            continue
        try:
            record = json.loads(line)
            if record.get("kind") != "ticks":
                sink.write(line)
                continue
            sink.writelines(tick_lines(record))
        except ValueError as e:
            raise SystemExit(f"trace_expand: {name}:{number}: {e}")


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__.strip().splitlines()[2])
    with open(argv[1], encoding="utf-8", newline="") as source:
        if len(argv) == 2:
            expand(source, sys.stdout, argv[1])
        else:
            with open(argv[2], "w", encoding="utf-8", newline="") as sink:
                expand(source, sink, argv[1])


if __name__ == "__main__":
    main(sys.argv)
