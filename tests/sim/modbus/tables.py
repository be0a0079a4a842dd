"""The tables both slaves of the comparison hold: the built-in one's wiring text and pymodbus's
data blocks are made from this one description."""
SIZE = 100
TABLES = {
    "coils": {3: 1, 4: 1, 99: 1},
    "discrete": {0: 1, 9: 1},
    "holding": {0: 11, 1: 120, 2: 215, 3: 37, 7: 77, 99: 9},
    "input": {0: 1, 4: 44, 99: 5},
}


def builtin_slave(address=1):
    """The built-in slave's wiring text for the same tables."""
    settings = ["mbslave", "address=%d" % address]
    settings += ["%s=%d" % (name, SIZE) for name in TABLES]
    settings += ["%s:%d=%d" % (name, a, v) for name, values in TABLES.items()
                 for a, v in values.items()]
    return ",".join(settings)
