"""Power-cut sweeps: does any moment of losing power lose an application's saved data?

A sweep runs the image once without a cut and notes every erase and write of the user flash.
Then, for each of those operations, it runs the image again from the same flash with the power
cut at the operation's start, at points inside it, in its last microsecond and at its end;
powers the panel on again from the flash each cut left, and asks a check what the application
made of it.

    report = power_cut_sweep(elf, 0.6, check)
    assert not report.failures, report

check(cut, restarted) gets the panel whose power was cut (still readable: its memory shows what
the application had saved up to the cut) and the panel started from the flash it left, run for
restart_seconds; it returns None when the data is as it should be, else a short text saying
what is wrong.

As a command, for an application that names its values in symbols:

    python3 -m panelsim.power_cut ELF --seconds 0.6 --saved g_ulSavedCounter \\
        --saving g_ulSavingCounter --recovered g_ulRecoveredCounter

reports every cut, and ends with status 1 when the value read back after a cut is neither the
last one whose save completed nor the one being saved (or nothing, when one had been).
"""

import argparse
import os
import sys
from dataclasses import dataclass, field

from . import ElfError, Panel, read_flash_file

# Fractions of an operation's time the sweep cuts at, besides its ends.
INSIDE = (0.25, 0.5, 0.75)


@dataclass
class Cut:
    """One cut of a sweep: when, in which operation of the uncut run, and what went wrong."""

    at_us: int
    operation: dict
    point: str
    problem: object = None

    def __str__(self):
        op = self.operation
        where = "%s of %d bytes at 0x%05x" % (op["kind"], op["length"], op["offset"])
        verdict = "ok" if self.problem is None else "FAILED: " + str(self.problem)
        return "cut at %d us (%s, %s): %s" % (self.at_us, where, self.point, verdict)


@dataclass
class SweepReport:
    """The flash operations of the uncut run and every cut made."""

    operations: list = field(default_factory=list)
    cuts: list = field(default_factory=list)

    @property
    def failures(self):
        return [c for c in self.cuts if c.problem is not None]

    def __str__(self):
        lines = [str(c) for c in self.cuts]
        lines.append(
            "%d flash operations, %d cuts, %d left the data unreadable or lost"
            % (len(self.operations), len(self.cuts), len(self.failures))
        )
        return "\n".join(lines)


def cut_points(operations, inside=INSIDE):
    """(operation, point, virtual microsecond) of every cut the sweep makes, in time order; each
    moment once."""
    seen = set()
    points = []
    for op in operations:
        start, end = op["start_us"], op["end_us"]
        moments = [("before it", start)]
        moments += [("%g%%" % (100 * f), start + int((end - start) * f)) for f in inside]
        moments += [("last us", end - 1), ("after it", end)]
        for name, at in moments:
            if start <= at <= end and at not in seen:
                seen.add(at)
                points.append((op, name, at))
    return points


def power_cut_sweep(elf, seconds, check, *, flash=None, restart_seconds=0.5, inside=INSIDE,
                    seed=1, **options):
    """Cuts the power at every flash operation of a run of `seconds` from `flash` (bytes, or a
    flash file, read once and never changed; None: erased) and at points inside each; returns
    a SweepReport. `options` go to every Panel."""
    if isinstance(flash, (str, os.PathLike)):
        flash = read_flash_file(flash)
    with Panel(elf, flash=flash, **options) as uncut:
        uncut.run_for(seconds)
        operations = uncut.flash_operations()
    report = SweepReport(operations=operations)
    for op, point, at in cut_points(operations, inside):
        with Panel(elf, flash=flash, power_cut=at / 1e6, power_cut_seed=seed, **options) as cut:
            if cut.powered:
                cut.power_cut(at=at / 1e6)
            with Panel(elf, flash=cut.flash, **options) as restarted:
                restarted.run_for(restart_seconds)
                problem = check(cut, restarted)
        report.cuts.append(Cut(at, op, point, problem))
    return report


def value_check(saved, saving, recovered, nothing=0xFFFFFFFF):
    """A check for an application that names its values in symbols (32-bit words): after the
    restart, `recovered` must be the value of `saved` (the last completed save) or of `saving`
    (the save under way) at the cut; `nothing` stands for no value."""

    def check(cut, restarted):
        was_saved = cut.read_u32(saved)
        was_saving = cut.read_u32(saving)
        got = restarted.read_u32(recovered)
        if got in (was_saved, was_saving):
            return None
        if got == nothing:
            return "data unreadable (saved %d, saving %d)" % (was_saved, was_saving)
        return "read back %d; saved %d, saving %d" % (got, was_saved, was_saving)

    return check


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="power-cut-sweep",
        description="Cuts the power at every flash operation of a run and at points inside "
        "each, and reports which cuts left the application's data unreadable or lost.",
    )
    parser.add_argument("elf")
    parser.add_argument("--seconds", type=float, required=True,
                        help="virtual seconds of the run whose flash operations are cut")
    parser.add_argument("--restart-seconds", type=float, default=0.5,
                        help="how long the panel runs after power comes back (default 0.5)")
    parser.add_argument("--saved", required=True,
                        help="symbol: the value of the last save that completed")
    parser.add_argument("--saving", required=True,
                        help="symbol: the value of the save under way (the saved one when none)")
    parser.add_argument("--recovered", required=True,
                        help="symbol: the value the application read back after power-on")
    parser.add_argument("--nothing", type=lambda t: int(t, 0), default=0xFFFFFFFF,
                        help="the value that stands for none (default 0xFFFFFFFF)")
    parser.add_argument("--flash", help="flash file the runs start from (not changed); "
                        "default: an erased flash")
    parser.add_argument("--inside", default=",".join("%g" % f for f in INSIDE),
                        help="fractions of each operation to cut at (default 0.25,0.5,0.75)")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of what a cut leaves of an operation (default 1)")
    args = parser.parse_args(argv)
    try:
        inside = tuple(float(f) for f in args.inside.split(",") if f)
    except ValueError:
        parser.error("--inside takes fractions such as 0.25,0.5")
    if any(not 0 < f < 1 for f in inside):
        parser.error("--inside takes fractions between 0 and 1")
    try:
        start = read_flash_file(args.flash) if args.flash else None
        report = power_cut_sweep(
            args.elf, args.seconds,
            value_check(args.saved, args.saving, args.recovered, args.nothing),
            flash=start, restart_seconds=args.restart_seconds, inside=inside, seed=args.seed)
    except (ValueError, ElfError) as e:
        print("power-cut-sweep: %s" % e, file=sys.stderr)
        return 2
    print(report)
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
