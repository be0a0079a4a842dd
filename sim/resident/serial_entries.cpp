// The serial-port (uart_) and remote-module (vexa_) entries of the service table: each reads
// its arguments as the image passes them and hands them to SerialPorts, SerialCalls or
// RemoteIo. docs/image-contract.md has the signatures.
#include <bit>

#include "sim/resident/remote_io.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/serial_calls.h"
#include "sim/resident/serial_ports.h"
#include "sim/resident/service_layout.h"
#include "sim/resident/service_tracer.h"

namespace panelsim {
namespace {

using protocol::Op;

std::uint32_t word(std::int32_t result) {
    return static_cast<std::uint32_t>(result);
}

std::int32_t address(ServiceCall& c) {
    return static_cast<std::int32_t>(c.arg(1));
}

} // namespace

void ResidentFirmware::serveTableEntry(
    std::string_view name, std::function<std::uint32_t(ServiceCall&, std::string& why)> handler) {
    unsigned arguments = 0;
    for (const auto& e : layout::kReadSlots) {
        if (e.name == name) {
            arguments = e.argumentCount;
        }
    }
    // None of them calls the guest: an exchange on the line, and what it carries stored.
    serveEntry(
        std::string(name), arguments,
        [this, handler = std::move(handler)](ServiceCall& c) {
            std::string why;
            const std::uint32_t result = handler(c, why);
            if (!why.empty()) {
                tracer_->explain(why);
            }
            return result;
        },
        Calls::NeverTheGuest);
}

void ResidentFirmware::serveSerial() {
    serveTableEntry("uart_Open", [this](ServiceCall& c, std::string& why) {
        const GuestAddress text = c.arg(0);
        if (text == 0) {
            why = "null configuration text";
            return kBadHandle;
        }
        // One byte more than the longest accepted text, so that a longer one is seen as such.
        const std::string config = guest_.readString(text, kMaxPortText + 1);
        const std::uint32_t handle = ports_->open(config, &why);
        if (handle == kBadHandle) {
            why = "'" + config + "': " + why;
        }
        return handle;
    });
    serveTableEntry("uart_SetTimeOut", [this](ServiceCall& c, std::string& why) {
        if (!ports_->setTimeout(c.arg(0), c.arg(1))) {
            why = "handle is no open port";
            return 0u;
        }
        return 1u;
    });
    SerialCalls& s = *serialCalls_;
    serveTableEntry("uart_Close", [&s](ServiceCall& c, std::string& why) {
        return word(s.close(c.arg(0), why));
    });
    serveTableEntry("uart_SetTerminator", [&s](ServiceCall& c, std::string& why) {
        return word(s.setTerminator(c.arg(0), c.arg(1), why));
    });
    serveTableEntry("uart_EnableCheckSum", [&s](ServiceCall& c, std::string& why) {
        return word(s.enableChecksum(c.arg(0), c.arg(1), why));
    });
    serveTableEntry("uart_Send", [&s](ServiceCall& c, std::string& why) {
        return word(s.send(c.arg(0), c.arg(1), why));
    });
    serveTableEntry("uart_Recv", [&s](ServiceCall& c, std::string& why) {
        return word(s.recv(c.arg(0), c.arg(1), c.arg(2), why));
    });
    serveTableEntry("uart_SendCmd", [&s](ServiceCall& c, std::string& why) {
        return word(s.sendCommand(c.arg(0), c.arg(1), c.arg(2), c.arg(3), why));
    });
    serveTableEntry("uart_Write", [&s](ServiceCall& c, std::string& why) {
        return word(s.write(c.arg(0), c.arg(1), why));
    });
    serveTableEntry("uart_Read", [&s](ServiceCall& c, std::string& why) {
        return word(s.read(c.arg(0), c.arg(1), c.arg(2), why));
    });
    serveTableEntry("uart_BinWrite", [&s](ServiceCall& c, std::string& why) {
        return word(s.binaryWrite(c.arg(0), c.arg(1), c.arg(2), why));
    });
    serveTableEntry("uart_BinRead", [&s](ServiceCall& c, std::string& why) {
        return word(s.binaryRead(c.arg(0), c.arg(1), c.arg(2), why));
    });
    serveTableEntry("uart_BinSend", [&s](ServiceCall& c, std::string& why) {
        return word(s.binarySend(c.arg(0), c.arg(1), c.arg(2), why));
    });
    serveTableEntry("uart_BinRecv", [&s](ServiceCall& c, std::string& why) {
        return word(s.binaryRecv(c.arg(0), c.arg(1), c.arg(2), why));
    });
    serveTableEntry("uart_BinSendCmd", [&s](ServiceCall& c, std::string& why) {
        return word(s.binarySendCommand(c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), why));
    });
    serveTableEntry("uart_GetRxDataCount", [&s](ServiceCall& c, std::string& why) {
        return word(s.waiting(c.arg(0), why));
    });
}

void ResidentFirmware::serveRemoteIo() {
    RemoteIo& r = *remote_;
    serveTableEntry("vexa_ReadAIAll", [&r](ServiceCall& c, std::string& why) {
        return r.readAll(c.arg(0), address(c), c.arg(2), &why);
    });
    serveTableEntry("vexa_ReadAIAllHex", [&r](ServiceCall& c, std::string& why) {
        return r.readAllCodes(c.arg(0), address(c), c.arg(2), &why);
    });
    serveTableEntry("vexa_ReadAI", [&r](ServiceCall& c, std::string& why) {
        return r.readReading(c.arg(0), address(c), Op::ReadAnalog, c.arg(2), c.arg(3), &why);
    });
    serveTableEntry("vexa_ReadAIHex", [&r](ServiceCall& c, std::string& why) {
        return r.readCode(c.arg(0), address(c), c.arg(2), c.arg(3), &why);
    });
    serveTableEntry("vexa_WriteDO", [&r](ServiceCall& c, std::string& why) {
        return r.writeOutputs(c.arg(0), address(c), c.arg(2), &why);
    });
    serveTableEntry("vexa_WriteDOBit", [&r](ServiceCall& c, std::string& why) {
        return r.writeOutputBit(c.arg(0), address(c), c.arg(2), c.arg(3), &why);
    });
    const auto mask = [&](std::string_view name, Op op) {
        serveTableEntry(name, [&r, op](ServiceCall& c, std::string& why) {
            return r.readMask(c.arg(0), address(c), op, c.arg(2), &why);
        });
    };
    mask("vexa_ReadDO", Op::ReadOutputs);
    mask("vexa_ReadDI", Op::ReadInputs);
    mask("vexa_ReadDILatch", Op::ReadOnLatch);
    const auto masks = [&](std::string_view name, Op op) {
        serveTableEntry(name, [&r, op](ServiceCall& c, std::string& why) {
            return r.readMasks(c.arg(0), address(c), op, c.arg(2), c.arg(3), &why);
        });
    };
    masks("vexa_ReadDIO", Op::ReadBoth);
    masks("vexa_ReadDIOLatch", Op::ReadLatches);
    const auto counter = [&](std::string_view name, Op op) {
        serveTableEntry(name, [&r, op](ServiceCall& c, std::string& why) {
            return r.readCounter(c.arg(0), address(c), op, c.arg(2), c.arg(3), &why);
        });
    };
    counter("vexa_ReadDICNT", Op::ReadCounter);
    counter("vexa_ReadCNT", Op::ReadCounter);
    counter("vexa_ReadCNTOverflow", Op::ReadOverflow);
    const auto plain = [&](std::string_view name, Op op, bool channel) {
        serveTableEntry(name, [&r, op, channel](ServiceCall& c, std::string& why) {
            return r.command(c.arg(0), address(c), op,
                             channel ? std::optional(c.arg(2)) : std::nullopt, &why);
        });
    };
    plain("vexa_ClearDILatch", Op::ClearOnLatch, false);
    plain("vexa_ClearDIOLatch", Op::ClearLatches, false);
    plain("vexa_ClearDICNT", Op::ClearCount, true);
    plain("vexa_ClearCNT", Op::ClearCounter, true);
    plain("vexa_ClearLastError", Op::ClearLastError, false);
    serveTableEntry("vexa_WriteAO", [&r](ServiceCall& c, std::string& why) {
        // The panel has no FPU: a float argument travels as its bits in a core register.
        return r.writeAnalog(c.arg(0), address(c), c.arg(2), std::bit_cast<float>(c.arg(3)), &why);
    });
    serveTableEntry("vexa_ReadAO", [&r](ServiceCall& c, std::string& why) {
        return r.readReading(c.arg(0), address(c), Op::ReadAnalogOut, c.arg(2), c.arg(3), &why);
    });
    serveTableEntry("vexa_GetLastError", [&r](ServiceCall& c, std::string& why) {
        return r.readLastError(c.arg(0), address(c), c.arg(2), &why);
    });
    serveTableEntry("vexa_SetLastError", [&r](ServiceCall& c, std::string& why) {
        return r.setLastError(c.arg(0), address(c), c.arg(2), &why);
    });
}

} // namespace panelsim
