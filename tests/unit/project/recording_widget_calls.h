// Serves the widget entries of the fake platform with the image's own framework, recording the
// calls a frame switch makes (tree changes, queue operations, registration, touch beep) into
// the fake's call list on the way.
#pragma once

#include <cstdint>

#include "fake_platform.h"
#include "graphics/context.h"

namespace project_test {

void recordWidgetCalls(fake::FakePlatform& platform);

template <class T>
std::uint64_t address(const T* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// A 320 x 240 driver whose every operation is recorded as "display:<operation>"; colours
// translate to themselves.
GrDisplay recordingDisplay();

} // namespace project_test
