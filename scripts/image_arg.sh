# Sourced by the scripts that take an image: sets image (the name, panel_app unless given) and
# elf (its path in the arm build). An image name is a letter, then letters, digits and
# underscores, as panel_add_image takes it.
image=${1:-panel_app}
if ! [[ $image =~ ^[A-Za-z][A-Za-z0-9_]*$ ]]; then
    echo "$(basename "$0"): '$image' is no image name (panel_app, or an application of examples/)" >&2
    exit 2
fi
elf="$top/build/arm/$image.elf"
# Fails, naming the images there are, when the build made no such image.
require_image() {
    if [ ! -f "$elf" ]; then
        local known
        known=$(cd "$top/build/arm" 2>/dev/null && ls ./*.elf 2>/dev/null | sed 's|^\./||; s|\.elf$||' | tr '\n' ' ')
        echo "$(basename "$0"): no image $image in build/arm (built: ${known:-none})" >&2
        exit 2
    fi
}
