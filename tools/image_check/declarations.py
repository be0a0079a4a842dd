#!/usr/bin/python3
"""Fails when the units of an image declare one shared array with different lengths.

    declarations.py ELF

C linkage carries no types, so a unit that declares `extern PVar* __var_table[13]` links
against a definition of 4 entries without a word, and walks past its end. The image's DWARF
keeps every unit's own view: each global variable a unit defines, or declares and uses, with its
type. Every external array is collected by name across the units; a declared length (a bound
left open, `[]`, agrees with any) that differs from another unit's, or from the size of the
symbol the link defined, is reported with the units that disagree.
"""
import sys

try:
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
except ImportError:  # pragma: no cover - the package comes with scripts/setup.sh
    print("declarations: needs python3-pyelftools (scripts/setup.sh installs it)", file=sys.stderr)
    sys.exit(2)

QUALIFIERS = {"DW_TAG_typedef", "DW_TAG_const_type", "DW_TAG_volatile_type"}


def attribute(die, name):
    value = die.attributes.get(name)
    return value.value if value is not None else None


def text(value):
    return value.decode(errors="replace") if isinstance(value, bytes) else value


def unqualified(die):
    while die is not None and die.tag in QUALIFIERS:
        die = die.get_DIE_from_attribute("DW_AT_type") if "DW_AT_type" in die.attributes else None
    return die


def byte_size(die):
    die = unqualified(die)
    if die is None:
        return None
    if die.tag == "DW_TAG_array_type":
        bounds = array_bounds(die)
        element = byte_size(die.get_DIE_from_attribute("DW_AT_type"))
        if element is None or any(b is None for b in bounds):
            return None
        size = element
        for bound in bounds:
            size *= bound
        return size
    return attribute(die, "DW_AT_byte_size")


def array_bounds(die):
    """Entries per dimension of an array type, None where the bound is left open."""
    bounds = []
    for child in die.iter_children():
        if child.tag != "DW_TAG_subrange_type":
            continue
        count = attribute(child, "DW_AT_count")
        upper = attribute(child, "DW_AT_upper_bound")
        if count is None and isinstance(upper, int):
            count = upper + 1
        bounds.append(count if isinstance(count, int) else None)
    return bounds


def declared_arrays(elf):
    """name -> [(unit, [entries per dimension], element bytes)] of every external array."""
    found = {}
    for unit in elf.get_dwarf_info().iter_CUs():
        unit_name = text(attribute(unit.get_top_DIE(), "DW_AT_name")) or "?"
        for die in unit.get_top_DIE().iter_children():
            if die.tag != "DW_TAG_variable":
                continue
            named = die
            if "DW_AT_specification" in die.attributes:
                named = die.get_DIE_from_attribute("DW_AT_specification")
            if not attribute(named, "DW_AT_external"):
                continue
            name = text(attribute(named, "DW_AT_linkage_name") or attribute(named, "DW_AT_name"))
            typed = die if "DW_AT_type" in die.attributes else named
            if name is None or "DW_AT_type" not in typed.attributes:
                continue
            kind = unqualified(typed.get_DIE_from_attribute("DW_AT_type"))
            if kind is None or kind.tag != "DW_TAG_array_type":
                continue
            element = byte_size(kind.get_DIE_from_attribute("DW_AT_type"))
            found.setdefault(name, []).append((unit_name, array_bounds(kind), element))
    return found


def defined_sizes(elf):
    symbols = {}
    table = elf.get_section_by_name(".symtab")
    for symbol in table.iter_symbols() if table else []:
        if symbol["st_info"]["type"] == "STT_OBJECT" and symbol["st_shndx"] != "SHN_UNDEF":
            symbols[symbol.name] = symbol["st_size"]
    return symbols


def length_text(bounds):
    return "".join(f"[{b if b is not None else ''}]" for b in bounds)


def check(path):
    """The disagreements, as lines, and the number of arrays looked at."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        if not elf.has_dwarf_info():
            return [f"{path}: no debug information to compare declarations by (build with -g)"], 0
        arrays = declared_arrays(elf)
        sizes = defined_sizes(elf)
    problems = []
    for name, views in sorted(arrays.items()):
        known = {}
        for unit, bounds, _ in views:
            if all(b is not None for b in bounds):
                known.setdefault(tuple(bounds), []).append(unit)
        if len(known) > 1:
            listed = "; ".join(f"{length_text(b)} in {', '.join(sorted(set(units)))}"
                               for b, units in sorted(known.items()))
            problems.append(f"{name} is declared with different lengths: {listed}")
            continue
        if name in sizes and known:
            (bounds, units), = known.items()
            element = next((e for _, b, e in views if tuple(b) == bounds and e), None)
            entries = 1
            for bound in bounds:
                entries *= bound
            if element and entries * element != sizes[name]:
                problems.append(
                    f"{name} is declared {length_text(bounds)} ({entries * element} bytes) in "
                    f"{', '.join(sorted(set(units)))}, but the image defines {sizes[name]} bytes")
    return problems, len(arrays)


def main(argv):
    if len(argv) != 2:
        print("usage: declarations.py ELF", file=sys.stderr)
        return 2
    try:
        problems, checked = check(argv[1])
    except (OSError, ELFError) as error:
        print(f"declarations: {error}", file=sys.stderr)
        return 2
    for line in problems:
        print(f"declarations: {line}", file=sys.stderr)
    print(f"{checked} shared arrays checked, {len(problems)} declared against each other")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
