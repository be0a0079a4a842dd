#!/usr/bin/python3
"""Worst-case stack use of the panel image, from GCC's call-graph files (-fcallgraph-info=su).

Every entry the platform calls is walked: the reset routine, the message procedures of the
image's widget records, the null-widget procedure, the image's own widget calls (which a
platform may run as its own), and the SysTick handler on top of the deepest of those. Indirect
calls are resolved from the image itself: a slot goes to the function its initial value names
and to the platform, a msgProc or onPaint field to the values in the widget records, a
displayProc to the process variables' records. Each platform service is assumed to use at most
SERVICE_BUDGET bytes; a platform delivery service calls the image's procedures back on top.

A function whose frame is dynamic, a recursion, or an indirect call this tool cannot resolve
makes the bound unknown: the tool then fails.
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys

SERVICE_BUDGET = 128  # bytes of the caller's stack a platform service may use
# Exception entry stacks eight words, plus one of padding to keep eight-byte alignment.
EXCEPTION_FRAME = 36
PLATFORM = "<platform service>"
PLATFORM_DELIVERY = "<platform delivery>"

# The routines written in assembly: their frame and what they call.
ASSEMBLY = {"ResetISR": (8, ["main"])}

# Operations reached through the display record or the service table: always the platform's.
PLATFORM_OPERATIONS = {
    "pixelDraw", "pixelDrawMultiple", "lineDrawH", "lineDrawV", "rectFill", "colorTranslate",
    "flush", "deviceControl", "beep", "widgetInit", "init",
}
# Widget calls whose platform implementation delivers messages to the image's procedures.
DELIVERING_SLOTS = {
    "WidgetMessageSendPreOrder", "WidgetMessageSendPostOrder", "WidgetMessageQueueProcess",
    "WidgetMessageQueueProcessEx",
}
# The procedure the project registers for messages to no widget.
NULL_PROCEDURES = ["default_timer_proc"]

WIDGET_MSGPROC = 28  # offsets in the 32-bit records
CANVAS_SIZE, CANVAS_ONPAINT = 64, 60
PVAR_DISPLAYPROC = 12


class StackError(Exception):
    pass


class Elf:
    """Symbols and initial data words of a 32-bit little-endian ELF."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.raw = f.read()
        if self.raw[:4] != b"\x7fELF" or self.raw[4] != 1:
            raise StackError(f"{path}: not a 32-bit ELF")
        shoff, = struct.unpack_from("<I", self.raw, 0x20)
        shentsize, shnum, _ = struct.unpack_from("<HHH", self.raw, 0x2E)
        self.sections = []
        for i in range(shnum):
            fields = struct.unpack_from("<IIIIIIIIII", self.raw, shoff + i * shentsize)
            self.sections.append(fields)
        self.symbols = {}
        for _, kind, _, _, offset, size, link, _, _, entsize in self.sections:
            if kind != 2:  # SHT_SYMTAB
                continue
            strings = self.sections[link][4]
            for at in range(offset, offset + size, entsize):
                name, value, sym_size, info, _, shndx = struct.unpack_from("<IIIBBH", self.raw, at)
                end = self.raw.index(b"\0", strings + name)
                text = self.raw[strings + name:end].decode()
                if text and shndx != 0:
                    self.symbols[text] = (value, sym_size, info & 0xF)
        self.functions = {v[0] & ~1: n for n, v in self.symbols.items() if v[2] == 2}

    def word(self, address):
        """The word at address in the file's initial contents, None in NOBITS or outside."""
        for _, kind, _, start, offset, size, _, _, _, _ in self.sections:
            if kind == 1 and start and start <= address and address + 4 <= start + size:
                return struct.unpack_from("<I", self.raw, offset + address - start)[0]
        return None

    def function_at(self, value):
        return self.functions.get(value & ~1) if value else None

    def objects(self):
        return {n: v for n, v in self.symbols.items() if v[2] == 1}


class CallGraph:
    def __init__(self, ci_files, sources_root):
        self.frames = {}  # node title -> bytes
        self.edges = {}  # node title -> [(target title, call site)]
        self.names = {}  # plain symbol name -> node title
        self.root = sources_root
        for path in ci_files:
            self._read(path)
        for name, (frame, callees) in ASSEMBLY.items():
            self.frames[name] = frame
            self.edges[name] = [(c, None) for c in callees]
            self.names[name] = name

    def _read(self, path):
        node = re.compile(r'node: \{ title: "([^"]+)" label: "[^"]*\\n[^"]*\\n(\d+) bytes \(([a-z,]+)\)"')
        edge = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"(?: label: "([^"]+)")?')
        with open(path) as f:
            for line in f:
                m = node.match(line)
                if m:
                    title, size, kind = m.group(1), int(m.group(2)), m.group(3)
                    if kind != "static":
                        raise StackError(f"{title}: {kind} stack frame cannot be bounded")
                    self.frames[title] = max(size, self.frames.get(title, 0))
                    self.edges.setdefault(title, [])
                    self.names.setdefault(title.rsplit(":", 1)[-1], title)
                    continue
                m = edge.match(line)
                if m:
                    self.edges.setdefault(m.group(1), []).append((m.group(2), m.group(3)))

    def callee_expression(self, site):
        """The expression called at a call site (file:line:column): 'slot', 'w->msgProc'."""
        path, line, column = site.rsplit(":", 2)
        with open(path) as f:
            text = f.read().split("\n")[int(line) - 1][: int(column) - 1]
        m = re.search(r"([A-Za-z_]\w*(?:\s*(?:->|\.|::)\s*[A-Za-z_]\w*)*)\s*\)?\s*$", text)
        if not m:
            raise StackError(f"indirect call at {site}: cannot tell what is called")
        return re.sub(r"\s+", "", m.group(1))


class Resolver:
    """What an indirect call may reach, from the image's own records and slots."""

    def __init__(self, elf):
        self.elf = elf
        objects = elf.objects()
        self.msgprocs, self.onpaints = set(), set()
        for _, (address, size, _) in objects.items():
            if size not in (32, CANVAS_SIZE) or elf.word(address) != size:
                continue
            proc = elf.function_at(elf.word(address + WIDGET_MSGPROC) or 0)
            if proc is None:
                continue
            self.msgprocs.add(proc)
            if size == CANVAS_SIZE:
                paint = elf.function_at(elf.word(address + CANVAS_ONPAINT) or 0)
                if paint:
                    self.onpaints.add(paint)
        self.displayprocs = set()
        order = [n for n in objects if n.startswith("_ZZ14var_table_initE")]
        for name in order:
            address, size, _ = objects[name]
            for at in range(address, address + size, 4):
                record = elf.word(at)
                proc = elf.function_at(elf.word(record + PVAR_DISPLAYPROC) or 0) if record else None
                if proc:
                    self.displayprocs.add(proc)
        self.slots = {n: v for n, v in objects.items() if v[1] == 4}

    def targets(self, expression, site):
        last = re.split(r"->|\.|::", expression)[-1]
        if last in self.slots:
            address = self.slots[last][0]
            own = self.elf.function_at(self.elf.word(address) or 0)
            platform = PLATFORM_DELIVERY if last in DELIVERING_SLOTS else PLATFORM
            return [own, platform] if own else [platform]
        if last == "msgProc":
            return sorted(self.msgprocs)
        if last == "onPaint":
            return sorted(self.onpaints)
        if last == "displayProc":
            return sorted(self.displayprocs)
        if last == "proc":
            return list(NULL_PROCEDURES)
        if last in PLATFORM_OPERATIONS:
            return [PLATFORM]
        raise StackError(f"indirect call of {expression} at {site}: no known target")


class Bound:
    def __init__(self, graph, resolver):
        self.graph, self.resolver = graph, resolver
        self.memo = {}

    def deepest(self, name, path=()):
        """(bytes, path) of the deepest call chain starting at name."""
        if name in path:
            raise StackError("recursion: " + " -> ".join(path + (name,)))
        if name in self.memo:
            return self.memo[name]
        if name == PLATFORM:
            return SERVICE_BUDGET, [(PLATFORM, SERVICE_BUDGET)]
        if name == PLATFORM_DELIVERY:
            callees = sorted(self.resolver.msgprocs) + NULL_PROCEDURES
            frame, title = SERVICE_BUDGET, PLATFORM_DELIVERY
            calls = [(c, None) for c in callees]
        else:
            title = self.graph.names.get(name, name)
            if title not in self.graph.frames:
                raise StackError(f"{name}: no stack frame known (not compiled with call-graph info?)")
            frame, calls = self.graph.frames[title], self.graph.edges.get(title, [])
        best, best_path = 0, []
        for target, site in calls:
            if target == "__indirect_call":
                targets = self.resolver.targets(self.graph.callee_expression(site), site)
            else:
                targets = [target]
            for t in targets:
                size, sub = self.deepest(t, path + (name,))
                if size > best:
                    best, best_path = size, sub
        result = (frame + best, [(display_name(title), frame)] + best_path)
        self.memo[name] = result
        return result


def display_name(title):
    return title.rsplit(":", 1)[-1]


def compute(elf_path, ci_files, sources_root="."):
    elf = Elf(elf_path)
    graph = CallGraph(ci_files, sources_root)
    resolver = Resolver(elf)
    bound = Bound(graph, resolver)
    thread_entries = ["ResetISR"] + sorted(resolver.msgprocs) + NULL_PROCEDURES
    thread_entries += sorted(n for n in elf.symbols if n.startswith("RAM_") and elf.symbols[n][2] == 2)
    deepest = max((bound.deepest(e) + (e,) for e in thread_entries), key=lambda r: r[0])
    tick, tick_path = bound.deepest("SysTickIntHandler")
    total = deepest[0] + EXCEPTION_FRAME + tick
    return {
        "bound": total,
        "thread": deepest[0],
        "thread_path": deepest[1],
        "tick": tick,
        "tick_path": tick_path,
        "entries": {e: bound.deepest(e)[0] for e in thread_entries + ["SysTickIntHandler"]},
    }


def demangle(names):
    """Readable names, through c++filt when it is there."""
    tool = shutil.which("arm-none-eabi-c++filt") or shutil.which("c++filt")
    if not tool:
        return names
    out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True)
    readable = out.stdout.split("\n")
    return readable[: len(names)] if out.returncode == 0 and len(readable) >= len(names) else names


def path_text(path):
    names = demangle([name for name, _ in path])
    return " -> ".join(f"{name} [{frame}]" for name, (_, frame) in zip(names, path))


def report_lines(result):
    lines = [
        f"stack bound: {result['bound']} bytes = deepest thread-level path {result['thread']}"
        f" + exception frame {EXCEPTION_FRAME} + SysTick path {result['tick']}"
        f" (each platform service counted as {SERVICE_BUDGET})",
        "  thread path: " + path_text(result["thread_path"]),
        "  tick path:   " + path_text(result["tick_path"]),
    ]
    return lines


def main(argv):
    if len(argv) < 3:
        print("usage: stack_bound.py ELF BUILD_DIR [LIMIT]", file=sys.stderr)
        return 2
    elf_path, build_dir = argv[1], argv[2]
    limit = int(argv[3]) if len(argv) > 3 else None
    ci_files = glob.glob(os.path.join(build_dir, "**", "*.ci"), recursive=True)
    if not ci_files:
        print(f"stack_bound: no call-graph files under {build_dir}", file=sys.stderr)
        return 2
    try:
        result = compute(elf_path, ci_files)
    except StackError as error:
        print(f"stack_bound: {error}", file=sys.stderr)
        return 1
    print("\n".join(report_lines(result)))
    if limit is not None and result["bound"] > limit:
        print(f"stack_bound: {result['bound']} bytes exceed the limit of {limit}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
