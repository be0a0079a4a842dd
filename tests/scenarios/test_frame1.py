# Frame 1 on screen: the golden picture after the first paint, and still after scans have
# changed every variable (the labels are bound to none).
def test_frame1_equals_the_golden_screen(panel, golden_frame1):
    panel.run_for(0.05)
    panel.expect_screen(golden_frame1)


def test_frame1_stays_golden_while_the_readings_change(panel, golden_frame1):
    for channel in range(8):
        panel.set_channel(channel, 100.0 * channel - 350.0)
    assert panel.run_scans(5)
    assert panel.variables()["Dev_Q_5120_1_AI7"] == 350
    panel.expect_screen(golden_frame1)
