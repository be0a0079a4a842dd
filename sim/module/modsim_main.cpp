// modsim: a remote module of any built-in type (the analog-input module, the digital I/O
// module, the analog-output module) on a pseudo-terminal, a serial device or a TCP port, for a
// real panel, panelsim's pty/device/tcp backends, or a terminal program. Built twice: as
// modsim, and as aimodsim, its first name (the same program; the analog-input module is the
// default type of both).
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/base/value_text.h"
#include "sim/module/analog_output_device.h"
#include "sim/module/digital_io_device.h"
#include "sim/module/module_model.h"
#include "sim/module/module_server.h"
#include "sim/serial/fd_io.h"
#include "sim/serial/pseudo_terminal.h"
#include "sim/serial/serial_backends.h"
#include "sim/serial/termios_settings.h"

#ifndef PANEL_MODSIM_NAME
#define PANEL_MODSIM_NAME "modsim"
#endif

namespace {

// The program's name in every line it prints.
constexpr const char* kName = PANEL_MODSIM_NAME;

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop = true;
}

using panelsim::Deadline;
using panelsim::FileDescriptor;
using panelsim::IoStatus;

constexpr auto kSlice = std::chrono::milliseconds(100);

// A number exactly, for a setting's text.
std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

bool timeUp(const std::optional<Deadline>& end) {
    return g_stop || (end && std::chrono::steady_clock::now() >= *end);
}

Deadline nextSlice(const std::optional<Deadline>& end) {
    const Deadline slice = std::chrono::steady_clock::now() + kSlice;
    return end ? std::min(slice, *end) : slice;
}

int serveDescriptor(panelsim::ModuleServer& server, int fd, const std::string& what,
                    const std::optional<Deadline>& end) {
    while (!timeUp(end)) {
        if (server.serveUntil(fd, nextSlice(end)) == IoStatus::Closed) {
            std::cout << kName << ": " << what << " closed by the other side" << std::endl;
            return 0;
        }
    }
    return 0;
}

int serveTcp(panelsim::ModuleServer& server, std::uint16_t port,
             const std::optional<Deadline>& end) {
    FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener.valid() ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::cerr << kName << ": cannot listen on 127.0.0.1:" << port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    panelsim::setNonBlocking(listener.get());
    std::cout << kName << ": tcp 127.0.0.1:" << ntohs(address.sin_port) << std::endl;
    // One panel at a time; when it goes, the next may connect.
    while (!timeUp(end)) {
        if (!panelsim::waitReadable(listener.get(), nextSlice(end))) {
            continue;
        }
        FileDescriptor client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            continue;
        }
        panelsim::setNonBlocking(client.get());
        server.reset();
        while (!timeUp(end) && server.serveUntil(client.get(), nextSlice(end)) == IoStatus::Ok) {
        }
    }
    return 0;
}

// "12.345678 s  01:RD  ->  01=+1,...  [late]": control bytes shown as escapes.
void logExchange(std::uint64_t now, std::string_view frame,
                 const panelsim::ModuleResponse& response) {
    const auto visible = [](std::string_view bytes) {
        std::string out;
        for (const char c : bytes) {
            if (c == '\r') {
                out += "\\r";
            } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                constexpr char kHex[] = "0123456789ABCDEF";
                out += "\\x";
                out.push_back(kHex[(c >> 4) & 0xF]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
        return out;
    };
    std::fprintf(stderr, "%llu.%06llu s  %s  ->  %s",
                 static_cast<unsigned long long>(now / 1000000),
                 static_cast<unsigned long long>(now % 1000000), visible(frame).c_str(),
                 response.bytes.empty() ? "(no answer)" : visible(response.bytes).c_str());
    if (response.fault) {
        std::fprintf(stderr, "  [%s]", std::string(panelsim::faultName(*response.fault)).c_str());
    }
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{std::string(kName) +
                 ": a remote module (8-channel analog input, digital I/O or 4-channel analog "
                 "output) on a pty, a serial device or a TCP port"};
    std::string type = "ai";
    std::vector<std::string> inputs;
    std::string outputsMask;
    std::vector<std::string> analogOutputs;
    std::optional<double> low;
    std::optional<double> high;
    std::string address;
    bool checksum = false;
    std::vector<std::string> channels;
    std::vector<std::string> faults;
    std::string scenario;
    std::string device;
    bool pty = false;
    std::optional<unsigned> tcpPort;
    panelsim::SerialSettings settings;
    std::string parity = "N";
    std::string duration;
    double lateDelayMs = -1;
    bool verbose = false;

    app.add_option("--type", type, "the module: ai (default), dio or ao")
        ->check(CLI::IsMember({"ai", "dio", "ao"}));
    app.add_option("--address", address, "module address, 0 to 255 or 0x00 to 0xFF (default 1)");
    app.add_flag("--checksum", checksum, "require and send checksums");
    app.add_option("--ai", channels,
                   "ai: channel value K=VALUE (K 0..7; a number, nan, inf, -inf)");
    app.add_option("--input", inputs, "dio: input K=on|off (K 0..7)");
    app.add_option("--outputs", outputsMask, "dio: the outputs at start, 0 to 255 or 0x00 to 0xFF");
    app.add_option("--output", analogOutputs, "ao: output K=VALUE at start (K 0..3)");
    app.add_option("--low", low, "ao: the lowest value an output takes (default 0)");
    app.add_option("--high", high, "ao: the highest value an output takes (default 10)");
    app.add_option("--fault", faults,
                   "fault KIND[@T1[-T2]]: " + panelsim::faultNameList() +
                       "; times since start in seconds, or with ms or us (silence@250ms-1)");
    app.add_option("--module", scenario, "scenario file (JSON)");
    auto* ptyFlag = app.add_flag("--pty", pty, "serve on a new pseudo-terminal (prints its path)");
    auto* deviceOption =
        app.add_option("--device", device, "serve on this serial device (or pty slave)");
    auto* tcpOption = app.add_option("--tcp-listen", tcpPort, "serve on 127.0.0.1:PORT (0: any)")
                          ->check(CLI::Range(0U, 65535U));
    ptyFlag->excludes(deviceOption)->excludes(tcpOption);
    deviceOption->excludes(tcpOption);
    app.add_option("--baud", settings.baud, "serial device baud (default 115200)");
    app.add_option("--parity", parity, "serial device parity N, E or O (default N)")
        ->check(CLI::IsMember({"N", "E", "O"}));
    app.add_option("--data-bits", settings.dataBits, "serial device data bits (default 8)");
    app.add_option("--stop-bits", settings.stopBits, "serial device stop bits (default 1)");
    app.add_option("--late-ms", lateDelayMs, "delay of a late reply in ms (default 1000)")
        ->check(CLI::Range(0.0, 3'600'000.0));
    app.add_option("--duration", duration,
                   "stop after this time: seconds, or with ms or us (default: run until "
                   "interrupted)");
    app.set_version_flag("--version", std::string(kName) + " 1.0");
    app.add_flag("--verbose", verbose, "log every request and answer on standard error");
    // Bad arguments, like panelsim's: one line and exit status 2.
    const auto usage = [](const std::string& message) {
        std::cerr << kName << ": " << message << "\n";
        return 2;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << kName << " 1.0\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    settings.parity = parity[0];

    if (!pty && device.empty() && !tcpPort) {
        return usage("give --pty, --device PATH or --tcp-listen PORT");
    }
    // The range check lets NaN through; it would mean "never late".
    if (std::isnan(lateDelayMs)) {
        return usage("--late-ms must be a number");
    }
    std::optional<std::uint64_t> durationMicroseconds;
    if (!duration.empty()) {
        durationMicroseconds = panelsim::parseTimeText(duration, 1e9);
        if (!durationMicroseconds) {
            return usage("--duration '" + duration + "': not a time (" +
                         std::string(panelsim::kTimeTextForms) + ", at most 1e9 s)");
        }
    }

    // Options of another type than the one asked for are a mistake, not ignored.
    const auto foreign = [&](bool given, const char* option, const char* of) {
        return given && type != of
                   ? std::optional<std::string>(std::string(option) + " is for --type " + of)
                   : std::nullopt;
    };
    for (const auto& wrong :
         {foreign(!channels.empty(), "--ai", "ai"), foreign(!inputs.empty(), "--input", "dio"),
          foreign(!outputsMask.empty(), "--outputs", "dio"),
          foreign(!analogOutputs.empty(), "--output", "ao"),
          foreign(low.has_value(), "--low", "ao"), foreign(high.has_value(), "--high", "ao")}) {
        if (wrong) {
            return usage(*wrong);
        }
    }

    std::unique_ptr<panelsim::AnsweringModule> model;
    try {
        if (type == "ai") {
            panelsim::ModuleConfig config;
            if (!scenario.empty()) {
                config = panelsim::loadScenario(scenario);
            }
            if (!address.empty()) {
                config.address = panelsim::parseModuleAddress(address);
            }
            if (checksum) {
                config.checksum = true;
            }
            if (lateDelayMs >= 0) {
                config.lateDelayMicroseconds = static_cast<std::uint64_t>(lateDelayMs * 1000);
            }
            auto ai = std::make_unique<panelsim::ModuleModel>(std::move(config));
            for (const auto& text : channels) {
                ai->setChannelFromText(text);
            }
            for (const auto& text : faults) {
                ai->addFault(panelsim::parseFaultOption(text));
            }
            model = std::move(ai);
        } else {
            // The other types take their settings as a port's wiring does ("address=2"); what
            // the options have in common is checked first, for messages that name them.
            if (!address.empty()) {
                panelsim::parseModuleAddress(address);
            }
            for (const auto& f : faults) {
                panelsim::parseFaultOption(f);
            }
            std::vector<std::string> wiring;
            if (!scenario.empty()) {
                wiring.push_back("module=" + scenario);
            }
            if (!address.empty()) {
                wiring.push_back("address=" + address);
            }
            if (checksum) {
                wiring.emplace_back("checksum=on");
            }
            for (const auto& f : faults) {
                wiring.push_back("fault=" + f);
            }
            const auto late = [&](auto& config) {
                if (lateDelayMs >= 0) {
                    config.lateDelayMicroseconds = static_cast<std::uint64_t>(lateDelayMs * 1000);
                }
            };
            if (type == "dio") {
                if (!outputsMask.empty()) {
                    wiring.push_back("outputs=" + outputsMask);
                }
                wiring.insert(wiring.end(), inputs.begin(), inputs.end());
                auto config = panelsim::digitalIoSettings(wiring, "--input/--outputs");
                late(config);
                model = std::make_unique<panelsim::DigitalIoModel>(std::move(config));
            } else {
                if (low) {
                    wiring.push_back("low=" + numberText(*low));
                }
                if (high) {
                    wiring.push_back("high=" + numberText(*high));
                }
                wiring.insert(wiring.end(), analogOutputs.begin(), analogOutputs.end());
                auto config = panelsim::analogOutputSettings(wiring, "--output/--low/--high");
                late(config);
                model = std::make_unique<panelsim::AnalogOutputModel>(std::move(config));
            }
        }
    } catch (const panelsim::InputError& e) {
        return usage(e.what());
    }

    try {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGPIPE, SIG_IGN);
        std::optional<Deadline> end;
        if (durationMicroseconds.value_or(0) > 0) {
            end = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(static_cast<std::int64_t>(*durationMicroseconds));
        }
        panelsim::ModuleServer server(*model, std::chrono::steady_clock::now());
        if (verbose) {
            server.setObserver(logExchange);
        }
        if (tcpPort) {
            return serveTcp(server, static_cast<std::uint16_t>(*tcpPort), end);
        }
        if (pty) {
            const panelsim::PseudoTerminal terminal;
            std::cout << kName << ": pty " << terminal.slavePath() << std::endl;
            return serveDescriptor(server, terminal.master(), "pty", end);
        }
        FileDescriptor fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid()) {
            std::cerr << kName << ": " << device << ": cannot open (" << std::strerror(errno)
                      << ")\n";
            return 1;
        }
        panelsim::applyTermios(fd.get(), settings, device.c_str());
        std::cout << kName << ": device " << device << std::endl;
        return serveDescriptor(server, fd.get(), device, end);
    } catch (const std::exception& e) {
        std::cerr << kName << ": " << e.what() << "\n";
        return 1;
    }
}
