# A table of readings on the module's eight channels gives the table of variables after one
# scan: truncation toward zero, saturation at the 32-bit limits, NaN as 0.
import math

import pytest

READINGS = [  # (reading, the variable's value)
    (0.0, 0),
    (1.5, 1),
    (12.7, 12),
    (-12.7, -12),
    (0.99, 0),
    (-0.99, 0),
    (1e-40, 0),  # subnormal as a float
    (math.nan, 0),
    (3.0e9, 2147483647),
    (-3.0e9, -2147483648),
    (math.inf, 2147483647),
    (-math.inf, -2147483648),
    (2147483520.0, 2147483520),  # the largest float below 2^31
    (2147483648.0, 2147483647),
    (-2147483648.0, -2147483648),
    (-1.0, -1),
]
THE_REST = {  # the module's other variables, as the project starts them
    "Dev_Q_5120_1_ENABLE_AI": 1,
    "Dev_Q_5120_1_R_ACTION": 1,
    "Dev_Q_5120_1_W_ACTION": 1,
    "Dev_Q_5120_1_ERROR": 0,
    "Dev_Q_5120_1_ENABLE_DEVICE": 1,
}


@pytest.mark.parametrize("rows", [READINGS[:8], READINGS[8:]], ids=["small", "large"])
def test_a_table_of_readings_gives_the_table_of_variables(panel, rows):
    for channel, (reading, _) in enumerate(rows):
        panel.set_channel(channel, reading)
    assert panel.run_scans(1)
    expected = {"Dev_Q_5120_1_AI%d" % k: value for k, (_, value) in enumerate(rows)}
    expected.update(THE_REST)
    variables = panel.variables()
    assert {name: variables[name] for name in expected} == expected


def test_new_readings_show_in_the_next_scan(panel):
    panel.set_channel(2, 7.9)
    assert panel.run_scans(1)
    panel.set_channel(2, -7.9)
    assert panel.run_scans(1)
    assert panel.variables()["Dev_Q_5120_1_AI2"] == -7
