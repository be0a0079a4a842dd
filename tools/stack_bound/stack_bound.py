#!/usr/bin/python3
"""Worst-case stack use of one panel image, from its own call-graph files (-fcallgraph-info=su,
gathered into NAME.stack/ by panel_add_image) and the image itself.

    stack_bound.py ELF STACK_DIR [LIMIT]

Every entry the platform calls is walked: the reset routine, the message procedures of the
image's widget records, the procedures the image registers as its null-widget procedure and as
its LCD idle procedure, the image's own widget calls (which a platform may run as its own), and the SysTick handler on top
of the deepest of those. Indirect calls are resolved from the image itself, through its debug
information: a slot (a global procedure address) goes to the function its initial value names
and to the platform; a procedure field of a record (msgProc, onPaint, displayProc, onClick, ...,
in records of any kind and size) to every function that field holds in any record's initial
value; the null-widget procedure to the procedures registered at the image's calls of
RegisterNullWidgetMsgProc. Each platform service is assumed to use at most SERVICE_BUDGET bytes;
a platform delivery service calls the image's procedures back on top.

A function whose frame is dynamic or unknown, a recursion, an indirect call this tool cannot
resolve, or a procedure whose address the code takes for some other use than registering it
(it may be stored anywhere and called from anywhere) makes the bound unknown: the tool fails,
naming what it could not bound.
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
# The slot through which the image registers its null-widget procedure, and the names the
# framework calls that procedure by.
REGISTER_SLOT = "RegisterNullWidgetMsgProc"
NULL_PROCEDURE_CALLS = {"proc", "pfnNullWidgetMsgProc"}
# What registers an LCD idle procedure (the slot, or its typed wrapper): the platform calls it
# at thread level, between two passes of its loop, as it calls the null-widget procedure.
IDLE_REGISTRATIONS = {"hmi_LCDIdleSetCallback", "hmi_LCDIdleSet"}
# Arrays of records longer than this are read as far as this (a table of records, not a buffer).
MAX_RECORDS = 4096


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

    def placed(self, address):
        """Whether the address lies in a section the image loads or clears (a variable the link
        discarded keeps address 0 in the debug information)."""
        for _, kind, flags, start, _, size, _, _, _, _ in self.sections:
            if flags & 2 and kind in (1, 8) and start and start <= address < start + size:
                return True
        return False

    def code_constants(self, skip=None):
        """Functions whose Thumb address is a word of the code or read-only data (the code loads
        it as a constant), other than the words of the object skip (value, size, kind)."""
        names = self.section_names()
        found = set()
        for index, (_, kind, _, start, offset, size, _, _, _, _) in enumerate(self.sections):
            if kind != 1 or names[index] not in (".text", ".rodata"):
                continue
            for at in range(0, size - 3, 4):
                address = start + at
                if skip and skip[0] <= address < skip[0] + skip[1]:
                    continue
                value, = struct.unpack_from("<I", self.raw, offset + at)
                if value & 1 and value & ~1 in self.functions:
                    found.add(self.functions[value & ~1])
        return found

    def section_names(self):
        strings = self.sections[struct.unpack_from("<H", self.raw, 0x32)[0]][4]
        names = []
        for section in self.sections:
            end = self.raw.index(b"\0", strings + section[0])
            names.append(self.raw[strings + section[0]:end].decode())
        return names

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

    @staticmethod
    def _site_text(site):
        path, line, column = site.rsplit(":", 2)
        with open(path) as f:
            text = f.read().split("\n")[int(line) - 1]
        return text, int(column)

    def call_argument(self, site, first=False):
        """The single plain name passed at a call site (with first, the first of several), or
        None."""
        text, column = self._site_text(site)
        end = r"[,)]" if first else r"\)"
        m = re.match(r"\s*\(\s*([A-Za-z_]\w*)\s*" + end, text[column - 1:])
        if not m:
            m = re.search(r"\(\s*([A-Za-z_]\w*)\s*" + end, text[column - 1:])
        return m.group(1) if m else None

    def callee_expression(self, site):
        """The expression called at a call site (file:line:column): 'slot', 'w->msgProc'."""
        path, line, column = site.rsplit(":", 2)
        with open(path) as f:
            text = f.read().split("\n")[int(line) - 1][: int(column) - 1]
        m = re.search(r"([A-Za-z_]\w*(?:\s*(?:->|\.|::)\s*[A-Za-z_]\w*)*)\s*\)?\s*$", text)
        if not m:
            raise StackError(f"indirect call at {site}: cannot tell what is called")
        return re.sub(r"\s+", "", m.group(1))


class Procedures:
    """The procedure addresses the image's initial data holds, read through its debug
    information: slots (global procedure addresses) by name, and procedure fields of records by
    field name."""

    def __init__(self, elf_path, elf):
        try:
            from elftools.elf.elffile import ELFFile
        except ImportError as error:
            raise StackError("needs python3-pyelftools (scripts/setup.sh installs it)") from error
        self.slots, self.fields = {}, {}
        # Fields of records without initial values (zero-initialised data, filled at run time):
        # what they will hold cannot be read here.
        self.filled_at_run_time = set()
        with open(elf_path, "rb") as f:
            dwarf = ELFFile(f)
            if not dwarf.has_dwarf_info():
                raise StackError(f"{elf_path}: no debug information to find the records by")
            for unit in dwarf.get_dwarf_info().iter_CUs():
                for die in unit.iter_DIEs():
                    if die.tag == "DW_TAG_variable":
                        self._variable(elf, die)

    @staticmethod
    def _attribute(die, name):
        value = die.attributes.get(name)
        return value.value if value is not None else None

    def _type(self, die):
        while die is not None and die.tag in ("DW_TAG_typedef", "DW_TAG_const_type",
                                              "DW_TAG_volatile_type"):
            die = die.get_DIE_from_attribute("DW_AT_type") if "DW_AT_type" in die.attributes else None
        return die

    def _variable(self, elf, die):
        location = self._attribute(die, "DW_AT_location")
        if not isinstance(location, list) or len(location) != 5 or location[0] != 0x03:
            return  # not a variable at a fixed address (DW_OP_addr)
        address = int.from_bytes(bytes(location[1:]), "little")
        if not elf.placed(address):
            return
        named = die
        if "DW_AT_specification" in die.attributes:
            named = die.get_DIE_from_attribute("DW_AT_specification")
        typed = die if "DW_AT_type" in die.attributes else named
        if "DW_AT_type" not in typed.attributes:
            return
        kind = self._type(typed.get_DIE_from_attribute("DW_AT_type"))
        name = self._attribute(named, "DW_AT_name")
        name = name.decode() if isinstance(name, bytes) else name
        if self._is_procedure(kind):
            function = elf.function_at(elf.word(address) or 0)
            self.slots[name] = function
            return
        for field, offset in self._procedure_fields(kind, 0):
            word = elf.word(address + offset)
            targets = self.fields.setdefault(field, set())
            if word is None:
                self.filled_at_run_time.add(field)
            elif elf.function_at(word):
                targets.add(elf.function_at(word))

    def _is_procedure(self, kind):
        if kind is None or kind.tag != "DW_TAG_pointer_type" or "DW_AT_type" not in kind.attributes:
            return False
        target = self._type(kind.get_DIE_from_attribute("DW_AT_type"))
        return target is not None and target.tag == "DW_TAG_subroutine_type"

    def _procedure_fields(self, kind, base):
        """(field name, offset) of every procedure field inside a value of this type."""
        if kind is None:
            return
        if kind.tag in ("DW_TAG_structure_type", "DW_TAG_class_type", "DW_TAG_union_type"):
            for member in kind.iter_children():
                if member.tag != "DW_TAG_member" or "DW_AT_type" not in member.attributes:
                    continue
                offset = self._attribute(member, "DW_AT_data_member_location") or 0
                if not isinstance(offset, int):
                    continue
                member_type = self._type(member.get_DIE_from_attribute("DW_AT_type"))
                if self._is_procedure(member_type):
                    name = self._attribute(member, "DW_AT_name")
                    yield (name.decode() if isinstance(name, bytes) else name), base + offset
                else:
                    yield from self._procedure_fields(member_type, base + offset)
        elif kind.tag == "DW_TAG_array_type":
            element = self._type(kind.get_DIE_from_attribute("DW_AT_type"))
            size = self._size(element)
            count = 0
            for sub in kind.iter_children():
                if sub.tag == "DW_TAG_subrange_type":
                    upper = self._attribute(sub, "DW_AT_upper_bound")
                    count = self._attribute(sub, "DW_AT_count") or (
                        upper + 1 if isinstance(upper, int) else 0)
            if not size:
                return
            fields = list(self._procedure_fields(element, 0))
            for i in range(min(count, MAX_RECORDS)):
                for name, offset in fields:
                    yield name, base + i * size + offset

    def _size(self, kind):
        kind = self._type(kind)
        return self._attribute(kind, "DW_AT_byte_size") if kind is not None else None


class Resolver:
    """What an indirect call may reach, from the image's own records, slots and registrations."""

    def __init__(self, elf, procedures, graph):
        self.elf = elf
        self.slots = procedures.slots
        self.fields = procedures.fields
        self.filled_at_run_time = procedures.filled_at_run_time
        self.msgprocs = set(self.fields.get("msgProc", ()))
        self.null_procedures = self._registered(graph, {REGISTER_SLOT})
        self.idle_procedures = self._registered(graph, IDLE_REGISTRATIONS)
        self._check_taken_addresses()

    def _registered(self, graph, registrations):
        """The procedures passed (first) to one of these slots or functions, read at their call
        sites."""
        found = set()
        for source, edges in graph.edges.items():
            if source in registrations:
                continue  # a wrapper, forwarding what its callers pass: those calls are read
            for target, site in edges:
                if site is None:
                    continue
                if target == "__indirect_call":
                    called = graph.callee_expression(site).split("->")[-1]
                else:
                    called = target
                if called not in registrations:
                    continue
                argument = graph.call_argument(site, first=True)
                if argument in ("nullptr", "NULL", "0"):
                    continue  # registers none
                if argument is None or self.elf.symbols.get(argument, (0, 0, 0))[2] != 2:
                    raise StackError(f"{called} at {site}: cannot tell which procedure is "
                                     "registered (name the function in the call)")
                found.add(argument)
        return found

    def _check_taken_addresses(self):
        """A procedure whose address the code loads, other than a registered one, may be stored
        into a record or slot at run time and called from anywhere."""
        vectors = self.elf.symbols.get("g_pfnVectors")
        for function in self.elf.code_constants(vectors):
            if function not in self.null_procedures | self.idle_procedures:
                raise StackError(f"the code takes the address of {function} (not to register it "
                                 "as the null-widget or the idle procedure): the calls that "
                                 "reach it cannot be told; keep procedures in the records' "
                                 "initial values")

    def targets(self, expression, site):
        last = re.split(r"->|\.|::", expression)[-1]
        if last in PLATFORM_OPERATIONS:
            return [PLATFORM]
        if last in NULL_PROCEDURE_CALLS:
            return sorted(self.null_procedures)
        if last in self.slots and last not in self.fields:
            own = self.slots[last]
            platform = PLATFORM_DELIVERY if last in DELIVERING_SLOTS else PLATFORM
            return [own, platform] if own else [platform]
        if last in self.filled_at_run_time:
            raise StackError(f"indirect call of {expression} at {site}: a record in zero-"
                             f"initialised data holds a {last} that is set at run time")
        if last in self.fields:
            return sorted(self.fields[last])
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
            callees = sorted(self.resolver.msgprocs) + sorted(self.resolver.null_procedures)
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
    resolver = Resolver(elf, Procedures(elf_path, elf), graph)
    bound = Bound(graph, resolver)
    thread_entries = ["ResetISR"] + sorted(resolver.msgprocs) + sorted(resolver.null_procedures)
    thread_entries += sorted(resolver.idle_procedures)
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
        print("usage: stack_bound.py ELF STACK_DIR [LIMIT]", file=sys.stderr)
        return 2
    elf_path, stack_dir = argv[1], argv[2]
    limit = int(argv[3]) if len(argv) > 3 else None
    # The image's own files only: another image's would bring other frames under the same names.
    ci_files = glob.glob(os.path.join(stack_dir, "*.ci"))
    if not ci_files:
        print(f"stack_bound: no call-graph files in {stack_dir}", file=sys.stderr)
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
