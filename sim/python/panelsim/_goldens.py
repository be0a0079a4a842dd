"""Golden screens written during one run: each check writes only the region it compares (the
rest of a golden shared by several checks stays as it is), and a second screen that differs
from the one written earlier in the run into the same pixels is refused, since the two checks
cannot both hold afterwards. With a registry folder, every process of the run (pytest-xdist's
workers) shares what was written; without one, only this process knows."""

import fcntl
import hashlib
import json
import os

from ._panelsim import Screenshot, compare_screens

WIDTH = 320
HEIGHT = 240
_WHOLE = (0, 0, WIDTH, HEIGHT)


def _overlap(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else None


def _pasted(base, screen, region):
    """base with the region's pixels taken from screen."""
    rgb = bytearray(base.rgb)
    source = screen.rgb
    x, y, width, height = region
    for row in range(y, y + height):
        start = 3 * (row * WIDTH + x)
        rgb[start:start + 3 * width] = source[start:start + 3 * width]
    return Screenshot.from_rgb(bytes(rgb))


class GoldenUpdates:
    def __init__(self, registry=None):
        self._registry = os.fspath(registry) if registry is not None else None
        self._written = {}  # golden path -> regions, without a registry

    def write(self, golden, screen, region=None, tolerance=0):
        """Writes the region (default the whole screen) of screen into the golden PNG."""
        __tracebackhide__ = True
        whole = region is None
        region = _WHOLE if whole else tuple(region)
        compare_screens(screen, screen, region, tolerance)  # ValueError for a bad region
        path = os.path.abspath(os.fspath(golden))
        with self._lock(path):
            written = self._load(path)
            existing = None
            if os.path.exists(path):
                try:
                    existing = Screenshot.load(path)
                except ValueError:
                    existing = None  # unreadable: made anew from this screen
            for earlier in written if existing is not None else []:
                shared = _overlap(tuple(earlier), region)
                if shared is None:
                    continue
                result = compare_screens(existing, screen, shared, tolerance)
                if result.differing:
                    d = result.first[0]
                    raise AssertionError(
                        "golden %s: this screen differs from the one written into it earlier in "
                        "this run, in %d pixels of region %s (first (%d, %d) #%02x%02x%02x, "
                        "written #%02x%02x%02x); checks that share a golden must agree on the "
                        "pixels they share: give one a golden of its own or a region apart"
                        % ((os.fspath(golden), result.differing, shared, d.x, d.y) + d.actual + d.expected)
                    )
            # A new golden takes the whole screen: the part outside the region shows what was
            # around it, and stays free for other checks.
            picture = screen if existing is None or whole else _pasted(existing, screen, region)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            picture.save(path)
            written.append(list(region))
            self._store(path, written)

    def mark_written(self, golden, region=None):
        """Records the region (default the whole screen) of the golden as written in this run,
        by a writer outside it (the C++ screen test, say): a different screen for those pixels
        is refused from then on."""
        path = os.path.abspath(os.fspath(golden))
        with self._lock(path):
            written = self._load(path)
            written.append(list(_WHOLE if region is None else region))
            self._store(path, written)

    def written(self):
        """{golden path: [regions]} written so far in this run (by every process sharing the
        registry)."""
        if self._registry is None:
            return {path: [tuple(r) for r in regions] for path, regions in self._written.items()}
        out = {}
        if os.path.isdir(self._registry):
            for name in sorted(os.listdir(self._registry)):
                if name.endswith(".json"):
                    with open(os.path.join(self._registry, name), encoding="utf-8") as f:
                        entry = json.load(f)
                    out[entry["golden"]] = [tuple(r) for r in entry["regions"]]
        return out

    def _entry(self, path):
        key = hashlib.sha256(path.encode("utf-8", "surrogateescape")).hexdigest()[:24]
        return os.path.join(self._registry, key)

    def _lock(self, path):
        return _FileLock(self._entry(path) + ".lock" if self._registry is not None else None)

    def _load(self, path):
        if self._registry is None:
            return self._written.setdefault(path, [])
        try:
            with open(self._entry(path) + ".json", encoding="utf-8") as f:
                return json.load(f)["regions"]
        except FileNotFoundError:
            return []

    def _store(self, path, regions):
        if self._registry is None:
            self._written[path] = regions
            return
        with open(self._entry(path) + ".json", "w", encoding="utf-8") as f:
            json.dump({"golden": path, "regions": regions}, f)


class _FileLock:
    """flock on a file of the registry, so that workers writing one golden take turns."""

    def __init__(self, path):
        self._path = path
        self._file = None

    def __enter__(self):
        if self._path is not None:
            os.makedirs(os.path.dirname(self._path), exist_ok=True)
            self._file = open(self._path, "a")
            fcntl.flock(self._file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        if self._file is not None:
            fcntl.flock(self._file, fcntl.LOCK_UN)
            self._file.close()
        return False
