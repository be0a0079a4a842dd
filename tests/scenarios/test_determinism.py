# Two panels given the same inputs (readings, a touch, a module fault) show the same screens,
# hold the same variables and exchange the same bytes: virtual time is deterministic.
import panelsim


def drive(panel):
    screens = []
    panel.set_channel(3, 12.5)
    panel.run_for(0.5)
    screens.append(panel.screenshot())
    panel.touch(52, 71, ms=80)
    panel.fault("garbage", seconds=0.3)
    panel.run_for(1.0)
    screens.append(panel.screenshot())
    exchanges = [(e.time, e.request, e.reply) for e in panel.serial_log()]
    return screens, panel.variables(), exchanges, panel.instructions


def test_two_panels_with_the_same_inputs_give_the_same_screens(panel, panel_elf):
    with panelsim.Panel(panel_elf) as other:
        assert drive(panel) == drive(other)
