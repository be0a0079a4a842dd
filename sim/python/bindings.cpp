// The extension module panelsim._panelsim: Panel, Screenshot, the records they hand out and
// the exceptions. The package around it (panelsim/__init__.py) adds expect_screen.
//
// The interpreter is let go while the guest runs, and taken back between slices of a run to
// look for signals (Ctrl-C) and to ask run_until's predicate.
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "sim/base/output_file.h"
#include "sim/board/board.h"
#include "sim/board/elf_image.h"
#include "sim/profile/profile_report.h"
#include "sim/python/panel.h"
#include "sim/python/screen.h"
#include "sim/resident/flash_file.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/user_flash.h"
#include "sim/snapshot/state_file.h"

namespace py = pybind11;

namespace panelsim {
namespace {

// The longest run one call may ask for, as on the command line.
constexpr double kMaxSeconds = 1.0e9;
// The most bytes one read() hands back.
constexpr std::size_t kMaxReadBytes = std::size_t{1} << 24;

// Exception types of the module; created once at import and kept for the process's life.
PyObject* elfErrorType = nullptr;
PyObject* guestFaultType = nullptr;

PyObject* newExceptionType(py::module_& m, const char* name, const char* doc) {
    const std::string qualified = std::string("panelsim.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_Exception, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    m.attr(name) = py::handle(type);
    return type;
}

py::object fromJson(const nlohmann::json& value) {
    // Kept for the process's life: destroying it after the interpreter has gone would crash.
    static const auto* const loads = new py::object(py::module_::import("json").attr("loads"));
    return (*loads)(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void raiseGuestFault(const FaultReport& report) {
    py::object error = py::handle(guestFaultType)(report.text());
    error.attr("report") = report.text();
    error.attr("message") = report.message;
    error.attr("kind") = faultKindName(report.kind);
    error.attr("pc") = report.pc;
    error.attr("pc_symbol") = report.pcSymbol;
    error.attr("time") = static_cast<double>(report.timeMicroseconds) / 1e6;
    error.attr("details") = fromJson(report.toJson());
    PyErr_SetObject(guestFaultType, error.ptr());
}

void translate(std::exception_ptr caught) {
    try {
        if (caught) {
            std::rethrow_exception(caught);
        }
    } catch (const GuestCrash& crash) {
        raiseGuestFault(crash.report());
    } catch (const ElfError& e) {
        PyErr_SetString(elfErrorType, e.what());
    } catch (const WiringError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const OutputError& e) {
        // A file that cannot be written (a full disk, a directory, a FIFO with no reader).
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const FlashFileError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::logic_error& e) {
        // Calls out of order: a release without a press, a fault without the module.
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

std::uint64_t microsecondsOf(double seconds, const char* what) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
        throw std::invalid_argument(std::string(what) +
                                    " must be a number of seconds from 0 to 1e9");
    }
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

// Python's own values as JSON, through its json module (NaN and the infinities as the strings
// a device's readings use).
nlohmann::json toJson(const py::object& value) {
    static const auto* const dumps = new py::object(py::module_::import("json").attr("dumps"));
    const std::string text = (*dumps)(value).cast<std::string>();
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        throw std::invalid_argument("arguments must be numbers, strings or booleans");
    }
    return parsed;
}

py::dict portDict(const PortView& p) {
    py::dict out;
    out["port"] = p.port;
    out["description"] = p.description;
    out["type"] = p.deviceType.empty() ? py::object(py::none()) : py::object(py::str(p.deviceType));
    py::list controls;
    for (const ControlSpec& c : p.controls) {
        py::list arguments;
        for (const ArgumentSpec& a : c.arguments) {
            static constexpr const char* kForms[] = {"integer", "reading", "choice", "switch",
                                                     "time"};
            py::dict arg;
            arg["name"] = a.name;
            arg["form"] = kForms[static_cast<int>(a.form)];
            arg["optional"] = a.optional;
            arg["choices"] = a.choices;
            arguments.append(arg);
        }
        py::dict control;
        control["name"] = c.name;
        control["arguments"] = arguments;
        control["help"] = c.help;
        controls.append(control);
    }
    out["controls"] = controls;
    return out;
}

// {"COM2": "ai,address=2"}: the ports besides COM1 and what each is wired to.
std::vector<std::pair<std::string, std::string>> portsOf(const py::object& ports) {
    std::vector<std::pair<std::string, std::string>> out;
    if (ports.is_none()) {
        return out;
    }
    try {
        for (const auto& [port, wiring] : ports.cast<std::map<std::string, std::string>>()) {
            out.emplace_back(port, wiring);
        }
    } catch (const py::cast_error&) {
        throw py::type_error("ports are {\"COM2\": wiring}, wiring as panelsim --com2 takes it");
    }
    return out;
}

std::string pathOf(const py::object& path) {
    return py::str(py::module_::import("os").attr("fspath")(path));
}

std::vector<std::pair<std::size_t, double>> channelsOf(const py::object& channels) {
    std::vector<std::pair<std::size_t, double>> out;
    if (channels.is_none()) {
        return out;
    }
    const py::object items = py::hasattr(channels, "items")
                                 ? channels.attr("items")()
                                 : py::module_::import("builtins").attr("enumerate")(channels);
    for (const py::handle item : items) {
        long long channel = 0;
        std::optional<double> reading; // None leaves the channel as it is
        try {
            const auto pair = item.cast<std::pair<long long, std::optional<double>>>();
            channel = pair.first;
            reading = pair.second;
        } catch (const py::cast_error&) {
            throw py::type_error("channels are {channel: reading} or a list of readings");
        }
        if (channel < 0) {
            throw std::invalid_argument("channel " + std::to_string(channel) + " is not in 0..7");
        }
        if (reading) {
            out.emplace_back(static_cast<std::size_t>(channel), *reading);
        }
    }
    return out;
}

std::optional<ScreenRegion> regionOf(const py::object& region) {
    if (region.is_none()) {
        return std::nullopt;
    }
    std::vector<int> r;
    try {
        r = region.cast<std::vector<int>>();
    } catch (const py::cast_error&) {
        throw py::type_error("a region is (x, y, width, height), four integers");
    }
    if (r.size() != 4) {
        throw std::invalid_argument("a region is (x, y, width, height), four integers");
    }
    return ScreenRegion{r[0], r[1], r[2], r[3]};
}

// A Python int (not a bool, not a float) as a C++ one; TypeError naming what it should be.
long long integerOf(const py::object& value, const std::string& what) {
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
        throw py::type_error(what + " must be an integer");
    }
    try {
        return value.cast<long long>();
    } catch (const py::cast_error&) {
        throw std::invalid_argument(what + " is out of range");
    }
}

py::tuple rgbTuple(std::uint32_t rgb) {
    return py::make_tuple((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// What Python holds: the panel, until close(); used only on the thread that made it, and
// never run from inside its own run.
class PanelHandle {
  public:
    explicit PanelHandle(PanelOptions options) : owner_(std::this_thread::get_id()) {
        const std::string elf = options.elf;
        try {
            // Start-up runs the guest: let other threads go on meanwhile, as during runs.
            const py::gil_scoped_release released;
            panel_ = std::make_unique<Panel>(std::move(options));
        } catch (const ElfError& e) {
            throw ElfError(elf + ": " + e.what());
        }
    }

    Panel& get() {
        if (!panel_) {
            throw std::logic_error("the panel is closed");
        }
        if (std::this_thread::get_id() != owner_) {
            throw std::logic_error("a Panel is used only on the thread that made it");
        }
        return *panel_;
    }
    Simulation& sim() { return get().simulation(); }

    bool run(std::uint64_t until, const py::object& predicate) {
        Panel& panel = get();
        if (running_) {
            throw std::logic_error("the panel is running already (a run from inside a predicate?)");
        }
        running_ = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{running_};
        RunHooks hooks;
        hooks.unlocked = [](const std::function<void()>& slice) {
            const py::gil_scoped_release released;
            slice();
        };
        hooks.between = [&predicate](bool event) {
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            return event && !predicate.is_none() && holds(predicate);
        };
        return panel.run(until, !predicate.is_none(), hooks);
    }

    void powerCut(std::optional<std::uint64_t> at) {
        Panel& panel = get();
        if (running_) {
            throw std::logic_error("the panel is running already (a run from inside a predicate?)");
        }
        running_ = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{running_};
        RunHooks hooks;
        hooks.unlocked = [](const std::function<void()>& slice) {
            const py::gil_scoped_release released;
            slice();
        };
        hooks.between = [](bool) {
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            return false;
        };
        panel.powerCut(at, hooks);
    }

    static bool holds(const py::object& predicate) {
        const py::object result = predicate();
        const int truth = PyObject_IsTrue(result.ptr());
        if (truth < 0) {
            throw py::error_already_set();
        }
        return truth != 0;
    }

    void close() {
        // Not even an idle panel is closed under its owner's feet.
        if (std::this_thread::get_id() != owner_) {
            throw std::logic_error("a Panel is closed only on the thread that made it");
        }
        if (running_) {
            throw std::logic_error("the panel cannot close while it runs");
        }
        panel_.reset();
    }
    bool closed() const { return !panel_; }

  private:
    std::unique_ptr<Panel> panel_;
    std::thread::id owner_;
    bool running_ = false;
};

GuestAddress addressOf(PanelHandle& h, const py::object& target) {
    if (py::isinstance<py::str>(target)) {
        return h.get().symbol(target.cast<std::string>()).address;
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(target.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long address = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || address < 0 || address > 0xFFFFFFFFLL) {
        throw std::invalid_argument("address " + py::str(index).cast<std::string>() +
                                    " is not a 32-bit one");
    }
    return static_cast<GuestAddress>(address);
}

// The size a read of the target takes when none is given: the symbol's own.
std::size_t symbolSize(PanelHandle& h, const py::object& target) {
    if (py::isinstance<py::str>(target)) {
        return h.get().symbol(target.cast<std::string>()).size;
    }
    if (py::isinstance<Symbol>(target)) {
        return target.cast<const Symbol&>().size;
    }
    throw std::invalid_argument("read(address) needs a size");
}

py::bytes readBytes(PanelHandle& h, const py::object& target, const py::object& size) {
    std::size_t count = 0;
    if (!size.is_none()) {
        const long long wanted = size.cast<long long>();
        if (wanted <= 0 || static_cast<std::size_t>(wanted) > kMaxReadBytes) {
            throw std::invalid_argument("size " + std::to_string(wanted) + " is not in 1..16 MiB");
        }
        count = static_cast<std::size_t>(wanted);
    } else {
        count = symbolSize(h, target);
        if (count == 0 || count > kMaxReadBytes) {
            throw std::invalid_argument("the symbol's size (" + std::to_string(count) +
                                        ") cannot be read; give a size");
        }
    }
    const auto bytes = h.get().read(addressOf(h, target), count);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t readWord(PanelHandle& h, const py::object& target) {
    const auto b = h.get().read(addressOf(h, target), 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

void writeBytes(PanelHandle& h, const py::object& target, const py::object& data) {
    const py::bytes bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromObject(data.ptr()));
    if (!bytes) {
        throw py::error_already_set();
    }
    const std::string_view view = bytes;
    const GuestAddress address = addressOf(h, target);
    h.get().write(address,
                  std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
}

void writeWord(PanelHandle& h, const py::object& target, long long value) {
    if (value < -0x80000000LL || value > 0xFFFFFFFFLL) {
        throw std::invalid_argument(std::to_string(value) + " does not fit 32 bits");
    }
    const auto v = static_cast<std::uint32_t>(value);
    const std::array<std::uint8_t, 4> b{
        static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    h.get().write(addressOf(h, target), b);
}

// A coordinate as the screen check takes it: anything far off the screen stays off it.
int coordinate(long long v) {
    return static_cast<int>(std::clamp<long long>(v, -1, 1 << 20));
}

void bindRecords(py::module_& m) {
    py::class_<Symbol>(m, "Symbol",
                       "A symbol of the image: its address (Thumb bit clear), size "
                       "and whether it is a function.")
        .def_readonly("name", &Symbol::name)
        .def_readonly("address", &Symbol::address)
        .def_readonly("size", &Symbol::size)
        .def_readonly("function", &Symbol::function)
        .def("__index__", [](const Symbol& s) { return s.address; })
        .def("__repr__", [](const Symbol& s) {
            return "<Symbol " + s.name + " at " + hex32(s.address) + ", " + std::to_string(s.size) +
                   " bytes>";
        });

    py::class_<WidgetInfo>(m, "Widget", "One widget of the tree under g_sRoot, in pre-order.")
        .def_readonly("name", &WidgetInfo::name)
        .def_readonly("address", &WidgetInfo::address)
        .def_readonly("depth", &WidgetInfo::depth)
        .def_property_readonly("position",
                               [](const WidgetInfo& w) {
                                   return py::make_tuple(w.position.xMin, w.position.yMin,
                                                         w.position.xMax, w.position.yMax);
                               })
        .def_readonly("msg_proc", &WidgetInfo::msgProc)
        .def_property_readonly("kind",
                               [](const WidgetInfo& w) -> std::optional<std::string> {
                                   if (w.kind.empty()) {
                                       return std::nullopt;
                                   }
                                   return w.kind;
                               })
        .def_readonly("canvas", &WidgetInfo::canvas)
        .def_readonly("style", &WidgetInfo::style)
        .def_readonly("fill_color", &WidgetInfo::fillColor)
        .def_readonly("outline_color", &WidgetInfo::outlineColor)
        .def_readonly("text_color", &WidgetInfo::textColor)
        .def_readonly("text", &WidgetInfo::text)
        .def_property_readonly(
            "fields",
            [](const WidgetInfo& w) {
                py::dict fields;
                for (const auto& field : w.fields) {
                    std::visit(
                        [&](const auto& value) { fields[py::str(field.name)] = py::cast(value); },
                        field.value);
                }
                return fields;
            })
        .def("__repr__", [](const WidgetInfo& w) { return "<Widget " + w.name + ">"; });

    py::class_<SerialRecord>(m, "Exchange", "One request and its reply on a serial port.")
        .def_readonly("port", &SerialRecord::port)
        .def_property_readonly(
            "time",
            [](const SerialRecord& r) { return static_cast<double>(r.startMicroseconds) / 1e6; })
        .def_property_readonly("request",
                               [](const SerialRecord& r) { return py::bytes(r.request); })
        .def_property_readonly("reply",
                               [](const SerialRecord& r) { return py::bytes(r.exchange.reply); })
        .def_property_readonly("timed_out",
                               [](const SerialRecord& r) { return r.exchange.timedOut; })
        .def_property_readonly("elapsed",
                               [](const SerialRecord& r) {
                                   return static_cast<double>(r.exchange.elapsedMicroseconds) / 1e6;
                               })
        .def_readonly("accepted", &SerialRecord::accepted)
        .def("__repr__", [](const SerialRecord& r) {
            return "<Exchange " + r.port + " at " +
                   std::to_string(static_cast<double>(r.startMicroseconds) / 1e6) + " s" +
                   (r.exchange.timedOut ? ", timed out>" : ">");
        });

    py::class_<Screenshot>(m, "Screenshot", "A copy of the 320 x 240 screen.")
        .def_static(
            "load", [](const py::object& path) { return Screenshot::load(pathOf(path)); },
            py::arg("path"), "Reads a 320 x 240 PNG (ValueError otherwise).")
        .def_static(
            "from_rgb",
            [](const py::bytes& rgb) { return Screenshot::fromRgb(std::string_view(rgb)); },
            py::arg("rgb"), "From 320 x 240 row-major RGB bytes, in the screen's RGB565.")
        .def_property_readonly("width", [](const Screenshot&) { return Screenshot::width(); })
        .def_property_readonly("height", [](const Screenshot&) { return Screenshot::height(); })
        .def_property_readonly(
            "rgb", [](const Screenshot& s) { return py::bytes(s.rgb()); },
            "Row-major RGB bytes, three a pixel.")
        .def(
            "pixel",
            [](const Screenshot& s, int x, int y) {
                if (x < 0 || x >= Screenshot::width() || y < 0 || y >= Screenshot::height()) {
                    throw std::invalid_argument("(" + std::to_string(x) + ", " + std::to_string(y) +
                                                ") is off the screen");
                }
                return rgbTuple(s.rgbAt(x, y));
            },
            py::arg("x"), py::arg("y"), "(red, green, blue) of one pixel.")
        .def(
            "save", [](const Screenshot& s, const py::object& path) { s.save(pathOf(path)); },
            py::arg("path"), "Writes the screen as a PNG.")
        .def("__eq__", [](const Screenshot& a, const Screenshot& b) { return a == b; })
        .def("__repr__", [](const Screenshot&) { return "<Screenshot 320 x 240>"; });

    py::class_<PixelDifference>(m, "PixelDifference")
        .def_readonly("x", &PixelDifference::x)
        .def_readonly("y", &PixelDifference::y)
        .def_property_readonly("expected",
                               [](const PixelDifference& d) { return rgbTuple(d.expected); })
        .def_property_readonly("actual",
                               [](const PixelDifference& d) { return rgbTuple(d.actual); });

    py::class_<ScreenComparison>(m, "ScreenComparison")
        .def_readonly("differing", &ScreenComparison::differing)
        .def_readonly("first", &ScreenComparison::first)
        .def_readonly("diff", &ScreenComparison::diff);

    m.def(
        "to_rgb565",
        [](const py::object& colour) {
            std::uint32_t rgb = 0;
            if (py::isinstance<py::tuple>(colour) || py::isinstance<py::list>(colour)) {
                const auto parts = colour.cast<std::vector<py::object>>();
                if (parts.size() != 3) {
                    throw std::invalid_argument("a colour is (red, green, blue)");
                }
                for (const py::object& part : parts) {
                    const long long v = integerOf(part, "red, green and blue");
                    if (v < 0 || v > 255) {
                        throw std::invalid_argument("red, green and blue are 0 to 255, not " +
                                                    std::to_string(v));
                    }
                    rgb = rgb << 8 | static_cast<std::uint32_t>(v);
                }
            } else {
                const long long v = integerOf(colour, "a colour");
                if (v < 0 || v > 0xFFFFFF) {
                    throw std::invalid_argument("a colour as a number is 0x000000 to 0xFFFFFF");
                }
                rgb = static_cast<std::uint32_t>(v);
            }
            return FrameBuffer::translate(rgb);
        },
        py::arg("colour"),
        "The display's native RGB565 value of a colour, 0xRRGGBB or (red, green, blue), as the "
        "image's colour translation makes it.");
    m.def(
        "from_rgb565",
        [](const py::object& native) {
            const long long v = integerOf(native, "an RGB565 value");
            if (v < 0 || v > 0xFFFF) {
                throw std::invalid_argument("an RGB565 value is 0 to 0xFFFF");
            }
            return rgbTuple(FrameBuffer::toRgb(static_cast<std::uint16_t>(v)));
        },
        py::arg("native"),
        "(red, green, blue) of an RGB565 value, as a screenshot's pixel() shows it.");

    m.def(
        "compare_screens",
        [](const Screenshot& expected, const Screenshot& actual, const py::object& region,
           int tolerance) { return compareScreens(expected, actual, regionOf(region), tolerance); },
        py::arg("expected"), py::arg("actual"), py::arg("region") = py::none(),
        py::arg("tolerance") = 0,
        "Counts the pixels of the region (x, y, width, height) whose red, green or blue differ by "
        "more than the tolerance.");
}

py::dict profileOf(const Profile& p) {
    py::list functions;
    for (const auto& f : p.functions) {
        py::dict d;
        d["name"] = f.name;
        d["self"] = f.self;
        d["inclusive"] = f.inclusive;
        d["calls"] = f.calls;
        functions.append(d);
    }
    py::list ticks;
    for (const auto& t : p.ticksByInterrupted) {
        py::dict d;
        d["interrupted"] = t.interrupted;
        d["ticks"] = t.ticks;
        d["handler_instructions"] = t.handlerInstructions;
        ticks.append(d);
    }
    py::list services;
    for (const auto& s : p.services) {
        py::dict d;
        d["name"] = s.name;
        d["calls"] = s.calls;
        d["microseconds"] = s.cycles / VirtualClock::kCyclesPerMicrosecond;
        services.append(d);
    }
    std::ostringstream table;
    writeProfileTable(p, table);
    std::ostringstream folded;
    writeFoldedStacks(p, folded);
    py::dict out;
    out["instructions"] = p.instructions;
    out["functions"] = functions;
    out["tick_handler"] = p.tickHandler;
    out["ticks"] = p.ticks;
    out["tick_instructions"] = p.tickInstructions;
    out["ticks_by_interrupted"] = ticks;
    out["services"] = services;
    out["folded"] = folded.str();
    out["table"] = table.str();
    return out;
}

py::dict coverageOf(const std::pair<std::string, CoverageSummary>& coverage) {
    const auto& [tracefile, s] = coverage;
    py::dict out;
    out["tracefile"] = tracefile;
    out["lines"] = s.lines;
    out["lines_hit"] = s.linesHit;
    out["functions"] = s.functions;
    out["functions_hit"] = s.functionsHit;
    out["summary"] = s.text();
    return out;
}

std::vector<std::uint8_t> bytesOf(const py::object& data, const char* what) {
    if (!py::isinstance<py::bytes>(data) && !py::isinstance<py::bytearray>(data) &&
        !py::isinstance<py::memoryview>(data)) {
        throw py::type_error(std::string(what) + " is bytes, a bytearray or a memoryview");
    }
    const auto copy = py::module_::import("builtins").attr("bytes")(data).cast<py::bytes>();
    const std::string_view bytes = copy;
    return {bytes.begin(), bytes.end()};
}

py::bytes asBytes(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void flashOf(const py::object& flash, PanelOptions& options) {
    if (flash.is_none()) {
        return;
    }
    if (py::isinstance<py::str>(flash) || py::hasattr(flash, "__fspath__")) {
        options.flashFile = pathOf(flash);
        return;
    }
    options.flashPreload = bytesOf(flash, "flash");
}

py::list operationsOf(const UserFlash& flash) {
    py::list out;
    for (const FlashOperation& op : flash.operations()) {
        py::dict d;
        d["kind"] = op.kind == FlashOperation::Kind::Erase ? "erase" : "write";
        d["offset"] = op.offset;
        d["length"] = op.length;
        d["start_us"] = op.startMicroseconds;
        d["end_us"] = op.endMicroseconds;
        d["cut"] = op.cut;
        out.append(d);
    }
    return out;
}

void bindFlashFiles(py::module_& m) {
    m.attr("FLASH_BYTES") = FlashGeometry::kBytes;
    m.attr("FLASH_SECTOR_BYTES") = FlashGeometry::kSectorBytes;
    m.def(
        "read_flash_file",
        [](const py::object& path) { return asBytes(FlashFile::read(pathOf(path))); },
        py::arg("path"),
        "The user flash a flash file holds (as the next run would see it), leaving the file as "
        "it is; ValueError for a file that is none.");
    m.def(
        "make_flash_file",
        [](const py::object& path, const py::object& data) {
            std::vector<std::uint8_t> flash = bytesOf(data, "data");
            if (flash.size() > FlashGeometry::kBytes) {
                throw std::invalid_argument("the user flash holds " +
                                            std::to_string(FlashGeometry::kBytes) + " bytes, not " +
                                            std::to_string(flash.size()));
            }
            flash.resize(FlashGeometry::kBytes, FlashGeometry::kErased);
            const auto file = FlashFile::open(pathOf(path));
            file->commit(0, flash);
        },
        py::arg("path"), py::arg("data"),
        "Makes the flash file hold these bytes (the rest erased): a new file, or an existing "
        "flash file changed as one operation.");
}

void bindPanel(py::module_& m) {
    py::class_<PanelHandle>(m, "Panel", "One simulated panel running an image.")
        .def(py::init([](const py::object& elf, long long tickUs, std::optional<std::string> com1,
                         const py::object& channels, const py::object& module,
                         const py::object& ports, const py::object& record, bool trace,
                         bool profile, bool coverage, const py::object& flash,
                         std::uint32_t powerCutSeed, std::optional<double> powerCut) {
                 PanelOptions options;
                 options.elf = pathOf(elf);
                 Panel::checkTickMicroseconds(tickUs);
                 options.tickMicroseconds = static_cast<std::uint32_t>(tickUs);
                 options.com1 = std::move(com1);
                 options.channels = channelsOf(channels);
                 if (!module.is_none()) {
                     options.moduleFile = pathOf(module);
                 }
                 options.ports = portsOf(ports);
                 if (!record.is_none()) {
                     options.record = pathOf(record);
                 }
                 options.trace = trace;
                 options.profile = profile;
                 options.coverage = coverage;
                 flashOf(flash, options);
                 options.powerCutSeed = powerCutSeed;
                 if (powerCut) {
                     options.powerCut = microsecondsOf(*powerCut, "power_cut");
                 }
                 return std::make_unique<PanelHandle>(std::move(options));
             }),
             py::arg("elf"), py::kw_only(), py::arg("tick_us") = 10'000, py::arg("com1") = "sim",
             py::arg("channels") = py::none(), py::arg("module") = py::none(),
             py::arg("ports") = py::none(), py::arg("record") = py::none(),
             py::arg("trace") = false, py::arg("profile") = false, py::arg("coverage") = false,
             py::arg("flash") = py::none(), py::arg("power_cut_seed") = 1,
             py::arg("power_cut") = py::none())
        .def(
            "run_for",
            [](PanelHandle& h, double seconds) {
                const std::uint64_t span = microsecondsOf(seconds, "run_for");
                h.run(h.sim().now() + span, py::none());
            },
            py::arg("seconds"), "Runs the panel for that many virtual seconds.")
        .def(
            "run_until",
            [](PanelHandle& h, const py::object& predicate, double timeout) {
                if (!PyCallable_Check(predicate.ptr())) {
                    throw py::type_error("run_until needs a callable predicate");
                }
                const std::uint64_t span = microsecondsOf(timeout, "timeout");
                h.get();
                if (PanelHandle::holds(predicate)) {
                    return true;
                }
                return h.run(h.sim().now() + span, predicate);
            },
            py::arg("predicate"), py::arg("timeout"),
            "Runs until predicate() is true, asked after each scan and each paint; False when "
            "timeout virtual seconds pass first.")
        .def_property_readonly(
            "time", [](PanelHandle& h) { return static_cast<double>(h.sim().now()) / 1e6; })
        .def_property_readonly("ticks", [](PanelHandle& h) { return h.sim().counters().ticks; })
        .def_property_readonly("scans", [](PanelHandle& h) { return h.sim().counters().scans; })
        .def_property_readonly("instructions",
                               [](PanelHandle& h) { return h.sim().counters().instructions; })
        .def_property_readonly("beeps", [](PanelHandle& h) { return h.sim().counters().beeps; })
        .def_property_readonly("touch_beeps",
                               [](PanelHandle& h) { return h.sim().counters().touchBeeps; })
        .def_property_readonly("backlight",
                               [](PanelHandle& h) { return h.sim().resident().backlight(); })
        .def_property_readonly("led", [](PanelHandle& h) { return h.sim().resident().panelLed(); })
        .def_property_readonly(
            "idle", [](PanelHandle& h) { return h.sim().resident().lcdIdle(); },
            "True while the panel is idle (the LCD idle hook: backlight dimmed)")
        .def_property_readonly(
            "flash", [](PanelHandle& h) { return asBytes(h.sim().flash().bytes()); },
            "The user flash's 64 KiB as bytes.")
        .def(
            "flash_operations", [](PanelHandle& h) { return operationsOf(h.sim().flash()); },
            "The flash's erases and writes so far (the last 4096), oldest first: dicts of kind, "
            "offset, length, start_us, end_us and cut.")
        .def_property_readonly("powered", [](PanelHandle& h) { return !h.sim().poweredOff(); })
        .def(
            "power_cut",
            [](PanelHandle& h, std::optional<double> at) {
                std::optional<std::uint64_t> when;
                if (at) {
                    when = microsecondsOf(*at, "at");
                }
                h.powerCut(when);
            },
            py::arg("at") = py::none(),
            "Cuts the power now, or at virtual time `at` (running to it): a flash operation "
            "then in progress is left cut, and the panel runs no more.")
        .def_property_readonly("capture",
                               [](PanelHandle& h) -> std::optional<std::string> {
                                   const GuestAddress holder = h.sim().resident().captureHolder();
                                   if (holder == 0) {
                                       return std::nullopt;
                                   }
                                   return h.sim().symbols().describe(holder);
                               })
        .def_property_readonly("com1", [](PanelHandle& h) { return h.get().com1(); })
        .def("_ports",
             [](PanelHandle& h) {
                 py::list out;
                 for (const PortView& p : h.get().ports()) {
                     out.append(portDict(p));
                 }
                 return out;
             })
        .def(
            "_control",
            [](PanelHandle& h, const std::string& port, const std::string& name,
               const py::object& arguments) {
                return h.get().control(port, name, toJson(arguments));
            },
            py::arg("port"), py::arg("name"), py::arg("arguments"))
        .def(
            "_device_state",
            [](PanelHandle& h, const std::string& port) {
                return fromJson(h.get().deviceState(port));
            },
            py::arg("port"))
        .def_property_readonly("closed", &PanelHandle::closed)
        .def("variables",
             [](PanelHandle& h) {
                 py::dict out;
                 for (const auto& v : h.sim().variables()) {
                     out[py::str(v.name)] = v.value;
                 }
                 return out;
             })
        .def(
            "symbol", [](PanelHandle& h, const std::string& name) { return h.get().symbol(name); },
            py::arg("name"))
        .def("read", &readBytes, py::arg("target"), py::arg("size") = py::none())
        .def("read_u32", &readWord, py::arg("target"))
        .def(
            "read_i32",
            [](PanelHandle& h, const py::object& t) {
                return static_cast<std::int32_t>(readWord(h, t));
            },
            py::arg("target"))
        .def("write", &writeBytes, py::arg("target"), py::arg("data"))
        .def("write_u32", &writeWord, py::arg("target"), py::arg("value"))
        .def(
            "touch",
            [](PanelHandle& h, long long x, long long y, double ms) {
                if (!std::isfinite(ms) || ms < 0 || ms > kMaxSeconds * 1e3) {
                    throw std::invalid_argument("ms must be a number of milliseconds from 0");
                }
                h.get().touch(coordinate(x), coordinate(y),
                              static_cast<std::uint64_t>(std::llround(ms * 1e3)));
            },
            py::arg("x"), py::arg("y"), py::arg("ms") = 100)
        .def(
            "press",
            [](PanelHandle& h, long long x, long long y) {
                h.get().press(coordinate(x), coordinate(y));
            },
            py::arg("x"), py::arg("y"))
        .def(
            "move",
            [](PanelHandle& h, long long x, long long y) {
                h.get().move(coordinate(x), coordinate(y));
            },
            py::arg("x"), py::arg("y"))
        .def("release", [](PanelHandle& h) { h.get().release(); })
        .def(
            "set_channel",
            [](PanelHandle& h, long long k, double value) {
                if (k < 0) {
                    throw std::invalid_argument("channel " + std::to_string(k) + " is not in 0..7");
                }
                h.get().setChannel(static_cast<std::size_t>(k), value);
            },
            py::arg("k"), py::arg("value"))
        .def(
            "fault",
            [](PanelHandle& h, const std::string& kind, std::optional<double> seconds) {
                std::optional<std::uint64_t> span;
                if (seconds) {
                    span = microsecondsOf(*seconds, "seconds");
                }
                h.get().fault(kind, span);
            },
            py::arg("kind"), py::arg("seconds") = py::none())
        .def("clear_faults", [](PanelHandle& h) { h.get().clearFaults(); })
        .def(
            "snapshot",
            [](PanelHandle& h) {
                const auto bytes = h.get().snapshot();
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            "The whole panel as bytes, a state file's (write them to a file for --load-state).")
        .def(
            "restore",
            [](PanelHandle& h, const py::bytes& snapshot) {
                const std::string_view bytes = snapshot;
                try {
                    h.get().restore(
                        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
                } catch (const StateFileError& e) {
                    throw std::invalid_argument(e.what());
                }
                for (const std::string& note : h.sim().restoredWiringNotes()) {
                    if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) {
                        throw py::error_already_set();
                    }
                }
            },
            py::arg("snapshot"),
            "Goes back to a snapshot of this image; ValueError for bytes that are none.")
        .def("screenshot", [](PanelHandle& h) { return Screenshot(h.sim().screen()); })
        .def("widgets", [](PanelHandle& h) { return h.sim().widgets(); })
        .def(
            "_console_text",
            [](PanelHandle& h, std::uint64_t since) {
                const ConsoleLog& console = h.sim().console();
                const std::string_view text = console.textSince(since);
                return py::make_tuple(console.textBytes() - text.size(),
                                      py::bytes(text.data(), text.size()));
            },
            py::arg("since"))
        .def(
            "_traffic_text",
            [](PanelHandle& h, const std::string& port, bool sent, std::uint64_t since) {
                const KeptText& traffic = h.sim().traffic().text(
                    port, sent ? PortTraffic::Direction::Sent : PortTraffic::Direction::Received);
                const std::string_view text = traffic.since(since);
                return py::make_tuple(traffic.end() - text.size(),
                                      py::bytes(text.data(), text.size()));
            },
            py::arg("port"), py::arg("sent"), py::arg("since"))
        .def(
            "itm_records",
            [](PanelHandle& h) {
                py::list out;
                for (const ConsoleRecord& r : h.sim().console().records()) {
                    out.append(py::make_tuple(static_cast<double>(r.microseconds) / 1e6, r.port,
                                              r.size, r.value));
                }
                return out;
            },
            "The image's writes to the trace unit's ports 1 to 31 (the last 4096): (time, "
            "port, size in bytes, value) each, oldest first.")
        .def("serial_log",
             [](PanelHandle& h) {
                 const auto& records = h.sim().resident().serialRecords();
                 return std::vector<SerialRecord>(records.begin(), records.end());
             })
        .def("trace",
             [](PanelHandle& h) {
                 const Trace& trace = h.sim().board().tracer();
                 if (!trace.enabled()) {
                     throw std::logic_error("this panel keeps no trace; make it with trace=True");
                 }
                 py::list out;
                 for (const auto& record : trace.records()) {
                     out.append(fromJson(record));
                 }
                 return out;
             })
        .def(
            "profile", [](PanelHandle& h) { return profileOf(h.get().profile()); },
            "The guest profile since start-up as a dict (functions by self cost, ticks, "
            "services, folded stacks, the table); only with profile=True.")
        .def(
            "coverage", [](PanelHandle& h) { return coverageOf(h.get().coverage()); },
            "The lcov tracefile of the run so far and its summary, as a dict; only with "
            "coverage=True.")
        .def("close", &PanelHandle::close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](PanelHandle& h, const py::args&) {
                 h.close();
                 return false;
             })
        .def("__repr__", [](PanelHandle& h) {
            if (h.closed()) {
                return std::string("<Panel (closed)>");
            }
            return "<Panel at " + std::to_string(static_cast<double>(h.sim().now()) / 1e6) + " s>";
        });
}

} // namespace
} // namespace panelsim

PYBIND11_MODULE(_panelsim, m) {
    using namespace panelsim;
    m.doc() = "panelsim: the panel image on a simulated panel, for tests.";
    elfErrorType = newExceptionType(m, "ElfError",
                                    "The image cannot be run: missing, truncated, "
                                    "not 32-bit ARM, without a vector table.");
    guestFaultType =
        newExceptionType(m, "GuestFault", "The image faulted; .report holds the fault report.");
    py::register_exception_translator(&translate);
    bindRecords(m);
    bindFlashFiles(m);
    bindPanel(m);
#if defined(__SANITIZE_ADDRESS__)
    m.attr("sanitized") = true;
#else
    m.attr("sanitized") = false;
#endif
}
