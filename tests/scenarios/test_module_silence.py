# The module silent for a second: each scan whose read times out sets the error variable in
# that same scan (and stores zeros, the failed read having filled nothing); the first scan
# after the silence clears it.
def test_a_silent_second_sets_the_error_in_the_same_scan_and_clears_it_after(panel):
    panel.set_channel(0, 5.0)
    assert panel.run_scans(2)
    panel.fault("silence", seconds=1.0)
    end = panel.time + 1.0
    errors = []
    while panel.time < end + 0.5:
        assert panel.run_scans(1)
        exchange = panel.serial_log()[-1]
        variables = panel.variables()
        silent = exchange.time < end
        assert exchange.timed_out == silent
        assert variables["Dev_Q_5120_1_ERROR"] == int(silent)
        assert variables["Dev_Q_5120_1_AI0"] == (0 if silent else 5)
        errors.append(variables["Dev_Q_5120_1_ERROR"])
    assert errors[0] == 1 and errors[-1] == 0
