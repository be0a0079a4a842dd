/*
 * Answers the service calls a guest image makes by passing each to the component that does the
 * work: widgets, message queue, drawing, display drivers, serial ports, remote modules, Modbus,
 * user flash and idle handling. Handlers are registered through serveEntry(), which adds tracing
 * and notes the guest address by name, and install() then writes those addresses into tables in
 * guest memory. Choices that shape the tables or the flash, useImageWidgetCalls() and
 * useFlashStore(), belong before install(). Touches and queue processing come in from the host
 * side through pointer() and processQueue(). When image_ is set, the widget calls and their state
 * are the image's own, and the queries read guest memory instead of the components here.
 */
#include "sim/resident/resident_firmware.h"

#include "sim/base/state_stream.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "sim/display/frame_buffer.h"
#include "sim/resident/device_state.h"
#include "sim/resident/display_drivers.h"
#include "sim/resident/flash_file.h"
#include "sim/resident/guest_drawing.h"
#include "sim/resident/guest_widgets.h"
#include "sim/resident/lcd_idle.h"
#include "sim/resident/message_queue.h"
#include "sim/resident/modbus_ports.h"
#include "sim/resident/modbus_services.h"
#include "sim/resident/remote_io.h"
#include "sim/resident/serial_calls.h"
#include "sim/resident/serial_ports.h"
#include "sim/resident/service_layout.h"
#include "sim/resident/service_tracer.h"
#include "sim/resident/user_flash.h"

namespace panelsim {
namespace {

// Arguments each driver operation takes, displayData included.
constexpr std::array<unsigned, kDriverOps> kDriverOpArguments{4, 8, 5, 5, 3, 2, 1};

// Guest arguments arrive as 32-bit words, so a boolean is true for any non-zero value, not only 1.
bool flag(std::uint32_t v) {
    return v != 0;
}

} // namespace

// The components refer to one another, so construction order matters, and C++ takes that order
// from the class declaration, not from this list: the tracer must exist before drawing and
// widgets, the widgets before the queue, the ports before the remote and serial calls. The two
// lambdas look up devices_ only when they run. A beep raised by the widgets passes true, while the
// guest's own beep call passes false.
ResidentFirmware::ResidentFirmware(Guest& guest, ServiceHost& host, FrameBuffer& screen)
    : guest_(guest), host_(host), tracer_(std::make_unique<ServiceTracer>(guest)),
      devices_(std::make_unique<DeviceState>(guest.clock())),
      drivers_(std::make_unique<DisplayDrivers>(
          screen, [this](unsigned driver) { devices_->flushed(driver); })),
      drawing_(std::make_unique<GuestDrawing>(guest, *drivers_, *tracer_)),
      widgets_(std::make_unique<GuestWidgets>(guest, *tracer_, [this] { devices_->beep(true); })),
      queue_(std::make_unique<MessageQueue>(guest, *widgets_, *tracer_)),
      ports_(std::make_unique<SerialPorts>(guest.clock())),
      remote_(std::make_unique<RemoteIo>(guest, *ports_)),
      serialCalls_(std::make_unique<SerialCalls>(guest, *ports_)),
      modbusPorts_(std::make_unique<SerialModbusPorts>(*ports_)),
      memoryFlash_(std::make_unique<MemoryFlashStore>()),
      flash_(std::make_unique<UserFlash>(*memoryFlash_, guest.clock())),
      idle_(std::make_unique<LcdIdle>()) {
    // Needs flash_ to exist, and has to be repeated whenever flash_ is replaced, because the
    // observer belongs to the UserFlash object.
    watchFlash();
}

// Defined here, where the includes make the component types complete, because destroying a
// unique_ptr needs the full type.
ResidentFirmware::~ResidentFirmware() = default;

// A port name that SerialPorts does not accept is an error of the caller and throws, so a wrong
// configuration does not pass as a silent line.
void ResidentFirmware::connectSerial(const std::string& port, SerialLine& line,
                                     ModuleExchanger& exchanger) {
    if (!ports_->connect(port, line, exchanger)) {
        throw std::invalid_argument("no serial port '" + port + "' (COM1 to COM4)");
    }
}

// Makes the image's own widget functions take the place of the ones served here. It must run
// before install(), since buildTables() consults image_ as it fills the slots. A table name such
// as WidgetPointerMessage is looked up as the symbol RAM_WidgetPointerMessage but stored without
// the prefix, so that the slot name finds it later.
void ResidentFirmware::useImageWidgetCalls(const SymbolLookup& symbol) {
    const auto need = [&](const std::string& name) {
        const auto at = symbol(name);
        if (!at) {
            throw std::runtime_error("the image has no " + name + " for its own widget calls");
        }
        return *at;
    };
    ImageFramework f;
    // The widget calls fill slots 7 to 20 of the service table.
    for (const auto& e : layout::kReadSlots) {
        if (e.slot >= 7 && e.slot <= 20) {
            f.calls[std::string(e.name)] = need("RAM_" + std::string(e.name));
        }
    }
    f.queueRead = need("g_ulMQRead");
    f.queueWrite = need("g_ulMQWrite");
    f.toCheckIo = need("g_ulToCheckIO");
    f.nullProcedure = need("pfnNullWidgetMsgProc");
    f.capture = need("g_pPointerWidget");
    // Assigned only after each lookup has succeeded: a missing symbol throws above and leaves
    // image_ as it was, never half filled.
    image_ = std::move(f);
}

// The devices and the flash each get a copy; the one kept in delayWait_ serves the run-end wait of
// setRunEnd() and any UserFlash that useFlashStore() creates later. The move comes last because it
// empties the parameter.
void ResidentFirmware::setDelayWait(std::function<void(std::uint64_t)> wait) {
    devices_->setWait(wait);
    flash_->setWait(wait);
    delayWait_ = std::move(wait);
}

void ResidentFirmware::setRunEnd(std::function<std::uint64_t()> stopAt) {
    // Looks at delayWait_ when the wait happens, so setDelayWait() may be called before or after
    // this. Without a wait function the call does nothing.
    ports_->setRunEnd(std::move(stopAt), [this](std::uint64_t us) {
        if (delayWait_) {
            delayWait_(us);
        }
    });
}

// Swaps the in-memory flash for the caller's store. The new UserFlash starts without the wait
// function and the trace observer, so both are given again here.
void ResidentFirmware::useFlashStore(FlashStore& store) {
    if (serviceTable_ != 0) {
        throw std::logic_error("the flash store is given before install()");
    }
    flash_ = std::make_unique<UserFlash>(store, guest_.clock());
    if (delayWait_) {
        flash_->setWait(delayWait_);
    }
    // Released only now, after the assignment above has destroyed the UserFlash that was built on
    // it.
    memoryFlash_.reset();
    watchFlash();
}

void ResidentFirmware::watchFlash() {
    // The check for tracing comes first because the record hashes the whole flash contents, which
    // would otherwise be paid on each erase and write. The hash is of the contents at the moment
    // the observer runs.
    flash_->onOperation([this](const FlashOperation& op) {
        if (!tracer_->on()) {
            return;
        }
        guest_.trace({{"kind", "flash"},
                      {"op", op.kind == FlashOperation::Kind::Erase ? "erase" : "write"},
                      {"offset", op.offset},
                      {"length", op.length},
                      {"start_us", op.startMicroseconds},
                      {"end_us", op.endMicroseconds},
                      {"cut", op.cut},
                      {"sha256", flash_file::sha256Hex(flash_->bytes())}});
    });
}

// Wraps a handler with tracing, registers it with the host and remembers its guest address under
// the name. The wrapper brackets the handler between beginCall() and served(), so an explain()
// made by the handler falls within its own call. A handler that may call back into the guest must
// keep the default kind; NeverTheGuest selects serveLeaf(). Serving a name twice leaves the later
// address in entries_.
GuestAddress ResidentFirmware::serveEntry(const std::string& name, unsigned arguments,
                                          std::function<std::uint32_t(ServiceCall&)> handler,
                                          Calls calls) {
    ServiceHandler traced = [this, name, arguments, handler = std::move(handler)](ServiceCall& c) {
        std::vector<std::uint32_t> args; // read before the handler changes anything
        // With tracing off the loop ends at once and args stays empty, so an untraced call reads
        // no arguments beyond those its handler asks for.
        for (unsigned i = 0; tracer_->on() && i < arguments; ++i) {
            args.push_back(c.arg(i));
        }
        tracer_->beginCall();
        const std::uint32_t result = handler(c);
        tracer_->served(name, args, result);
        return result;
    };
    const GuestAddress at = calls == Calls::NeverTheGuest ? host_.serveLeaf(name, std::move(traced))
                                                          : host_.serve(name, std::move(traced));
    entries_[name] = at;
    return at;
}

void ResidentFirmware::serveDevices() {
    // Three arguments are declared so that the trace shows them all, but only the first and the
    // third reach the devices.
    serveEntry("deviceControl", 3, [this](ServiceCall& c) {
        const std::uint32_t result = devices_->deviceControl(c.arg(0), c.arg(2));
        if (result == kCtlUnknown) {
            tracer_->explain("unknown device-control code");
        }
        return result;
    });
    serveEntry("beep", 0, [this](ServiceCall&) {
        devices_->beep(false);
        return 0u;
    });
    serveEntry("widgetInit", 1, [this](ServiceCall& c) {
        widgets_->setRoot(c.arg(0));
        return 0u;
    });
}

// Registers the platform's widget calls even when the image brings its own; buildTables() then
// prefers the image's addresses, while entry() still finds these. The lambdas capturing w and q
// refer to the component objects themselves, so widgets_ and queue_ must not be replaced once this
// has run.
void ResidentFirmware::serveWidgetCalls() {
    auto& w = *widgets_;
    auto& q = *queue_;
    serveEntry("WidgetAdd", 2, [&w](ServiceCall& c) {
        w.add(c.arg(0), c.arg(1));
        return 0u;
    });
    serveEntry("WidgetRemove", 1, [&w](ServiceCall& c) {
        w.remove(c.arg(0));
        return 0u;
    });
    serveEntry("WidgetMessageSendPreOrder", 5, [&w](ServiceCall& c) {
        return static_cast<std::uint32_t>(
            w.sendPreOrder(c.arg(0), c.arg(1), c.arg(2), c.arg(3), flag(c.arg(4))));
    });
    serveEntry("WidgetMessageSendPostOrder", 5, [&w](ServiceCall& c) {
        return static_cast<std::uint32_t>(
            w.sendPostOrder(c.arg(0), c.arg(1), c.arg(2), c.arg(3), flag(c.arg(4))));
    });
    serveEntry(
        "WidgetMessageQueueAdd", 6,
        [&q](ServiceCall& c) {
            return static_cast<std::uint32_t>(
                q.add(c.arg(0), c.arg(1), c.arg(2), c.arg(3), flag(c.arg(4)), flag(c.arg(5))));
        },
        Calls::NeverTheGuest); // a queue entry, delivered later
    serveEntry("WidgetMessageQueueProcess", 0, [&q](ServiceCall&) {
        q.process();
        return 0u;
    });
    serveEntry("WidgetMessageQueueClear", 0, [&q](ServiceCall&) {
        q.clear();
        return 0u;
    });
    serveEntry("WidgetPointerMessage", 3, [this](ServiceCall& c) {
        return static_cast<std::uint32_t>(pointerMessage(c.arg(0), c.arg(1), c.arg(2)));
    });
    // Initialising is the same operation as putting the mutex back, so a fresh mutex starts out
    // released.
    serveEntry("WidgetMutexInit", 1, [this](ServiceCall& c) {
        MessageQueue::mutexPut(guest_, c.arg(0));
        return 0u;
    });
    serveEntry("WidgetMutexGet", 1,
               [this](ServiceCall& c) { return MessageQueue::mutexGet(guest_, c.arg(0)); });
    serveEntry("WidgetMutexPut", 1, [this](ServiceCall& c) {
        MessageQueue::mutexPut(guest_, c.arg(0));
        return 0u;
    });
    serveEntry("RegisterNullWidgetMsgProc", 1, [&w](ServiceCall& c) {
        w.registerNullProcedure(c.arg(0));
        return 0u;
    });
    serveEntry("hmi_TurnTouchBeep", 1, [&w](ServiceCall& c) {
        w.setTouchBeep(c.arg(0));
        return 0u;
    });
    serveEntry("WidgetMessageQueueProcessEx", 1, [&q](ServiceCall& c) {
        q.processEx(c.arg(0));
        return 0u;
    });
}

// Chooses the handler from the slot's name when it is registered, not on each call. The last
// return takes whatever the tests before it did not, so a new name beginning with hmi_UserFlash
// would be treated as a write unless it gets a test of its own.
ResidentFirmware::Handler ResidentFirmware::flashEntry(std::string_view name) {
    if (name == "hmi_UserFlashErase") {
        return [this](ServiceCall& c) {
            const std::int32_t result = flash_->erase(c.arg(0));
            if (result == flash_result::kRange) {
                tracer_->explain("no such sector");
            }
            return static_cast<std::uint32_t>(result);
        };
    }
    if (name == "hmi_LCDIdleSetCallback") {
        return [this](ServiceCall& c) {
            const std::int32_t result =
                idle_->set(c.arg(0), c.arg(1), guest_.clock().microseconds());
            if (result == LcdIdle::kBadSeconds) {
                tracer_->explain("more than " + std::to_string(LcdIdle::kMaxSeconds) + " seconds");
            }
            return static_cast<std::uint32_t>(result);
        };
    }
    // Captured by value below, because the handlers outlive this call.
    const bool ex = name.ends_with("Ex");
    if (name.starts_with("hmi_UserFlashRead")) {
        return [this, ex](ServiceCall& c) { return readFlash(c, ex); };
    }
    return [this, ex](ServiceCall& c) { return writeFlash(c, ex); };
}

// The plain form returns 0 after copying; the ex form returns the count of programmed bytes in the
// range. For example, an ex read of 16 bytes with buffer 0 copies nothing and still returns the
// count for those 16. A bad range returns its error code before guest memory is touched.
std::uint32_t ResidentFirmware::readFlash(ServiceCall& c, bool ex) {
    const std::uint32_t offset = c.arg(0);
    const GuestAddress buffer = c.arg(1);
    const std::uint32_t length = c.arg(2);
    if (const std::int32_t bad = UserFlash::checkRange(offset, length); bad != flash_result::kOk) {
        tracer_->explain("outside the user flash");
        return static_cast<std::uint32_t>(bad);
    }
    // The read-ex form may only count (a null buffer); a plain read always copies.
    if (length != 0 && (buffer != 0 || !ex)) {
        // The range check above is what makes this subspan valid; an offset or length past the end
        // would be undefined behaviour.
        guest_.write(buffer, flash_->bytes().subspan(offset, length));
    }
    return static_cast<std::uint32_t>(ex ? flash_->programmedBytes(offset, length) : 0);
}

// Copies the guest's bytes to the host first, then lets UserFlash judge alignment, sector edges
// and erased state. The guest gets the result code unchanged, and the switch only adds a reason to
// the trace.
std::uint32_t ResidentFirmware::writeFlash(ServiceCall& c, bool ex) {
    const std::uint32_t offset = c.arg(0);
    const GuestAddress data = c.arg(1);
    const std::uint32_t length = c.arg(2);
    // The range first, so that no more of the guest than the flash holds is ever read.
    if (const std::int32_t bad = UserFlash::checkRange(offset, length); bad != flash_result::kOk) {
        tracer_->explain("outside the user flash");
        return static_cast<std::uint32_t>(bad);
    }
    std::vector<std::uint8_t> bytes(length);
    // With length 0 the data pointer is not read at all, but the write is still made with no
    // bytes, so its result is the flash's own answer.
    if (length != 0) {
        guest_.read(data, bytes);
    }
    const std::int32_t result = ex ? flash_->writeEx(offset, bytes) : flash_->write(offset, bytes);
    switch (result) {
    case flash_result::kAlign:
        tracer_->explain("offset and length must be multiples of 4");
        break;
    case flash_result::kSectorEdge:
        tracer_->explain("crosses a sector edge");
        break;
    case flash_result::kNotErased:
        tracer_->explain("a bit would have to go from 0 to 1: erase first");
        break;
    default:
        break;
    }
    return static_cast<std::uint32_t>(result);
}

// Dispatches by name for slots 81 to 89. The calls that return a result code put their reason in
// why, and an empty why means there is nothing to explain. A name with no branch would return 0
// without a trace note, so a new Modbus slot needs a branch here. It dereferences modbus_, which
// exists only once install() has finished.
std::uint32_t ResidentFirmware::serveModbus(const std::string& name, ServiceCall& c) {
    ModbusServices& m = *modbus_;
    std::string why;
    std::int32_t result = 0;
    if (name == "mrm_ReadAIO") {
        result = m.readRegisters(c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5), &why);
    } else if (name == "mrm_WriteAO") {
        result = m.writeRegisters(c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5), &why);
    } else if (name == "mrm_ReadDIO") {
        result = m.readBits(c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5), &why);
    } else if (name == "mrm_WriteDO") {
        result = m.writeBits(c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5), &why);
    } else if (name == "mrm_SetSilentInterval") {
        result = m.setSilentInterval(c.arg(0), c.arg(1), &why);
    } else if (name == "mrs_RegisterSlave") {
        result = m.registerSlave(c.arg(0), c.arg(1), &why);
    } else if (name == "mrs_ProcessCmd") {
        result = m.processCommands(c.arg(0), c.arg(1), &why);
    } else if (name == "mrs_GetDIOBuf" || name == "mrs_GetAIOBuf") {
        // Tables 1 and 2 hold bits, 3 and 4 registers: each call gives only its own kind.
        const std::uint32_t table = c.arg(1);
        const bool bits = table == 1 || table == 2;
        // Refuses when the kind of table and the call disagree: table 3 through mrs_GetDIOBuf
        // gives bits false against true, so the answer is 0. Numbers other than 1 to 4 count as
        // registers here, so 9 through mrs_GetAIOBuf goes on to m.buffer(), which decides.
        if (bits != (name == "mrs_GetDIOBuf")) {
            tracer_->explain("table " + std::to_string(table) + " is not one this call gives");
            return 0;
        }
        const GuestAddress at = m.buffer(c.arg(0), table);
        if (at == 0) {
            tracer_->explain("no such buffer on the port");
        }
        return at;
    }
    if (!why.empty()) {
        tracer_->explain(why);
    }
    return static_cast<std::uint32_t>(result);
}

// Walks the known slots and registers three groups: the Modbus calls, the flash and idle calls,
// and the slots marked unused, which answer a fixed result and say so in the trace. Other served
// slots are passed over, and one of the other serve functions must have registered them, or
// buildTables() throws when it looks up the name.
void ResidentFirmware::serveUnused() {
    for (const auto& e : layout::kReadSlots) {
        const std::string name(e.name);
        if (e.kind == layout::EntryKind::Served && e.slot >= 81 && e.slot <= 89) {
            serveEntry(name, e.argumentCount,
                       [this, name](ServiceCall& c) { return serveModbus(name, c); });
            continue;
        }
        if (e.kind == layout::EntryKind::Served &&
            (name.starts_with("hmi_UserFlash") || name == "hmi_LCDIdleSetCallback")) {
            serveEntry(name, e.argumentCount, flashEntry(name));
            continue;
        }
        if (e.kind != layout::EntryKind::Unused) {
            continue;
        }
        // Worked out once here and captured, so the handler does not depend on the layout entry
        // later.
        const std::uint32_t result = layout::unusedResult(e.name);
        serveEntry(std::string(e.name), e.argumentCount, [this, result](ServiceCall&) {
            tracer_->explain("not provided by the simulated panel");
            return result;
        });
    }
}

// Runs once; a non-zero serviceTable_ marks it as done, which is also what useFlashStore() tests.
// The slot handlers are registered before buildTables() because that looks their addresses up by
// name.
void ResidentFirmware::install() {
    if (serviceTable_ != 0) {
        throw std::logic_error("the resident firmware is installed already");
    }
    serveDevices();
    serveWidgetCalls();
    serveSerial();
    serveRemoteIo();
    serveUnused();
    serveEntry("imageDraw", 4, [this](ServiceCall& c) {
        drawing_->imageDraw(c.arg(0), c.arg(1), static_cast<std::int32_t>(c.arg(2)),
                            static_cast<std::int32_t>(c.arg(3)));
        return 0u;
    });
    serveEntry("contextRectFill", 2, [this](ServiceCall& c) {
        drawing_->contextRectFill(c.arg(0), c.arg(1));
        return 0u;
    });
    buildTables();
    // Created last, which is early enough because the Modbus handlers use it only when called.
    // Saving and restoring also dereference it, so they too need install() first.
    modbus_ = std::make_unique<ModbusServices>(guest_, host_, *modbusPorts_);
}

// Allocates the tables, the driver records, the queue's lock word and the drawing scratch area in
// guest memory, then fills them in. Sizes are in bytes, four to a table word.
void ResidentFirmware::buildTables() {
    serviceTable_ = host_.allocate(4 * kServiceTableWords);
    displayTable_ = host_.allocate(4 * kDisplayTableWords);
    for (unsigned d = 0; d < kDriverCount; ++d) {
        records_[d] = host_.allocate(kDriverRecordBytes);
    }
    queue_->setLock(host_.allocate(4));
    drawing_->setScratch(host_.allocate(GuestDrawing::kScratchBytes));

    for (unsigned slot = 0; slot < kServiceTableWords; ++slot) {
        // A slot with no known entry keeps a marker that includes its number: slot 5 holds
        // kUnreadSlotMarker + 5, so a stray use of the word shows which slot it came from.
        std::uint32_t word = kUnreadSlotMarker + slot;
        if (const auto e = layout::slotEntry(slot)) {
            const std::string name(e->name);
            // The order of the choices matters: the link to the display table first, then the
            // image's own function if it has one, and only then the entry served here. The last
            // lookup throws when nothing was registered under the name.
            if (e->kind == layout::EntryKind::TableLink) {
                word = displayTable_;
            } else if (image_ && image_->calls.contains(name)) {
                word = image_->calls.at(name);
            } else {
                word = entries_.at(name);
            }
        }
        guest_.write32(serviceTable_ + 4 * slot, word);
    }

    // Each display gets its own init entry and its own set of operation entries, with the driver
    // number captured in the handler, so the handler does not need to learn the display from the
    // guest's arguments.
    for (unsigned d = 0; d < kDriverCount; ++d) {
        const std::string prefix = "display" + std::to_string(d) + ".";
        const GuestAddress init =
            serveEntry("driverInit" + std::to_string(d), 1, [this, d](ServiceCall&) {
                initDriver(d);
                return 0u;
            });
        const GuestAddress record = records_[d];
        guest_.write32(record + GuestDisplay::kSize, kDriverRecordBytes);
        // displayData: the driver's number, so a trace shows which display a call reached.
        guest_.write32(record + GuestDisplay::kDisplayData, d);
        for (unsigned op = 0; op < kDriverOps; ++op) {
            const auto o = static_cast<DriverOp>(op);
            const GuestAddress at =
                serveEntry(prefix + std::string(driverOpName(o)), kDriverOpArguments[op],
                           [this, d, o](ServiceCall& c) { return drivers_->serve(c, d, o); });
            // Ties the guest address back to its driver and operation, so the drivers can
            // recognise an entry from the address alone.
            drivers_->registerEntry(at, d, o);
            // The operations lie one word apart from kFirstOp in DriverOp order: operation 2 goes
            // to kFirstOp + 8. Changing the enum's order changes the record the guest sees.
            guest_.write32(record + GuestDisplay::kFirstOp + 4 * op, at);
        }
        guest_.write32(displayTable_ + 4 * layout::displayInitWord(d), init);
        guest_.write32(displayTable_ + 4 * layout::displayRecordWord(d), record);
    }
    guest_.write32(displayTable_ + 4 * layout::kDisplayImageDraw, entries_.at("imageDraw"));
    guest_.write32(displayTable_ + 4 * layout::kDisplayContextRectFill,
                   entries_.at("contextRectFill"));

    // Written last, so the pointer never leads to a table that is still being filled.
    guest_.write32(kServiceTablePointer, serviceTable_);
}

// The size fields are filled in only here, when the guest calls the driver's init entry;
// buildTables() does not write them.
void ResidentFirmware::initDriver(unsigned driver) {
    drivers_->init(driver);
    const DisplayType& type = kDisplayTypes[driver];
    guest_.write16(records_[driver] + GuestDisplay::kWidth, type.width);
    guest_.write16(records_[driver] + GuestDisplay::kHeight, type.height);
}

// Shared by the guest's WidgetPointerMessage entry and by the host's pointer(). With the image's
// framework the message goes to the image's function; otherwise it is queued for the root widget
// and waits for the queue to be processed.
std::int32_t ResidentFirmware::pointerMessage(std::uint32_t message, std::uint32_t x,
                                              std::uint32_t y) {
    if (widgets_->root() == 0) {
        // Before widgetInit there is no tree, and a null widget would reach the null-widget
        // procedure instead: the touch is dropped.
        tracer_->note({{"what", "pointer message before the root is known, dropped"}});
        return 0;
    }
    if (image_) {
        return static_cast<std::int32_t>(
            guest_.call(image_->calls.at("WidgetPointerMessage"), {message, x, y}));
    }
    return queue_->add(widgets_->root(), message, x, y, true, true);
}

bool ResidentFirmware::processQueue() {
    // Both words are read before the call because the processing may change them; afterwards it
    // could no longer be told whether a check had been pending. This branch returns true whatever
    // the image's queue held.
    if (image_) {
        // The image's processing runs its null-widget procedure once when a check is pending.
        const bool scan =
            guest_.read32(image_->toCheckIo) != 0 && guest_.read32(image_->nullProcedure) != 0;
        guest_.call(image_->calls.at("WidgetMessageQueueProcess"), {});
        image_->scans += scan ? 1 : 0;
        return true;
    }
    return queue_->process();
}

// Entry for touches from the host. The idle logic sees each one first, so a touch that wakes the
// panel calls the idle procedure with 0 and does not reach the widgets, and the swallowed messages
// that follow from that press do not either. Messages the guest sends through WidgetPointerMessage
// skip this step.
std::int32_t ResidentFirmware::pointer(std::uint32_t message, std::uint32_t x, std::uint32_t y) {
    switch (idle_->touch(message, guest_.clock().microseconds())) {
    case LcdIdle::Touch::Wake:
        tracer_->note({{"what", "lcd idle"}, {"idle", false}, {"message", message}});
        guest_.call(idle_->procedure(), {0});
        return 0;
    case LcdIdle::Touch::Swallow:
        tracer_->note(
            {{"what", "touch of the press that woke the panel, dropped"}, {"message", message}});
        return 0;
    case LcdIdle::Touch::Deliver:
        break;
    }
    const std::int32_t result = pointerMessage(message, x, y);
    tracer_->note(
        {{"what", "pointer"}, {"message", message}, {"x", x}, {"y", y}, {"result", result}});
    return result;
}

// Counterpart of the wake in pointer(): the same guest procedure is called with 1 on going idle
// and 0 on waking. Returns whether the panel went idle in this call.
bool ResidentFirmware::runLcdIdle() {
    if (!idle_->goIdleAt(guest_.clock().microseconds())) {
        return false;
    }
    tracer_->note({{"what", "lcd idle"}, {"idle", true}});
    guest_.call(idle_->procedure(), {1});
    return true;
}

std::optional<std::uint64_t> ResidentFirmware::lcdIdleDeadline() const {
    return idle_->deadline();
}

bool ResidentFirmware::lcdIdle() const {
    return idle_->idle();
}

void ResidentFirmware::imageDraw(GuestAddress context, GuestAddress image, std::int32_t x,
                                 std::int32_t y) {
    drawing_->imageDraw(context, image, x, y);
}

void ResidentFirmware::contextRectFill(GuestAddress context, GuestAddress rect) {
    drawing_->contextRectFill(context, rect);
}

void ResidentFirmware::setDriverObserver(std::function<void(const DriverCall&)> observer) {
    drivers_->setObserver(std::move(observer));
}

GuestAddress ResidentFirmware::driverRecordAddress(unsigned driver) const {
    return driver < kDriverCount ? records_[driver] : 0;
}

GuestAddress ResidentFirmware::queueLockAddress() const {
    return queue_->lock();
}

// Gives the address served here, or 0 for an unknown name. With the image's own widget calls this
// can differ from the address in the service table.
GuestAddress ResidentFirmware::entry(const std::string& name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? 0 : it->second;
}

// The level as shown, with the idle state applied to what the guest set through the devices, so it
// may differ from the guest's setting.
std::uint32_t ResidentFirmware::backlight() const {
    return idle_->shownBacklight(devices_->backlight());
}
std::uint32_t ResidentFirmware::panelLed() const {
    return devices_->panelLed();
}
std::uint64_t ResidentFirmware::beepCount() const {
    return devices_->beeps();
}
std::uint64_t ResidentFirmware::touchBeepCount() const {
    return devices_->touchBeeps();
}
GuestAddress ResidentFirmware::rootAddress() const {
    return widgets_->root();
}
// The widget holding the pointer. In image mode it is read from the image's own variable on each
// query, as the host's widget state is not what the image works with.
GuestAddress ResidentFirmware::captureHolder() const {
    return image_ ? guest_.read32(image_->capture) : widgets_->capture();
}
GuestAddress ResidentFirmware::nullWidgetProcedure() const {
    return image_ ? guest_.read32(image_->nullProcedure) : widgets_->nullProcedure();
}
unsigned ResidentFirmware::queueLength() const {
    if (image_) {
        const std::uint32_t length =
            guest_.read32(image_->queueWrite) - guest_.read32(image_->queueRead);
        // The unsigned difference wraps correctly when the write index has gone round, provided
        // kEntries is a power of two. With 16 entries, for instance, write 2 and read 14 give
        // 0xFFFFFFF4, and masking with 15 leaves 4.
        return length & (MessageQueue::kEntries - 1);
    }
    return queue_->length();
}
std::uint32_t ResidentFirmware::pendingCheckIo() const {
    return image_ ? guest_.read32(image_->toCheckIo) : queue_->pendingCheckIo();
}
// In image mode this is the count processQueue() keeps, so runs that the image starts by
// processing its queue itself are not included.
std::uint64_t ResidentFirmware::checkIoRuns() const {
    return image_ ? image_->scans : queue_->checkIoRuns();
}
std::uint64_t ResidentFirmware::flushCount() const {
    return devices_->flushes();
}
std::uint64_t ResidentFirmware::servedCalls() const {
    return tracer_->servedCount();
}
const std::deque<DeviceEvent>& ResidentFirmware::events() const {
    return devices_->events();
}
const std::deque<SerialRecord>& ResidentFirmware::serialRecords() const {
    return ports_->records();
}

// One routine for both directions, so saving and restoring cannot drift apart in order. When
// reading, the stream overwrites the locals; when writing, it takes them as they are. Table
// addresses and entries_ are not streamed: they stay those of this object's own install(). Flash
// and idle have their own pair of functions below.
template <typename Stream, typename Self>
void ResidentFirmware::transfer(Stream& s, Self& self) {
    s.tag("resident");
    bool imageCalls = self.image_.has_value();
    s.boolean(imageCalls);
    // Can differ only when reading. It is tested before any component is restored, since a queue
    // held in guest memory and one held here cannot stand in for each other.
    if (imageCalls != self.image_.has_value()) {
        throw StateError(self.image_ ? "the state was saved with the platform's widget calls"
                                     : "the state was saved with the image's own widget calls");
    }
    // A local copy, because self is const when saving and image_ may be absent; without it the
    // count is written as 0, and a non-zero count is rejected on reading.
    std::uint64_t scans = self.image_ ? self.image_->scans : 0;
    s.u64(scans);
    s.check(self.image_ || scans == 0, "scans of the image's framework under the platform's");
    // Must be if constexpr: with a const self the assignment would not compile in the saving
    // instance.
    if constexpr (Stream::kReading) {
        if (self.image_) {
            self.image_->scans = scans;
        }
    }
    // The order of the parts is the format of the state, so adding or moving one makes earlier
    // saved states unreadable.
    s.part(*self.tracer_);
    s.part(*self.devices_);
    s.part(*self.drivers_);
    s.part(*self.widgets_);
    s.part(*self.queue_);
    s.part(*self.ports_);
    s.part(*self.remote_);
    s.part(*self.modbus_);
}

void ResidentFirmware::save(StateWriter& out) const {
    transfer(out, *this);
}

void ResidentFirmware::restore(StateReader& in) {
    transfer(in, *this);
}

// True as soon as either part is in use, since the two are saved together.
bool ResidentFirmware::flashOrIdleInUse() const {
    return flash_->inUse() || idle_->inUse();
}

// Kept apart from save(), so a caller that wants the whole state must call both. The flash comes
// first and the idle state second, and restoreFlashAndIdle() relies on that order.
void ResidentFirmware::saveFlashAndIdle(StateWriter& out) const {
    flash_->save(out);
    idle_->save(out);
}

void ResidentFirmware::restoreFlashAndIdle(StateReader& in) {
    flash_->restore(in);
    idle_->restore(in);
}

// Sets both parts back in place, keeping the objects themselves, so the handlers, which reach them
// through this, go on working.
void ResidentFirmware::resetFlashAndIdle() {
    flash_->reset();
    *idle_ = LcdIdle{};
}

} // namespace panelsim
