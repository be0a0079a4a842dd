#!/usr/bin/python3
"""Fails when a test of the build has no TIMEOUT property of its own.

Usage: time_limits.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def main(ctest, build):
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True, timeout=50).stdout
    unbounded = []
    for test in json.loads(listing)["tests"]:
        names = {p["name"] for p in test.get("properties", [])}
        if "TIMEOUT" not in names:
            unbounded.append(test["name"])
    for name in unbounded:
        print(f"{name}: no TIMEOUT property (panel_gtest sets one; add_test needs its own)")
    return 1 if unbounded else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
