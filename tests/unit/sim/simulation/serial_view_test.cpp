// What front ends show of a serial exchange: every command of the set in words, and what a
// good reply carried.
#include "sim/simulation/serial_view.h"

#include <gtest/gtest.h>

#include "sim/resident/resident_firmware.h"

namespace panelsim {
namespace {

TEST(SerialView, EveryCommandInWordsAndWhatItsReplyCarried) {
    struct Case {
        const char* request;
        const char* reply;
        bool accepted;
        const char* command;
        const char* result;
    };
    for (const Case& c : {
             Case{"01:RD;31\r", "01=+1,+2,+3,+4,+5,+6,+7,NAN\r", true,
                  "read all inputs of module 01", "readings"},
             Case{"02:RD,3;00\r", "02=-2.5\r", true, "read an input of module 02", "-2.5"},
             Case{"01:DW,0003;00\r", "01=\r", true, "set the outputs of module 01", "done"},
             Case{"01:DA;00\r", "01=0003,0080\r", true, "read the outputs and inputs of module 01",
                  "0003,0080"},
             Case{"0A:CR,1;00\r", "0A!\r", false, "read a counter of module 0A",
                  "not a good reply"},
             Case{"01:QQ\r", "01!\r", false, "unknown command to module 01", "not a good reply"},
             Case{"HELLO\r", "", false, "not a module request", "not a good reply"},
         }) {
        SerialRecord r;
        r.port = "COM2";
        r.request = c.request;
        r.exchange.reply = c.reply;
        r.accepted = c.accepted;
        const auto shown = serialRecordJson(r);
        EXPECT_EQ(shown["command"], c.command) << c.request;
        EXPECT_EQ(shown["result"], c.result) << c.request;
    }
}

} // namespace
} // namespace panelsim
