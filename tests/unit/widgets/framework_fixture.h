// Probe widgets that record what reaches them, and a fixture that gives every test a fresh
// framework: empty tree, no capture, beep off, no null-widget procedure, empty queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/widget_init.h"
#include "widgets/message_queue.h"
#include "widgets/widget.h"

namespace widgets_test {

// One message procedure call, with the widget by name ("null" for the null-widget procedure).
struct Delivery {
    std::string widget;
    uint32_t message;
    uint32_t param1;
    uint32_t param2;
    bool operator==(const Delivery&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << d.widget << "(" << d.message << "," << d.param1 << "," << d.param2 << ")";
}

// Names a parameterised case by its `name` member.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// A widget whose procedure logs each call and answers with a preset result.
struct Probe {
    Widget base;
    const char* name;
    int32_t result;
};

class FrameworkTest : public ::testing::Test {
  protected:
    FrameworkTest() { resetFramework(); }
    ~FrameworkTest() override { resetFramework(); }

    // Procedure of every probe and, through nullProc, of the null widget.
    static int32_t probeProc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);
    static int32_t nullProc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);

    static Probe makeProbe(const char* name, int32_t result = 0) {
        return Probe{{sizeof(Probe), nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0}, probeProc},
                     name,
                     result};
    }

    static Widget* w(Probe& probe) { return &probe.base; }
    // Names of the widgets that received a message, in order.
    static std::vector<std::string> visited();
    // Names of a widget's children, following the links (bounded, so a cycle shows up).
    static std::vector<std::string> childNames(const Widget* parent);
    static std::string nameOf(const Widget* widget);
    int beeps() const;

    static std::vector<Delivery> deliveries;
    // Runs inside every probe or null-widget call, after it is logged.
    static std::function<void(Widget*, uint32_t)> onDelivery;
    static int32_t nullResult;
    // Result of g_sRoot when a test gives it probeProc.
    static int32_t rootResult;

    fake::FakePlatform platform;

  private:
    static void resetFramework();
};

} // namespace widgets_test
