#!/usr/bin/python3
"""Runs every command example of README.md and docs/*.md as written, against the build.

Only build paths and TCP ports are changed: `panelsim` and `aimodsim` are the built programs,
build/arm/panel_app.elf, build/arm/... and build/host/... the built files, a leading
`scripts/build.sh &&` is dropped (the build is there), another leading `scripts/` is the
project's own (its Python the build's), and each port number becomes a free one (the same in the whole
file, so that a curl example reaches the live view started before it). Each example runs in a
scratch directory, must end with status 0 and within a bound. A live view (`--http`) is left
running for the examples after it in the same file and ended with Ctrl-C (status 130).

Markers, HTML comments on the line before a block, say what is not a plain example:
  <!-- sample: ... -->   the block is output: each of its lines must be a line of what the
                         last command of the file printed (the wall time aside);
  <!-- not run: WHY -->  the command is left out here (hardware, or it builds and tests the
                         whole project), and the report says why.
A block of option synopses (with [--option] or ...) is not a command.

    run_examples.py --source DIR --panelsim EXE --aimodsim EXE --elf ELF --build-host DIR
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

COMMANDS = ("panelsim ", "aimodsim ", "curl ", "scripts/", "build/host/")
RUN_SECONDS = 120
LIVE_START_SECONDS = 30


def blocks(path):
    """(line number, marker, text) of every code block of a Markdown file."""
    lines = open(path, encoding="utf-8").read().split("\n")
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
            found.append((start, marker, "\n".join(lines[start:i])))
            marker = ""
        elif line.startswith("    ") and previous_blank:
            start = i
            while i < len(lines) and (lines[i].startswith("    ") or lines[i] == ""):
                i += 1
            text = "\n".join(l[4:] for l in lines[start:i]).strip("\n")
            found.append((start + 1, marker, text))
            marker = ""
            previous_blank = True
            continue
        elif line.strip():
            match = re.match(r"<!--\s*(sample|not run)\b(.*?)-->", line.strip())
            marker = (match.group(1) + match.group(2)).strip() if match else ""
        previous_blank = not line.strip()
        i += 1
    return found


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

    def report(self, line, verdict, text, detail=""):
        first = text.split("\n")[0]
        print(f"{verdict} - {os.path.relpath(self.path, self.args.source)}:{line}: {first}")
        if detail:
            print("    " + detail.rstrip().replace("\n", "\n    "))
        if verdict == "not ok":
            self.failures += 1

    def substitute(self, text):
        text = re.sub(r"^scripts/build\.sh && ", "", text)
        text = text.replace("build/arm/panel_app.elf", self.args.elf)
        # Other built images, where the path is not part of one substituted already.
        text = re.sub(r"(?<![\w/])build/arm/", os.path.dirname(self.args.elf) + "/", text)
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

        text = re.sub(r"(127\.0\.0\.1:|localhost:|--tcp-listen |--http )(\d+)(?![\d.])", port, text)
        return text

    def environment(self):
        bin_dir = os.path.join(self.scratch, ".bin")
        os.makedirs(bin_dir, exist_ok=True)
        for name, target in (("panelsim", self.args.panelsim), ("aimodsim", self.args.aimodsim)):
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

    def check_sample(self, line, text):
        if self.last_output is None:
            self.report(line, "not ok", text, "a sample with no command run before it")
            return
        wall = re.compile(r"\(\d+\.\d+ s wall\)")
        printed = {wall.sub("(wall)", l.rstrip()) for l in self.last_output.split("\n")}
        missing = [l for l in text.split("\n")
                   if l.strip() and wall.sub("(wall)", l.rstrip()) not in printed]
        if missing:
            self.report(line, "not ok", "sample: " + text, "not printed:\n" + "\n".join(missing))
        else:
            self.report(line, "ok", "sample: " + text)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--panelsim", "--aimodsim", "--elf", "--build-host"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    for name in ("source", "panelsim", "aimodsim", "elf", "build_host"):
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
            for line, marker, text in blocks(path):
                if marker.startswith("sample"):
                    run.check_sample(line, text)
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
        finally:
            run.end_live()
            shutil.rmtree(scratch, ignore_errors=True)
        failures += run.failures
    print(f"{examples} examples, {failures} failed")
    return 1 if failures or examples == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
