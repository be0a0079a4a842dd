#!/usr/bin/python3
"""Gathers one image's own stack-usage (.su) and call-graph (.ci) files, so that the stack bound
and the size report read exactly the objects linked into that image and no other image's.

    collect.py MAP BUILD_DIR OUT_DIR

The linker map names every object the link loaded: the objects given on the command line
(LOAD lines) and the archive members it took to satisfy a reference. Each object's .su and .ci
files lie beside it (GCC names them after the object). They are copied into OUT_DIR, named by
the object's path in the build, and files there that no longer belong to the image are taken
out. An object compiled from C++ without its .ci file fails: its frames could not be bounded.
"""
import os
import re
import shutil
import sys

MEMBER = re.compile(r"^(\S+\.a)\(([^)]+)\)")
KINDS = (".su", ".ci")


class CollectError(Exception):
    pass


def linked_objects(map_text):
    """Object paths as the map gives them: plain objects, and (archive, member) pairs."""
    objects, members = [], []
    lines = map_text.split("\n")
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and line and not line.startswith(" "):
            member = MEMBER.match(line)
            if member:
                members.append((member.group(1), member.group(2)))
                continue
            in_members = line.startswith("Archive member")
        if line.startswith("LOAD ") and re.search(r"\.(o|obj)$", line):
            objects.append(line[len("LOAD "):].strip())
        if line.startswith("Discarded input sections") or line.startswith("Memory Configuration"):
            in_members = False
    return objects, members


def member_object(build_dir, archive, member):
    """The object file an archive member was made from: the archive's target folder holds it."""
    folder = os.path.dirname(os.path.join(build_dir, archive))
    library = re.sub(r"^lib|\.a$", "", os.path.basename(archive))
    target = os.path.join(folder, "CMakeFiles", library + ".dir")
    found = []
    for directory, _, names in os.walk(target):
        if member in names:
            found.append(os.path.join(directory, member))
    if len(found) != 1:
        raise CollectError(f"{archive}({member}): {len(found)} objects of that name under {target}")
    return found[0]


def aux_files(obj):
    stem = re.sub(r"\.(o|obj)$", "", obj)
    return {kind: stem + kind for kind in KINDS}


def collect(map_path, build_dir, out_dir):
    with open(map_path) as f:
        objects, members = linked_objects(f.read())
    if not objects:
        raise CollectError(f"{map_path}: no loaded objects (not a GNU ld map?)")
    paths = [os.path.join(build_dir, o) for o in objects]
    paths += [member_object(build_dir, a, m) for a, m in members]
    os.makedirs(out_dir, exist_ok=True)
    written = set()
    for obj in paths:
        name = os.path.relpath(obj, build_dir).replace(os.sep, ".")
        for kind, source in aux_files(obj).items():
            if not os.path.exists(source):
                # Assembly has no call-graph file: the stack bound knows its routines by name.
                if kind == ".ci" and not re.search(r"\.[sS]\.(o|obj)$", obj):
                    raise CollectError(f"{source}: missing (compile with -fcallgraph-info=su)")
                continue
            copy = os.path.join(out_dir, re.sub(r"\.(o|obj)$", "", name) + kind)
            shutil.copyfile(source, copy)
            written.add(os.path.basename(copy))
    for name in os.listdir(out_dir):
        path = os.path.join(out_dir, name)
        if name.endswith(KINDS) and name not in written and os.path.isfile(path):
            os.remove(path)
    return sorted(written)


def main(argv):
    if len(argv) != 4:
        print("usage: collect.py MAP BUILD_DIR OUT_DIR", file=sys.stderr)
        return 2
    try:
        collect(argv[1], argv[2], argv[3])
    except (OSError, CollectError) as error:
        print(f"collect: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
