#!/usr/bin/python3
"""Holds the excerpts of the documentation to the files they are taken from.

    check_excerpts.py SOURCE_ROOT

A code block of README.md or docs/*.md right after an HTML comment `<!-- excerpt: PATH -->`
must appear in PATH (relative to the tree), line for line and in one piece, so that a page that
quotes an application's code says what the code says. Fails naming each block that does not.
"""
import glob
import os
import re
import sys

MARKER = re.compile(r"<!--\s*excerpt:\s*(\S+)\s*-->")


def excerpts(path):
    """(line number, quoted file, lines of the block) of every marked block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        match = MARKER.fullmatch(line.strip())
        if not match:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        if j >= len(lines) or not lines[j].startswith("```"):
            found.append((i + 1, match.group(1), None))
            continue
        end = j + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        found.append((j + 2, match.group(1), lines[j + 1:end]))
    return found


def contains(text_lines, block):
    width = len(block)
    return any(text_lines[i:i + width] == block for i in range(len(text_lines) - width + 1))


def main(root):
    pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    checked = wrong = 0
    for page in pages:
        for line, quoted, block in excerpts(page):
            where = f"{os.path.relpath(page, root)}:{line}"
            checked += 1
            if block is None:
                print(f"{where}: the excerpt marker for {quoted} is not followed by a code block")
                wrong += 1
                continue
            source = os.path.join(root, quoted)
            if not os.path.isfile(source):
                print(f"{where}: {quoted} does not exist")
                wrong += 1
                continue
            if not contains(open(source, encoding="utf-8").read().split("\n"), block):
                print(f"{where}: the block is not in {quoted} as it stands")
                wrong += 1
    print(f"{checked} excerpts checked, {wrong} not as the files have them")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
