#!/usr/bin/python3
"""Fails when a source file of the image or of panelsim includes against the layer order.

Usage: check_includes.py SOURCE_ROOT

Every quoted include of every source file under the folders below is resolved the way the
compiler does it (the including file's folder first, then the project root) and must land in
the file's own folder or in one the table lets it use. tools/, tests/ and bench/ are not
checked: they sit above everything and may use any of it.
"""

import os
import re
import sys

# folder -> the other folders its files may include. The framework first, then the applications
# on top of all of it: this project's own and each folder of examples/, none using another.
FRAMEWORK = ["graphics", "platform", "widgets", "runtime", "startup"]
IMAGE = {name: FRAMEWORK[:i] for i, name in enumerate(FRAMEWORK)}
IMAGE["project"] = list(FRAMEWORK)
APPLICATION = list(FRAMEWORK)

# Each sim folder may use every folder before it. The front-ends sit side by side on the
# simulation: live, debug, python and scenario use none of each other; app starts live, debug
# and scenario.
SIM_ORDER = ["base", "board", "display", "serial", "module", "resident", "snapshot", "profile", "simulation"]
SIM = {f"sim/{name}": [f"sim/{lower}" for lower in SIM_ORDER[:i]]
       for i, name in enumerate(SIM_ORDER)}
SIM["sim/live"] = SIM["sim/simulation"] + ["sim/simulation"]
SIM["sim/debug"] = SIM["sim/simulation"] + ["sim/simulation"]
SIM["sim/python"] = SIM["sim/simulation"] + ["sim/simulation"]
SIM["sim/scenario"] = SIM["sim/simulation"] + ["sim/simulation"]
SIM["sim/app"] = SIM["sim/live"] + ["sim/live", "sim/debug", "sim/scenario"]

ALLOWED = {**IMAGE, **SIM}

# The front ends drive every device through the simulation's control surface: of sim/module
# they may see only the generic description of a device's controls, never a device's own
# headers, so that a new device type needs no change in any of them.
FRONT_ENDS = {"sim/live", "sim/debug", "sim/python", "sim/app"}
DEVICE_FACE = {"sim/module/device_controls.h"}

# The widget slots sit in platform/ (with the other slots) but are built into the widget
# library: they start at the framework's own RAM_ calls, and the framework delivers only through
# them, so they reach up into widgets/ by design. These are those includes as they stand: none
# may be added, and one that goes away must be taken out here (the check fails on a stale one).
CYCLE = {
    ("platform/widget_init.cpp", "widgets/message_queue.h"),
    ("platform/widget_init.h", "widgets/widget.h"),
}

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc|S)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The table row a root-relative path belongs to, or None."""
    parts = path.split("/")
    if parts[0] in ("sim", "examples") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0] if parts[0] in IMAGE else None


def allowed(own):
    if own is not None and own.startswith("examples/"):
        return APPLICATION
    return ALLOWED.get(own)


def resolve(root, source, include):
    beside = os.path.normpath(os.path.join(os.path.dirname(source), include))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(include)


def sources(root):
    for top in list(IMAGE) + ["sim", "examples"]:
        for directory, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(directory, name), root)


def main(root):
    wrong = 0
    checked = 0
    seen = set()
    for source in sorted(sources(root)):
        own = folder_of(source)
        if allowed(own) is None:
            print(f"{source}: folder {os.path.dirname(source)} has no row in the layer table")
            wrong += 1
            continue
        with open(os.path.join(root, source), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                checked += 1
                target = resolve(root, source, match.group(1))
                lands = folder_of(target)
                seen.add((source, target))
                if own in FRONT_ENDS and lands == "sim/module" and target not in DEVICE_FACE:
                    print(f"{source}:{number}: #include \"{match.group(1)}\" is a device's own "
                          f"header; front ends reach devices through sim/simulation/"
                          f"control_surface.h (of sim/module only {', '.join(sorted(DEVICE_FACE))})")
                    wrong += 1
                    continue
                if lands == own or lands in allowed(own) or (source, target) in CYCLE:
                    continue
                print(f"{source}:{number}: #include \"{match.group(1)}\" reaches "
                      f"{lands or target}, which {own} may not use "
                      f"(allowed: {', '.join(allowed(own)) or 'only itself'})")
                wrong += 1
    for source, target in sorted(CYCLE - seen):
        print(f"{source}: no longer includes {target}: take it out of CYCLE")
        wrong += 1
    print(f"{checked} includes checked, {wrong} against the layer order")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
