// Where the fields of the records that the image shares with the platform lie in guest memory
// (the panel's 32-bit layout): the one description the resident firmware and the image-state
// readers use. Plain constants with no dependencies, so that a check compiled for the panel
// holds them against the image's own records (tests/target/guest_layout_check.cpp).
#pragma once

#include <cstdint>

namespace panelsim::guest_layout {

// GrRect: four signed 16-bit edges, xMin, yMin, xMax, yMax.
struct Rect {
    static constexpr std::uint32_t kXMin = 0;
    static constexpr std::uint32_t kYMin = 2;
    static constexpr std::uint32_t kXMax = 4;
    static constexpr std::uint32_t kYMax = 6;
    static constexpr std::uint32_t kBytes = 8;
};

// GrDisplay: size, displayData, 16-bit width and height, seven operations.
struct Display {
    static constexpr std::uint32_t kSize = 0;
    static constexpr std::uint32_t kDisplayData = 4;
    static constexpr std::uint32_t kWidth = 8;
    static constexpr std::uint32_t kHeight = 10;
    static constexpr std::uint32_t kFirstOp = 12; // pixelDraw; the others follow, one word each
    static constexpr std::uint32_t kFlush = 36;
    static constexpr std::uint32_t kBytes = 40;
};

// GrContext: size, display, clip, foreground, background, font.
struct Context {
    static constexpr std::uint32_t kSize = 0;
    static constexpr std::uint32_t kDisplay = 4;
    static constexpr std::uint32_t kClip = 8;
    static constexpr std::uint32_t kForeground = 16;
    static constexpr std::uint32_t kBackground = 20;
    static constexpr std::uint32_t kFont = 24;
    static constexpr std::uint32_t kBytes = 28;
};

// The Widget header that begins every widget record.
struct Widget {
    static constexpr std::uint32_t kSize = 0;
    static constexpr std::uint32_t kParent = 4;
    static constexpr std::uint32_t kNext = 8;
    static constexpr std::uint32_t kChild = 12;
    static constexpr std::uint32_t kDisplay = 16;
    static constexpr std::uint32_t kPosition = 20;
    static constexpr std::uint32_t kMsgProc = 28;
    static constexpr std::uint32_t kBytes = 32;
};

// CanvasWidget: the header, then its own eight words.
struct Canvas {
    static constexpr std::uint32_t kStyle = 32;
    static constexpr std::uint32_t kFillColor = 36;
    static constexpr std::uint32_t kOutlineColor = 40;
    static constexpr std::uint32_t kTextColor = 44;
    static constexpr std::uint32_t kFont = 48;
    static constexpr std::uint32_t kText = 52;
    static constexpr std::uint32_t kImage = 56;
    static constexpr std::uint32_t kOnPaint = 60;
    static constexpr std::uint32_t kBytes = 64;
    static constexpr std::uint32_t kStyleText = 0x4; // CANVAS_TEXT: the text field is used
};

// PushButtonWidget: a canvas, then its own four words.
struct PushButton {
    static constexpr std::uint32_t kOtherFillColor = 64;
    static constexpr std::uint32_t kOtherTextColor = 68;
    static constexpr std::uint32_t kPressed = 72;
    static constexpr std::uint32_t kOnClick = 76;
    static constexpr std::uint32_t kBytes = 80;
};

// WidgetMessage: one entry of the image's queue.
struct Message {
    static constexpr std::uint32_t kFlags = 0;
    static constexpr std::uint32_t kWidget = 4;
    static constexpr std::uint32_t kMessage = 8;
    static constexpr std::uint32_t kParam1 = 12;
    static constexpr std::uint32_t kParam2 = 16;
    static constexpr std::uint32_t kBytes = 20;
};

// PVar: one process variable.
struct ProcessVariable {
    static constexpr std::uint32_t kValue = 0;
    static constexpr std::uint32_t kLastValue = 4;
    static constexpr std::uint32_t kReserved = 8;
    static constexpr std::uint32_t kDirty = 9;
    static constexpr std::uint32_t kPulse = 10;
    static constexpr std::uint32_t kFlags = 11;
    static constexpr std::uint32_t kDisplayProc = 12;
    static constexpr std::uint32_t kBytes = 16;
};

// MrsSlave: a Modbus slave's address and its four tables (buffer, count), as mrs_RegisterSlave
// takes them.
struct ModbusSlave {
    static constexpr std::uint32_t kAddress = 0;
    static constexpr std::uint32_t kCoils = 4;
    static constexpr std::uint32_t kCoilCount = 8;
    static constexpr std::uint32_t kDiscreteInputs = 12;
    static constexpr std::uint32_t kDiscreteInputCount = 16;
    static constexpr std::uint32_t kHoldingRegisters = 20;
    static constexpr std::uint32_t kHoldingRegisterCount = 24;
    static constexpr std::uint32_t kInputRegisters = 28;
    static constexpr std::uint32_t kInputRegisterCount = 32;
    static constexpr std::uint32_t kBytes = 36;
    // Table t (0 coils … 3 input registers): its buffer, then its count.
    static constexpr std::uint32_t buffer(std::uint32_t t) { return kCoils + 8 * t; }
    static constexpr std::uint32_t count(std::uint32_t t) { return kCoilCount + 8 * t; }
};

} // namespace panelsim::guest_layout
