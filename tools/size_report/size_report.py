#!/usr/bin/python3
"""Size report of one image: flash and RAM per module and per symbol from its linker map, the
largest stack frames and the proven stack bound, as Markdown. With --check it fails when the
image's flash or RAM exceeds the budget file.

    size_report.py BUILD_DIR NAME [--budget FILE] [--output FILE] [--check | --rebase]

It reads NAME.elf and NAME.map from the arm build folder and the image's own stack-usage and
call-graph files from NAME.stack/ (panel_add_image writes all of them). The budget defaults to
the copy panel_add_image keeps beside the image, NAME.budget.txt, when there is one.

The budget file holds the budget ("flash N", "ram N") and may hold the rule it follows from:
"headroom P%" and the base it is reckoned from ("base flash N", "base ram N"); the budget is
then the base plus P %, rounded down, and a budget that does not follow is refused. --rebase
sets the base to the image's sizes and the budget from it (after a deliberate change); it
needs --budget, the tracked file.

Flash is code + read-only data + the initial values of the initialised data; RAM is the
initialised plus the zero-initialised data (the 4096-byte stack included).
"""
import argparse
import glob
import json
import os
import re
import sys
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "stack_bound"))
import collect  # noqa: E402
import stack_bound  # noqa: E402

KINDS = ("text", "rodata", "data", "bss")
TOP_SYMBOLS = 25
TOP_FRAMES = 15


def source_names(build_dir):
    """Object path in the build (and, for want of it, the object's file name) -> source path
    relative to the tree. Two applications may each have a frame0.cpp: the path tells them
    apart."""
    names = {}
    path = os.path.join(build_dir, "compile_commands.json")
    if os.path.exists(path):
        with open(path) as f:
            for entry in json.load(f):
                source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
                top = os.path.dirname(os.path.dirname(os.path.abspath(build_dir)))
                args = entry["command"].split()
                output = args[args.index("-o") + 1] if "-o" in args else entry.get("output", "")
                relative = os.path.relpath(source, top)
                names[os.path.normpath(output)] = relative
                names.setdefault(os.path.basename(output), relative)
    return names


_MEMBERS = {}


def member_path(build_dir, archive, member):
    """The object an archive member came from, relative to the build (looked up once)."""
    key = (build_dir, archive, member)
    if key not in _MEMBERS:
        try:
            found = collect.member_object(build_dir, archive, member)
            _MEMBERS[key] = os.path.relpath(found, build_dir)
        except collect.CollectError:
            _MEMBERS[key] = member
    return _MEMBERS[key]


def module_of(origin, names, build_dir=None):
    member = re.search(r"^(\S+\.a)\(([^)]+)\)$", origin)
    obj = os.path.normpath(origin)
    if member and build_dir:
        obj = member_path(build_dir, member.group(1), member.group(2))
    elif member:
        obj = member.group(2)
    for key in (obj, os.path.basename(obj)):
        if key in names:
            return names[key]
    return re.sub(r"\.obj$", "", os.path.basename(obj))


def read_map(path, names, build_dir=None):
    """Input sections placed in the image: [(kind, address, size, module)] and the totals."""
    sections, totals = [], dict.fromkeys(KINDS, 0)
    current = None
    pending = None
    with open(path) as f:
        lines = f.read().split("\n")
    for line in lines:
        out = re.match(r"^\.(text|rodata|data|bss)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
        if out:
            current = out.group(1)
            totals[current] = int(out.group(3), 16)
            continue
        if re.match(r"^\S", line):
            current = None
            continue
        if current is None:
            continue
        one = re.match(r"^ (\.\S+|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if one:
            pending = None
            address, size = int(one.group(2), 16), int(one.group(3), 16)
            if size:
                sections.append((current, address, size, module_of(one.group(4), names, build_dir)))
            continue
        name_only = re.match(r"^ (\.\S+|COMMON)\s*$", line)
        if name_only:
            pending = name_only.group(1)
            continue
        rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if rest and pending:
            address, size = int(rest.group(1), 16), int(rest.group(2), 16)
            if size:
                sections.append((current, address, size, module_of(rest.group(3), names, build_dir)))
            pending = None
    return sections, totals


NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"\\]*)\\n[^"]*\\n(\d+) bytes \(([a-z,]+)\)"')


def stack_frames(stack_dir, linked):
    """Readable name -> (bytes, kind) of every function of the image's call-graph files that
    the link kept (its symbol is in linked): an object's unused functions are left out."""
    frames = {}
    for path in glob.glob(os.path.join(stack_dir, "*.ci")):
        with open(path) as f:
            for line in f:
                m = NODE.match(line)
                if not m or m.group(1).rsplit(":", 1)[-1] not in linked:
                    continue
                name, size, kind = m.group(2), int(m.group(3)), m.group(4)
                frames[name] = (max(size, frames.get(name, (0, ""))[0]), kind)
    return frames


def report(build_dir, image, budget):
    elf_path = os.path.join(build_dir, image + ".elf")
    stack_dir = os.path.join(build_dir, image + ".stack")
    names = source_names(build_dir)
    sections, totals = read_map(os.path.join(build_dir, image + ".map"), names, build_dir)
    flash = totals["text"] + totals["rodata"] + totals["data"]
    ram = totals["data"] + totals["bss"]

    modules = {}
    for kind, _, size, module in sections:
        modules.setdefault(module, dict.fromkeys(KINDS, 0))[kind] += size

    def module_at(address):
        for _, start, size, module in sections:
            if start <= address < start + size:
                return module
        return "?"

    elf = stack_bound.Elf(elf_path)
    symbols = []
    for name, (value, size, kind) in elf.symbols.items():
        if size and kind in (1, 2):
            symbols.append((size, name, "code" if kind == 2 else "data", module_at(value & ~1)))
    symbols.sort(key=lambda s: (-s[0], s[1]))

    ci_files = glob.glob(os.path.join(stack_dir, "*.ci"))
    bound = stack_bound.report_lines(stack_bound.compute(elf_path, ci_files))

    if budget:
        budget_line = (f"Budget (checked by the test `{image}.size_budget`): flash "
                       f"{budget['flash']} bytes, RAM {budget['ram']} bytes{rule_text(budget)}.")
    else:
        budget_line = "No budget: panel_add_image was given none."
    out = [f"# Size of the image {image}", "",
           f"Generated by `scripts/size.sh {image}` from the arm build's map file, stack-usage and",
           "call-graph files; do not edit by hand. Flash is code + read-only data + the initial",
           "values of the initialised data; RAM is initialised + zero-initialised data (the",
           "4096-byte stack `pulStack` included).", "", budget_line, "",
           "| | bytes |", "|---|---:|",
           f"| code | {totals['text']} |", f"| read-only data | {totals['rodata']} |",
           f"| initialised data | {totals['data']} |",
           f"| zero-initialised data | {totals['bss']} |",
           f"| **flash** | **{flash}** |", f"| **RAM** | **{ram}** |", "",
           "## Per module", "",
           "| module | code | read-only | data | zero-init | flash | RAM |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    def flash_then_ram(item):
        k = item[1]
        return (-(k["text"] + k["rodata"] + k["data"]), -(k["data"] + k["bss"]), item[0])

    for module, k in sorted(modules.items(), key=flash_then_ram):
        out.append(f"| {module} | {k['text']} | {k['rodata']} | {k['data']} | {k['bss']} | "
                   f"{k['text'] + k['rodata'] + k['data']} | {k['data'] + k['bss']} |")
    out += ["", f"## The {TOP_SYMBOLS} largest symbols", "",
            "| symbol | kind | bytes | module |", "|---|---|---:|---|"]
    readable = stack_bound.demangle([s[1] for s in symbols[:TOP_SYMBOLS]])
    for (size, _, kind, module), name in zip(symbols[:TOP_SYMBOLS], readable):
        out.append(f"| `{name}` | {kind} | {size} | {module} |")
    linked = {n for n, (_, _, kind) in elf.symbols.items() if kind == 2}
    frames = sorted(stack_frames(stack_dir, linked).items(), key=lambda f: (-f[1][0], f[0]))
    out += ["", f"## The {TOP_FRAMES} largest stack frames", "",
            "| function | bytes | kind |", "|---|---:|---|"]
    for name, (size, kind) in frames[:TOP_FRAMES]:
        out.append(f"| `{name}` | {size} | {kind} |")
    out += ["", "## Stack bound", "", "```"] + bound + ["```", ""]
    return "\n".join(out), flash, ram


def read_budget(path):
    """{"flash", "ram"} and, when the file states its rule, "headroom" (percent) and "base"."""
    budget = {}
    base = {}
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) == 2 and words[0] == "headroom" and words[1].endswith("%"):
                budget["headroom"] = Fraction(words[1][:-1])
            elif len(words) == 3 and words[0] == "base":
                base[words[1]] = int(words[2])
            elif len(words) == 2:
                budget[words[0]] = int(words[1])
    if not {"flash", "ram"} <= set(budget) or set(budget) - {"flash", "ram", "headroom"}:
        raise SystemExit(f"{path}: needs one 'flash N' and one 'ram N' line")
    if base or "headroom" in budget:
        if set(base) != {"flash", "ram"} or "headroom" not in budget:
            raise SystemExit(f"{path}: a rule needs 'headroom P%', 'base flash N' and 'base ram N'")
        budget["base"] = base
        for kind in ("flash", "ram"):
            due = allowed(base[kind], budget["headroom"])
            if budget[kind] != due:
                raise SystemExit(
                    f"{path}: {kind} {budget[kind]} does not follow from base {base[kind]} and "
                    f"{percent(budget['headroom'])}% headroom ({due}); after a deliberate change run "
                    "scripts/rebaseline.sh")
    return budget


def percent(headroom):
    return format(float(headroom), "g")


def rule_text(budget):
    if "base" not in budget:
        return ""
    return (f": the sizes at the last deliberate change (flash {budget['base']['flash']}, "
            f"RAM {budget['base']['ram']}) plus {percent(budget['headroom'])} %, rounded down")


def allowed(base, headroom):
    """The base plus the headroom (percent), rounded down."""
    return int(base * (100 + Fraction(headroom)) // 100)


def over_budget(budget, flash, ram):
    return flash > budget["flash"] or ram > budget["ram"]


def rebase(path, flash, ram):
    """Rewrites the budget file: each size over its budget becomes its base, with the budget
    the headroom gives; every other line stays. Returns the budget."""
    budget = read_budget(path)
    sizes = {kind: size for kind, size in (("flash", flash), ("ram", ram))
             if size > budget[kind]}
    if not sizes:
        return budget
    if "headroom" not in budget:
        raise SystemExit(f"{path}: no 'headroom P%' line to work a new budget out with")
    new = {kind: allowed(sizes[kind], budget["headroom"]) for kind in sizes}
    out = []
    with open(path) as f:
        for line in f:
            body, hash_, comment = line.partition("#")
            words = body.split()
            if len(words) == 3 and words[0] == "base" and words[1] in sizes:
                line = line.replace(words[2], str(sizes[words[1]]), 1)
            elif len(words) == 2 and words[0] in new:
                line = f"{words[0]} {new[words[0]]}" + (f"  {hash_}{comment}" if hash_ else "\n")
            out.append(line)
    with open(path, "w") as f:
        f.write("".join(out))
    return read_budget(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("name", help="the image, as panel_add_image names it")
    parser.add_argument("--budget", help="budget file (default: NAME.budget.txt beside the image)")
    parser.add_argument("--output")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--check", action="store_true")
    how.add_argument("--rebase", action="store_true")
    args = parser.parse_args()
    budget_path = args.budget or os.path.join(args.build_dir, args.name + ".budget.txt")
    budget = read_budget(budget_path) if args.budget or os.path.exists(budget_path) else None
    if args.rebase and not args.budget:
        print("size_report: --rebase needs --budget, the tracked budget file", file=sys.stderr)
        return 2
    if args.check and budget is None:
        print(f"size_report: --check needs a budget; {args.name} has none", file=sys.stderr)
        return 2
    try:
        text, flash, ram = report(args.build_dir, args.name, budget)
        if args.rebase:
            budget = rebase(args.budget, flash, ram)
            text, flash, ram = report(args.build_dir, args.name, budget)
    except (OSError, stack_bound.StackError, collect.CollectError) as error:
        print(f"size_report: {error}", file=sys.stderr)
        return 1
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    if budget:
        print(f"flash {flash} bytes (budget {budget['flash']}), RAM {ram} bytes "
              f"(budget {budget['ram']})")
    else:
        print(f"flash {flash} bytes, RAM {ram} bytes (no budget)")
    if args.check and over_budget(budget, flash, ram):
        print(f"size_report: {args.name} has grown past its budget", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
