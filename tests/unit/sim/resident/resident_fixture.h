// A resident firmware installed on a fake guest, with helpers to lay out widget records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_call_print.h"
#include "fake_guest.h"
#include "sim/display/frame_buffer.h"
#include "sim/resident/display_drivers.h"
#include "sim/resident/guest_widgets.h"
#include "sim/resident/resident_firmware.h"

namespace fake {

class ResidentTest : public ::testing::Test {
  protected:
    ResidentTest() { firmware.install(); }

    FakeGuest guest;
    panelsim::FrameBuffer screen;
    panelsim::ResidentFirmware firmware{guest, guest, screen};
};

} // namespace fake
