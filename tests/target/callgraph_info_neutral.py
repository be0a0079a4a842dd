"""The call-graph files the stack bound reads must not change the code: every object of the arm
build, compiled again without -fcallgraph-info, comes out byte for byte the same once the debug
information is left out (it records the compiler's flags)."""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


def main(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    checked, differing = 0, []
    with tempfile.TemporaryDirectory() as scratch:
        for entry in entries:
            args = shlex.split(entry["command"])
            if "-fcallgraph-info=su" not in args:
                continue
            built = os.path.join(entry["directory"], args[args.index("-o") + 1])
            args.remove("-fcallgraph-info=su")
            plain = os.path.join(scratch, f"{checked}.o")
            args[args.index("-o") + 1] = plain
            subprocess.run(args, cwd=entry["directory"], check=True)
            copy = os.path.join(scratch, f"{checked}.built.o")
            shutil.copyfile(built, copy)
            for path in (copy, plain):
                subprocess.run(["arm-none-eabi-objcopy", "--strip-debug", path], check=True)
            with open(copy, "rb") as a, open(plain, "rb") as b:
                if a.read() != b.read():
                    differing.append(entry["file"])
            checked += 1
    if checked == 0:
        print("no object is built with -fcallgraph-info=su", file=sys.stderr)
        return 1
    for path in differing:
        print(f"{path}: the object differs without -fcallgraph-info", file=sys.stderr)
    print(f"{checked} objects checked, {len(differing)} differ")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
