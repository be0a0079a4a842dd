/*
 * Records the calls made to the probe procedures and puts the framework's global state back to a
 * known start. Both procedures append to one shared list, then run the test's optional callback,
 * then return a preset result, so a callback can already see its own delivery in the list. Other
 * helpers turn that list, a widget's child links or the platform's call log into names and counts
 * that tests compare. The log, callback and preset results are static, so the reset has to run
 * around each test.
 */
#include "framework_fixture.h"

#include <algorithm>
#include <cstring>

namespace widgets_test {

std::vector<Delivery> FrameworkTest::deliveries;
std::function<void(Widget*, uint32_t)> FrameworkTest::onDelivery;
int32_t FrameworkTest::nullResult = 0;
int32_t FrameworkTest::rootResult = 0;

int32_t FrameworkTest::probeProc(Widget* widget, uint32_t message, uint32_t param1,
                                 uint32_t param2) {
    deliveries.push_back({nameOf(widget), message, param1, param2});
    if (onDelivery) {
        onDelivery(widget, message);
    }
    if (widget == &g_sRoot) {
        return rootResult;
    }
    // The cast holds because Probe starts with its Widget; a widget given this procedure must be
    // the root or the base of a Probe.
    return reinterpret_cast<Probe*>(widget)->result;
}

int32_t FrameworkTest::nullProc(Widget* widget, uint32_t message, uint32_t param1,
                                uint32_t param2) {
    deliveries.push_back(
        {widget == nullptr ? "null" : "non-null widget!", message, param1, param2});
    if (onDelivery) {
        onDelivery(widget, message);
    }
    return nullResult;
}

std::string FrameworkTest::nameOf(const Widget* widget) {
    if (widget == nullptr) {
        return "none";
    }
    if (widget == &g_sRoot) {
        return "root";
    }
    return reinterpret_cast<const Probe*>(widget)->name;
}

std::vector<std::string> FrameworkTest::visited() {
    std::vector<std::string> names;
    for (const auto& d : deliveries) {
        names.push_back(d.widget);
    }
    return names;
}

std::vector<std::string> FrameworkTest::childNames(const Widget* parent) {
    std::vector<std::string> names;
    for (const Widget* c = parent->child; c != nullptr && names.size() < 20; c = c->next) {
        names.push_back(nameOf(c));
    }
    return names;
}

int FrameworkTest::beeps() const {
    const auto names = platform.callNames();
    return static_cast<int>(std::count(names.begin(), names.end(), "beep"));
}

void FrameworkTest::resetFramework() {
    g_sRoot.parent = nullptr;
    g_sRoot.next = nullptr;
    g_sRoot.child = nullptr;
    g_sRoot.msgProc = WidgetDefaultMsgProc;
    g_pPointerWidget = nullptr;
    g_bTouchBeep = 0;
    pfnNullWidgetMsgProc = nullptr;
    std::memset(g_pMQ, 0, sizeof(g_pMQ));
    g_ulMQRead = 0;
    g_ulMQWrite = 0;
    g_ucMQMutex = 0;
    g_ulToCheckIO = 0;
    g_pfnMQConsumerHook = nullptr;
    deliveries.clear();
    onDelivery = nullptr;
    nullResult = 0;
    rootResult = 0;
}

} // namespace widgets_test
