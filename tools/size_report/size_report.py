#!/usr/bin/python3
"""Size report of the panel image: flash and RAM per module and per symbol from the linker map,
the largest stack frames and the proven stack bound, as Markdown. With --check it fails when
the image's flash or RAM exceeds the budget file.

    size_report.py BUILD_DIR BUDGET_FILE [--output FILE] [--check | --rebase]

The budget file holds the budget ("flash N", "ram N") and may hold the rule it follows from:
"headroom P%" and the base it is reckoned from ("base flash N", "base ram N"); the budget is
then the base plus P %, rounded down, and a budget that does not follow is refused. --rebase
sets the base to the image's sizes and the budget from it (after a deliberate change).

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
import stack_bound  # noqa: E402

KINDS = ("text", "rodata", "data", "bss")
TOP_SYMBOLS = 25
TOP_FRAMES = 15


def source_names(build_dir):
    """Object file name (as the map names it) -> source path relative to the tree."""
    names = {}
    path = os.path.join(build_dir, "compile_commands.json")
    if os.path.exists(path):
        with open(path) as f:
            for entry in json.load(f):
                source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
                top = os.path.dirname(os.path.dirname(os.path.abspath(build_dir)))
                args = entry["command"].split()
                output = args[args.index("-o") + 1] if "-o" in args else entry.get("output", "")
                names[os.path.basename(output)] = os.path.relpath(source, top)
    return names


def module_of(origin, names):
    member = re.search(r"\(([^)]+)\)$", origin)
    obj = member.group(1) if member else os.path.basename(origin)
    if obj in names:
        return names[obj]
    return re.sub(r"\.obj$", "", obj)


def read_map(path, names):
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
                sections.append((current, address, size, module_of(one.group(4), names)))
            continue
        name_only = re.match(r"^ (\.\S+|COMMON)\s*$", line)
        if name_only:
            pending = name_only.group(1)
            continue
        rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if rest and pending:
            address, size = int(rest.group(1), 16), int(rest.group(2), 16)
            if size:
                sections.append((current, address, size, module_of(rest.group(3), names)))
            pending = None
    return sections, totals


def stack_frames(build_dir):
    frames = {}
    for path in glob.glob(os.path.join(build_dir, "**", "*.su"), recursive=True):
        if os.sep + "stack-usage" + os.sep in path:
            continue
        with open(path) as f:
            for line in f:
                where, size, kind = line.rstrip("\n").split("\t")
                name = where.rsplit(":", 1)[-1]
                frames[name] = (max(int(size), frames.get(name, (0, ""))[0]), kind)
    return frames


def report(build_dir, budget):
    elf_path = os.path.join(build_dir, "panel_app.elf")
    names = source_names(build_dir)
    sections, totals = read_map(os.path.join(build_dir, "panel_app.map"), names)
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

    ci_files = glob.glob(os.path.join(build_dir, "**", "*.ci"), recursive=True)
    bound = stack_bound.report_lines(stack_bound.compute(elf_path, ci_files))

    out = ["# Size of the panel image", "",
           "Generated by `scripts/size.sh` from the arm build's map file, stack-usage and",
           "call-graph files; do not edit by hand. Flash is code + read-only data + the initial",
           "values of the initialised data; RAM is initialised + zero-initialised data (the",
           "4096-byte stack `pulStack` included).", "",
           f"Budget (`docs/size-budget.txt`, checked by the test `image_size_budget`): flash "
           f"{budget['flash']} bytes, RAM {budget['ram']} bytes{rule_text(budget)}.", "",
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
    frames = sorted(stack_frames(build_dir).items(), key=lambda f: (-f[1][0], f[0]))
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
    parser.add_argument("budget")
    parser.add_argument("--output")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--check", action="store_true")
    how.add_argument("--rebase", action="store_true")
    args = parser.parse_args()
    budget = read_budget(args.budget)
    try:
        text, flash, ram = report(args.build_dir, budget)
        if args.rebase:
            budget = rebase(args.budget, flash, ram)
            text, flash, ram = report(args.build_dir, budget)
    except (OSError, stack_bound.StackError) as error:
        print(f"size_report: {error}", file=sys.stderr)
        return 1
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    print(f"flash {flash} bytes (budget {budget['flash']}), RAM {ram} bytes (budget {budget['ram']})")
    if args.check and over_budget(budget, flash, ram):
        print("size_report: the image has grown past its budget", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
