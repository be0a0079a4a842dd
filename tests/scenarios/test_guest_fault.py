# A fault of the image surfaces as panelsim.GuestFault with the fault report: in start-up, and
# in the running image (a widget record whose message procedure points nowhere); a faulted
# panel runs no further.
import pytest

import panelsim


@pytest.mark.parametrize(
    "image, kind",
    [
        ("fault_unmapped.elf", "unmapped read"),
        ("fault_park.elf", "fault handler reached"),
        ("fault_undefined.elf", "undefined instruction"),
    ],
)
def test_a_fault_in_start_up_is_a_guest_fault(fault_images, image, kind):
    with pytest.raises(panelsim.GuestFault) as caught:
        panelsim.Panel(fault_images / image)
    assert caught.value.kind == kind
    assert "ResetISR" in caught.value.report


MSG_PROC = 28  # offset of the message procedure in a widget record


def test_a_fault_while_running_is_a_guest_fault(panel):
    panel.run_for(0.2)
    panel.write_u32(panel.symbol("CanvasFrame1").address + MSG_PROC, 0xB0000001)
    panel.touch(160, 120)
    with pytest.raises(panelsim.GuestFault) as caught:
        panel.run_for(0.5)
    assert caught.value.pc == 0xB0000000
    assert "0xb0000000" in caught.value.report.lower()
    with pytest.raises(panelsim.GuestFault):
        panel.run_for(0.1)
