#!/usr/bin/env bash
# Puts the CPU engine panelsim links into build/engine/root: Debian's unicorn 2.1 build from
# the trixie suite, unpacked there (nothing is installed on the system, so other builds on
# the machine keep theirs). In bookworm's 2.0.1 every guest store goes through the engine's
# slow path (about 118 ns each against about 3.5 ns here), which is most of a long run's
# time. The build falls back to the system's engine when this one cannot be had (no
# network, say); docs/memory-map.md says how to tell which one a build uses.
# Idempotent: apt runs only when the unpacked engine is missing or not the suite's current one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
suite=${PANEL_ENGINE_SUITE:-trixie}
dir="$top/build/engine"
root="$dir/root"
arch=$(dpkg --print-architecture)

apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/debs"
cat >"$apt_dir/sources.list" <<EOF
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
EOF
# A private apt state: the machine's own sources, lists and packages stay as they are.
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Architecture=$arch"
    -o "Debug::NoLocking=1")
if [ "$(id -u)" -eq 0 ]; then
    apt_options+=(-o "APT::Sandbox::User=root") # the private folders are root's, not _apt's
fi
fallback="the build uses the system's engine"
if [ -f "$root/version" ]; then
    fallback="the build keeps unicorn $(cat "$root/version") in build/engine/root"
fi

# Lists older than a day are fetched again; a fresh unpack of the current version is kept.
if [ -z "$(find "$apt_dir/lists" -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
    if ! apt-get "${apt_options[@]}" -qq update >&2; then
        echo "engine: cannot read Debian's $suite lists; $fallback" >&2
        exit 0
    fi
fi
version=$(apt-cache "${apt_options[@]}" show libunicorn2t64 2>/dev/null |
    awk '/^Version:/ {print $2; exit}')
if [ -z "$version" ]; then
    echo "engine: no libunicorn2t64 in Debian's $suite; $fallback" >&2
    exit 0
fi
if [ -f "$root/version" ] && [ "$(cat "$root/version")" = "$version" ]; then
    echo "engine: unicorn $version from Debian $suite (build/engine/root)"
    exit 0
fi
echo "engine: fetching unicorn $version from Debian $suite into build/engine/root"
if ! (cd "$dir/debs" && rm -f ./*.deb &&
    apt-get "${apt_options[@]}" -qq download "libunicorn2t64=$version" "libunicorn-dev=$version"); then
    echo "engine: cannot fetch unicorn $version; $fallback" >&2
    exit 0
fi
rm -rf "$root.new"
mkdir -p "$root.new"
for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root.new"
done
echo "$version" >"$root.new/version"
rm -rf "$root"
mv "$root.new" "$root"
