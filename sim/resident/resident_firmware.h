// The panel's resident firmware as panelsim plays it: the service and display tables in guest
// memory, every entry the image reads, four display drivers, the platform's own widget calls,
// image drawing and rectangle filling, the serial ports and the remote-module read, the user
// flash and the LCD idle hook, and the steps of the platform loop.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/guest.h"
#include "sim/module/module_exchange.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class StateReader;
class StateWriter;

class FrameBuffer;
class DeviceState;
class DisplayDrivers;
class FlashStore;
class LcdIdle;
class MemoryFlashStore;
class UserFlash;
class RemoteIo;
class GuestDrawing;
class GuestWidgets;
class MessageQueue;
class SerialCalls;
class SerialPorts;
class ModbusPortAccess;
class ModbusServices;
class ServiceTracer;
struct DriverCall;

// Something the panel's devices did, in order, for the summary and the tests.
struct DeviceEvent {
    enum class Kind {
        Delay,      // value: microseconds waited
        Backlight,  // value: level
        PanelLed,   // value: LED value
        Beep,       // value: 0 for a beep the image asked for, 1 for a touch beep
        Flush,      // value: driver number
        UnknownCode // value: the device-control code nobody serves
    };
    Kind kind;
    std::uint32_t value;
    std::uint64_t microseconds; // virtual time when it happened
};

// One request/reply on a serial port, kept for the live view.
struct SerialRecord {
    std::string port;
    std::string request;
    SerialExchange exchange;
    bool accepted = false; // the reply parsed as a good answer to the request
    std::uint64_t startMicroseconds = 0;
};

class ResidentFirmware {
  public:
    // The word through which the image finds the service table.
    static constexpr GuestAddress kServiceTablePointer = 0x0000182C;
    // The image reads slots 0 to 91; the table is a little longer so that nothing reads past it.
    static constexpr unsigned kServiceTableWords = 96;
    static constexpr unsigned kDisplayTableWords = 10;
    static constexpr unsigned kDriverCount = 4;
    static constexpr unsigned kDriverRecordBytes = 40;
    // An unread table slot holds kUnreadSlotMarker + its slot number: never a mapped address.
    static constexpr std::uint32_t kUnreadSlotMarker = 0xDEAD0000u;
    // Handle uart_Open returns for a text it cannot open.
    static constexpr std::uint32_t kBadHandle = 0;
    // How many device events and serial records are kept (oldest dropped first).
    static constexpr std::size_t kHistoryLength = 256;

    // The frame buffer is driver 1's screen; it must outlive this object.
    ResidentFirmware(Guest& guest, ServiceHost& host, FrameBuffer& screen);
    ~ResidentFirmware();
    ResidentFirmware(const ResidentFirmware&) = delete;
    ResidentFirmware& operator=(const ResidentFirmware&) = delete;

    // Wires a serial port ("COM1" … "COM4") to a line, and to what carries the module
    // protocol's exchanges on it; both outlive this object. A port that opens without a line
    // behaves as one with nothing plugged in: every exchange times out.
    void connectSerial(const std::string& port, SerialLine& line, ModuleExchanger& exchanger);

    // How the delay service passes the time asked for; by default the virtual clock jumps by
    // it (ticks that fell due meanwhile then run at the next guest block). The wait may throw
    // to end the run inside the delay.
    void setDelayWait(std::function<void(std::uint64_t microseconds)> wait);
    // Where the run ends (its end or a power cut, in virtual microseconds): a serial-port or
    // remote-module call whose time-out would outlast it waits only that long and fails
    // there; one that would wait once the run is over ends the run in it, through the
    // delay's wait.
    void setRunEnd(std::function<std::uint64_t()> stopAt);

    // The user flash keeps its bytes in this store (a file, for --flash) instead of the
    // erased memory it starts with. The store must outlive this object; call before install().
    void useFlashStore(FlashStore& store);

    // The widget calls, served by the image's own framework instead (--widget-calls image):
    // the service table's widget slots lead to the image's RAM_ implementations, and the
    // loop's steps call RAM_WidgetMessageQueueProcess and RAM_WidgetPointerMessage. The state
    // accessors then read the image's globals (g_ulMQRead, g_ulToCheckIO, ...). The image's
    // touch beep reaches the beep service and is counted as a plain beep. Call before
    // install(); throws std::runtime_error naming a symbol the image lacks.
    using SymbolLookup = std::function<std::optional<GuestAddress>(std::string_view name)>;
    void useImageWidgetCalls(const SymbolLookup& symbol);

    // Serves every entry, builds the tables in platform memory and publishes the service
    // table's address at kServiceTablePointer. Call once, before the image's reset routine.
    // Every served call is traced here as {"kind":"service","name","args","result"} (plus
    // "why" when it failed), so the board's own service-call records can be switched off.
    void install();

    // --- The platform loop's steps -------------------------------------------------------
    // WidgetMessageQueueProcess: delivers everything queued, then runs the null-widget
    // procedure once if an I/O check is pending. Returns false when the pass spent its budget
    // of messages (MessageQueue::kPassBudget) and left the rest waiting: the image is busy.
    bool processQueue();
    // WidgetPointerMessage: queues a pointer message for the root, post-order with
    // stop-on-handled. param1 carries x and param2 carries y. Returns the add's result; 0
    // (dropped) before the image has handed over its root.
    // While the panel is idle (LcdIdle) a touch wakes it instead and goes to no widget, nor
    // does the rest of its press.
    std::int32_t pointer(std::uint32_t message, std::uint32_t x, std::uint32_t y);
    // Sends the panel idle once the image's idle time has passed without a touch: the
    // backlight dims and the registered procedure is called with 1. True when it did.
    bool runLcdIdle();
    // When runLcdIdle will next have work; none while idle handling is off or the panel idle.
    std::optional<std::uint64_t> lcdIdleDeadline() const;
    bool lcdIdle() const;

    // --- State for the summary, the live view and the tests ------------------------------
    GuestAddress serviceTableAddress() const { return serviceTable_; }
    GuestAddress displayTableAddress() const { return displayTable_; }
    GuestAddress driverRecordAddress(unsigned driver) const;
    // The platform's queue lock byte (0 free, 1 taken), in platform memory.
    GuestAddress queueLockAddress() const;
    // The served entry installed under a service-table slot name ("uart_Open", "beep", ...),
    // or 0 when there is none.
    GuestAddress entry(const std::string& name) const;

    // The backlight as it shows: the level the image set, dimmed while the panel is idle.
    std::uint32_t backlight() const;
    std::uint32_t panelLed() const;
    std::uint64_t beepCount() const; // every beep, touch beeps included
    std::uint64_t touchBeepCount() const;
    GuestAddress rootAddress() const;
    GuestAddress captureHolder() const;
    GuestAddress nullWidgetProcedure() const;
    unsigned queueLength() const;
    std::uint32_t pendingCheckIo() const;
    std::uint64_t checkIoRuns() const; // calls of the null-widget procedure for MSG_CHECK_IO
    std::uint64_t flushCount() const;
    std::uint64_t servedCalls() const;
    const std::deque<DeviceEvent>& events() const;
    const std::deque<SerialRecord>& serialRecords() const;

    UserFlash& flash() { return *flash_; }
    const UserFlash& flash() const { return *flash_; }

    // The display drivers: call counts and the pixels of drivers 0, 2 and 3.
    const DisplayDrivers& drivers() const { return *drivers_; }
    // Sees every operation that reaches a display driver, from the guest or from the
    // platform's own drawing alike (tests compare the two).
    void setDriverObserver(std::function<void(const DriverCall&)> observer);

    // The platform's own drawing on guest records, also reachable from the host (tests).
    void imageDraw(GuestAddress context, GuestAddress image, std::int32_t x, std::int32_t y);
    void contextRectFill(GuestAddress context, GuestAddress rect);

    // The model's state (the frame buffer included) once install() has run: devices, drivers,
    // widgets, queue, ports, counters. The tables and entries are install()'s, the same on
    // every run, and sit in guest memory, which the board saves.
    void save(StateWriter& out) const;
    void restore(StateReader& in);
    // The user flash and the idle hook, in a part of their own that a state holds only when
    // the panel uses them, so that a panel using neither saves the bytes it saved before they
    // were served: whether it does, the part, and back to a fresh panel's (a state without it).
    bool flashOrIdleInUse() const;
    void saveFlashAndIdle(StateWriter& out) const;
    void restoreFlashAndIdle(StateReader& in);
    void resetFlashAndIdle();

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    // NeverTheGuest: the handler makes no guest call whatever its arguments (the board may run
    // it without pausing the guest); the busiest services are marked so.
    enum class Calls { MayCallTheGuest, NeverTheGuest };
    GuestAddress serveEntry(const std::string& name, unsigned arguments,
                            std::function<std::uint32_t(ServiceCall&)> handler,
                            Calls calls = Calls::MayCallTheGuest);
    void serveDevices();
    void serveWidgetCalls();
    // The serial-port and remote-module entries (serial_entries.cpp).
    void serveSerial();
    void serveRemoteIo();
    // Serves an entry of the table that never calls the guest, with the argument count the
    // layout gives it; a failed call's reason goes into the trace.
    void serveTableEntry(std::string_view name,
                         std::function<std::uint32_t(ServiceCall&, std::string& why)> handler);
    // The entries from slot 21 on that the calls above left, in slot order: the user flash and
    // idle hook calls, the Modbus calls, and the ones not provided.
    void serveUnused();
    std::uint32_t serveModbus(const std::string& name, ServiceCall& c);
    using Handler = std::function<std::uint32_t(ServiceCall&)>;
    Handler flashEntry(std::string_view name);
    // Traces every flash operation, with the digest of the whole flash after it.
    void watchFlash();
    std::uint32_t readFlash(ServiceCall& call, bool ex);
    std::uint32_t writeFlash(ServiceCall& call, bool ex);
    void buildTables();
    void initDriver(unsigned driver);
    std::int32_t pointerMessage(std::uint32_t message, std::uint32_t x, std::uint32_t y);

    Guest& guest_;
    ServiceHost& host_;
    std::unique_ptr<ServiceTracer> tracer_;
    std::unique_ptr<DeviceState> devices_;
    std::unique_ptr<DisplayDrivers> drivers_;
    std::unique_ptr<GuestDrawing> drawing_;
    std::unique_ptr<GuestWidgets> widgets_;
    std::unique_ptr<MessageQueue> queue_;
    std::unique_ptr<SerialPorts> ports_;
    std::unique_ptr<RemoteIo> remote_;
    std::unique_ptr<SerialCalls> serialCalls_;
    std::unique_ptr<ModbusPortAccess> modbusPorts_;
    // Made once the tables are built, so that its buffers come after them in platform memory.
    std::unique_ptr<ModbusServices> modbus_;
    std::unique_ptr<MemoryFlashStore> memoryFlash_; // until a store of the run's is given
    std::unique_ptr<UserFlash> flash_;
    std::unique_ptr<LcdIdle> idle_;
    std::function<void(std::uint64_t)> delayWait_;

    struct ImageFramework {
        std::map<std::string, GuestAddress> calls; // slot name -> the image's RAM_ entry
        GuestAddress queueRead = 0;
        GuestAddress queueWrite = 0;
        GuestAddress toCheckIo = 0;
        GuestAddress nullProcedure = 0;
        GuestAddress capture = 0;
        std::uint64_t scans = 0;
    };
    std::optional<ImageFramework> image_;

    std::map<std::string, GuestAddress> entries_;
    GuestAddress serviceTable_ = 0;
    GuestAddress displayTable_ = 0;
    std::array<GuestAddress, kDriverCount> records_{};
};

} // namespace panelsim
