#include "sim/debug/target_description.h"

#include "sim/board/guest.h"

namespace panelsim::gdb {

std::string targetDescriptionXml() {
    std::string core;
    for (int i = 0; i <= 12; ++i) {
        core += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>";
    }
    return "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
           "<target version=\"1.0\"><architecture>arm</architecture>"
           "<feature name=\"org.gnu.gdb.arm.m-profile\">" +
           core +
           "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>"
           "<reg name=\"lr\" bitsize=\"32\" type=\"uint32\"/>"
           "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>"
           "<reg name=\"xpsr\" bitsize=\"32\" type=\"uint32\"/>"
           "</feature>"
           "<feature name=\"org.gnu.gdb.arm.m-system\">"
           "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\"/>"
           "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\"/>"
           "<reg name=\"primask\" bitsize=\"32\" type=\"uint32\"/>"
           "<reg name=\"basepri\" bitsize=\"32\" type=\"uint32\"/>"
           "<reg name=\"faultmask\" bitsize=\"32\" type=\"uint32\"/>"
           "<reg name=\"control\" bitsize=\"32\" type=\"uint32\"/>"
           "</feature></target>";
}

std::string memoryMapXml(const std::vector<GuestMemory::Region>& regions) {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE memory-map PUBLIC "
                      "\"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\"><memory-map>";
    for (const auto& r : regions) {
        xml += std::string("<memory type=\"") + (r.hostWritable ? "ram" : "rom") + "\" start=\"" +
               hex32(r.start) + "\" length=\"" + hex32(r.end - r.start) + "\"/>";
    }
    return xml + "</memory-map>";
}

} // namespace panelsim::gdb
