#!/usr/bin/python3
"""Runs every command example of README.md and docs/*.md as written, against the build.

Only build paths and TCP ports are changed: `panelsim`, `modsim` and `aimodsim` are the built programs,
build/arm/panel_app.elf, the other images of build/arm/ and build/host/... the built files, a
leading `scripts/build.sh &&` is dropped (the build is there), another leading `scripts/` is
the project's own (its Python the build's), and each port number becomes a free one (the same
in the whole file, so that a curl example reaches the live view started before it). Each
example runs in a scratch directory, must end with status 0 and within a bound. A live view (`--http`) is left
running for the examples after it in the same file and ended with Ctrl-C (status 130).

Markers, HTML comments on the line before a block, say what is not a plain example:
  <!-- sample: ... -->   the block is output: each of its lines must be a line of what the
                         last command of the file printed (the wall time aside);
  <!-- not run: WHY -->  the command is left out here (hardware, or it builds and tests the
                         whole project), and the report says why.
A block of option synopses (with [--option] or ...) is not a command.

With --rewrite, a line of a sample that is not printed is replaced by the printed line of the
same shape (the same words, numbers anywhere), so that a deliberate change of the image brings
the figures the docs quote up to date; a line whose shape nothing printed has, or that more
than one printed line could be, is left and reported.

    run_examples.py --source DIR --panelsim EXE --modsim EXE --aimodsim EXE --elf ELF --build-host DIR
                    [--rewrite]
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

COMMANDS = ("panelsim ", "modsim ", "aimodsim ", "curl ", "scripts/", "build/host/")
RUN_SECONDS = 120
LIVE_START_SECONDS = 30


def blocks(path):
    """(line number, marker, text, index of its first line, indent) of every code block of a
    Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    marker = ""
    previous_blank = True
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            start = i + 1
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                i += 1
            found.append((start, marker, "\n".join(lines[start:i]), start, ""))
            marker = ""
        elif line.startswith("    ") and previous_blank:
            start = i
            while i < len(lines) and (lines[i].startswith("    ") or lines[i] == ""):
                i += 1
            text = "\n".join(l[4:] for l in lines[start:i]).strip("\n")
            while not lines[start].strip():
                start += 1
            found.append((start + 1, marker, text, start, "    "))
            marker = ""
            previous_blank = True
            continue
        elif line.strip():
            match = re.match(r"<!--\s*(sample|not run)\b(.*?)-->", line.strip())
            marker = (match.group(1) + match.group(2)).strip() if match else ""
        previous_blank = not line.strip()
        i += 1
    return found


WALL = re.compile(r"\(\d+\.\d+ s wall\)")
# A number as the programs print them: signed, decimal, with a fraction, or hexadecimal.
NUMBER = r"-?(?:0x[0-9A-Fa-f]+|\d+(?:\.\d+)?)"


def shape(line):
    """A pattern for the line with every number, and the width of every run of spaces, free."""
    parts = re.split(r"(%s|\s+)" % NUMBER, line.strip())
    pattern = ""
    for i, part in enumerate(parts):
        if i % 2 == 0:
            pattern += re.escape(part)
        else:
            pattern += r"\s+" if part.isspace() else NUMBER
    return re.compile(r"\s*" + pattern + r"\s*")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FileRun:
    """The examples of one file, run in order in one scratch directory."""

    def __init__(self, args, path, scratch):
        self.args = args
        self.path = path
        self.scratch = scratch
        self.ports = {}
        self.last_output = None
        self.live = None
        self.failures = 0
        self.rewrites = {}  # index of a line of the file -> its new text

    def report(self, line, verdict, text, detail=""):
        first = text.split("\n")[0]
        print(f"{verdict} - {os.path.relpath(self.path, self.args.source)}:{line}: {first}")
        if detail:
            print("    " + detail.rstrip().replace("\n", "\n    "))
        if verdict == "not ok":
            self.failures += 1

    def substitute(self, text):
        text = re.sub(r"^scripts/build\.sh && ", "", text)
        # Every image of the arm build (panel_app and the examples') lies beside the one given.
        arm = os.path.dirname(os.path.abspath(self.args.elf))
        text = re.sub(r"(?<![\w/.])build/arm/panel_app\.elf", lambda _: self.args.elf, text)
        text = re.sub(r"(?<![\w/.])build/arm/", lambda _: arm + "/", text)
        text = text.replace("build/host/", self.args.build_host.rstrip("/") + "/")
        text = re.sub(r"^scripts/", os.path.join(self.args.source, "scripts") + "/", text,
                      flags=re.MULTILINE)

        def port(match):
            number = match.group(2)
            if number == "0":
                return match.group(0)
            if number not in self.ports:
                self.ports[number] = str(free_port())
            return match.group(1) + self.ports[number]

        text = re.sub(r"(127\.0\.0\.1:|localhost:|--tcp-listen |--http |--gdb |remote :)(\d+)(?![\d.])",
                      port, text)
        return text

    def environment(self):
        bin_dir = os.path.join(self.scratch, ".bin")
        os.makedirs(bin_dir, exist_ok=True)
        for name, target in (("panelsim", self.args.panelsim), ("modsim", self.args.modsim),
                             ("aimodsim", self.args.aimodsim)):
            link = os.path.join(bin_dir, name)
            if not os.path.lexists(link):
                os.symlink(target, link)
        env = dict(os.environ)
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        env["PANEL_PYTHON"] = os.path.join(self.args.build_host, "sim", "python", "panel-python")
        return env

    def end_live(self):
        if self.live is None:
            return
        process, line, text, out = self.live
        self.live = None
        os.killpg(process.pid, signal.SIGINT)
        try:
            status = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            status = "no end"
        output = open(out, encoding="utf-8", errors="replace").read()
        expected = 0 if "--seconds" in text else 130
        if status == expected:
            self.report(line, "ok", text, "(live view, ended with Ctrl-C)")
        else:
            self.report(line, "not ok", text, f"status {status}, expected {expected}\n{output}")

    def start_live(self, line, text, script):
        self.end_live()
        out = os.path.join(self.scratch, f".live-{line}.out")
        with open(out, "w") as sink:
            process = subprocess.Popen(["bash", "-c", script], cwd=self.scratch,
                                       env=self.environment(), stdout=sink,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        end = time.monotonic() + LIVE_START_SECONDS
        while time.monotonic() < end and process.poll() is None:
            if "live view at http" in open(out, encoding="utf-8", errors="replace").read():
                self.live = (process, line, text, out)
                self.last_output = None
                return
            time.sleep(0.1)
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        self.report(line, "not ok", text,
                    "the live view did not start\n" + open(out, errors="replace").read())

    def run(self, line, text):
        # Background jobs of the example (a peer it talks to) end with it.
        script = "trap 'kill $(jobs -p) 2>/dev/null' EXIT\n" + self.substitute(text) + "\n"
        if "--http" in text:
            self.start_live(line, text, script)
            return
        try:
            result = subprocess.run(["bash", "-c", script], cwd=self.scratch,
                                    env=self.environment(), capture_output=True,
                                    timeout=RUN_SECONDS, start_new_session=True)
        except subprocess.TimeoutExpired:
            self.report(line, "not ok", text, f"did not end within {RUN_SECONDS} s")
            return
        output = (result.stdout + result.stderr).decode("utf-8", errors="replace")
        self.last_output = output
        if result.returncode == 0:
            self.report(line, "ok", text)
        else:
            self.report(line, "not ok", text, f"status {result.returncode}\n{output[-3000:]}")

    def check_sample(self, line, text, first=None, indent=""):
        if self.last_output is None:
            self.report(line, "not ok", text, "a sample with no command run before it")
            return
        printed_lines = [WALL.sub("(wall)", l.rstrip()) for l in self.last_output.split("\n")]
        printed = set(printed_lines)
        missing = [l for l in text.split("\n")
                   if l.strip() and WALL.sub("(wall)", l.rstrip()) not in printed]
        if missing and self.args.rewrite and first is not None:
            missing = self.rewrite(text, first, indent, printed_lines)
        if missing:
            self.report(line, "not ok", "sample: " + text, "not printed:\n" + "\n".join(missing))
        else:
            self.report(line, "ok", "sample: " + text)

    def rewrite(self, text, first, indent, printed_lines):
        """Replaces each line of the sample that is not printed by the printed line of its
        shape; returns the lines it cannot replace."""
        sample = text.split("\n")
        taken = {WALL.sub("(wall)", l.rstrip()) for l in sample}
        by_shape = {}
        for offset, l in enumerate(sample):
            if l.strip() and WALL.sub("(wall)", l.rstrip()) not in set(printed_lines):
                by_shape.setdefault(shape(WALL.sub("(wall)", l)).pattern, []).append(offset)
        left = []
        for pattern, offsets in by_shape.items():
            match = re.compile(pattern)
            candidates = [p for p in dict.fromkeys(printed_lines)
                          if p not in taken and match.fullmatch(p)]
            if len(candidates) != len(offsets):
                left += [sample[o] + "   (%d printed lines of its shape)" % len(candidates)
                         for o in offsets]
                continue
            for offset, new in zip(offsets, candidates):
                old = sample[offset]
                wall = WALL.search(old)
                new = new.replace("(wall)", wall.group(0)) if wall else new
                self.rewrites[first + offset] = indent + new
        return left

    def apply_rewrites(self):
        if not self.rewrites:
            return
        with open(self.path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for index, new in self.rewrites.items():
            lines[index] = new
        with open(self.path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        print(f"rewrote {len(self.rewrites)} lines of {os.path.relpath(self.path, self.args.source)}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--panelsim", "--modsim", "--aimodsim", "--elf", "--build-host"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rewrite", action="store_true",
                        help="bring the samples' figures up to date with what is printed")
    args = parser.parse_args()
    for name in ("source", "panelsim", "modsim", "aimodsim", "elf", "build_host"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    docs = os.path.join(args.source, "docs")
    files = [os.path.join(args.source, "README.md")] + sorted(
        os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    failures = 0
    examples = 0
    for path in files:
        scratch = tempfile.mkdtemp(prefix="docs-examples-")
        run = FileRun(args, path, scratch)
        try:
            for line, marker, text, first, indent in blocks(path):
                if marker.startswith("sample"):
                    run.check_sample(line, text, first, indent)
                    continue
                if not text.startswith(COMMANDS):
                    continue
                examples += 1
                if marker.startswith("not run"):
                    run.report(line, "skip", text, marker)
                elif "[--" in text or "..." in text:
                    run.report(line, "skip", text, "a synopsis, not a command")
                else:
                    run.run(line, text)
            run.end_live()
            run.apply_rewrites()
        finally:
            run.end_live()
            shutil.rmtree(scratch, ignore_errors=True)
        failures += run.failures
    print(f"{examples} examples, {failures} failed")
    return 1 if failures or examples == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
