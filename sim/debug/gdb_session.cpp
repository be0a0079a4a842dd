/*
 * Answers the debugger's packets while the panel is halted: a payload goes in, and an outcome
 * comes back with the reply text, a way to resume, or both. An outcome without a reply leaves the
 * client waiting, normally for the stop reply that follows once the panel halts again. An empty
 * reply is the protocol's way to say that a request is not supported, while an error code means it
 * was understood but refused. Registers, memory and monitor commands go through the target, and
 * the session keeps its own set of inserted points so that repeated insertions and shared
 * addresses come out right.
 */
#include "sim/debug/gdb_session.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/debug/gdb_packet.h"

namespace panelsim::gdb {
namespace {

constexpr const char* kError = "E01";
constexpr const char* kThread = "thread:1;";

// "ADDR,LEN" (hex); false when malformed.
bool parseRange(std::string_view text, std::uint32_t& address, std::uint32_t& length) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const auto a = parseHex32(text.substr(0, comma));
    const auto n = parseHex32(text.substr(comma + 1));
    if (!a || !n) {
        return false;
    }
    address = *a;
    length = *n;
    return true;
}

// The little-endian word at bytes[offset].
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // The caller must make sure that four bytes are there. Bytes 08 01 00 00 give 0x00000108.
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// A process or thread number as a client writes it: hex digits (leading zeros too), "-1" for
// all, "0" for any.
std::optional<std::int64_t> idNumber(std::string_view text) {
    if (text == "-1") {
        return -1;
    }
    // Leading zeros go first because parseHex32 takes at most 8 digits; the last digit stays, so
    // "0000" still reads as 0. The 64-bit result keeps "ffffffff" (4294967295) apart from -1.
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    const auto value = parseHex32(text);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

// One process with one thread, both numbered 1.
bool namesOurs(std::int64_t number) {
    return number == 1 || number == 0 || number == -1;
}

enum class ThreadId { Ours, Other, Malformed };

// "TID" or "pPID.TID" (the multiprocess form; "pPID" alone names every thread of it).
ThreadId threadId(std::string_view id) {
    // A bare thread number belongs to our process, hence the 1. "p1.1" gives process 1 and thread
    // 1, "p1" gives process 1 and all threads, and "5" is well formed but names another thread.
    std::optional<std::int64_t> process = 1;
    if (id.starts_with('p')) {
        id.remove_prefix(1);
        const auto dot = id.find('.');
        process = idNumber(id.substr(0, dot));
        id = dot == std::string_view::npos ? std::string_view("-1") : id.substr(dot + 1);
    }
    const auto thread = idNumber(id);
    if (!process || !thread) {
        return ThreadId::Malformed;
    }
    return namesOurs(*process) && namesOurs(*thread) ? ThreadId::Ours : ThreadId::Other;
}

bool isOurThread(std::string_view id) {
    return threadId(id) == ThreadId::Ours;
}

} // namespace

std::string stopWithSignal(int signal) {
    return stopWithReason(signal, {});
}

// Signal 5 with reason "watch" and value "20000000" gives "T05watch:20000000;thread:1;". Without a
// reason it is just "T05thread:1;".
std::string stopWithReason(int signal, std::string_view reason, std::string_view value) {
    std::string reply = "T" + hexByte(static_cast<std::uint8_t>(signal));
    if (!reason.empty()) {
        reply += std::string(reason) + ":" + std::string(value) + ";";
    }
    return reply + kThread;
}

// Hardware wins when both kinds are set at the address. Software is also the answer when no
// breakpoint is there, so this does not tell whether one exists.
PointKind Session::breakpointAt(std::uint32_t address) const {
    for (const Point& p : points_) {
        if (p.address == address && p.kind == PointKind::Hardware) {
            return PointKind::Hardware;
        }
    }
    return PointKind::Software;
}

// The payload must already be free of framing and escapes. Nothing resumes in here: the caller
// acts on the outcome's resume value.
Outcome Session::handle(std::string_view packet) {
    if (packet.empty()) {
        return {""};
    }
    const char command = packet.front();
    const std::string_view rest = packet.substr(1);
    switch (command) {
    case '?':
        return {stopReply_};
    case 'g':
    case 'G':
    case 'p':
    case 'P':
        return {registers(packet)};
    case 'm':
    case 'M':
    case 'X':
        return {memory(packet)};
    case 'Z':
    case 'z':
        return {point(rest, command == 'Z')};
    case 'c':
    case 'C':
    case 's':
    case 'S':
        return resume(packet);
    case 'b':
        // Backwards: "bs" one step, "bc" to the last place something would have halted.
        if (packet == "bs") {
            return {std::nullopt, Resume::ReverseStep};
        }
        if (packet == "bc") {
            return {std::nullopt, Resume::ReverseContinue};
        }
        return {""};
    case 'D':
        // Detach and vKill are acknowledged as well as acted on, whereas a plain "k" has no reply
        // in the protocol.
        return {"OK", Resume::Detach};
    case 'k':
        return {std::nullopt, Resume::Kill};
    case 'H':
        // "Hg" (registers and memory) or "Hc" (resume), then the thread.
        return {rest.size() >= 2 && (rest[0] == 'g' || rest[0] == 'c') &&
                        isOurThread(rest.substr(1))
                    ? "OK"
                    : kError};
    case 'T':
        return {isOurThread(rest) ? "OK" : kError};
    case 'q':
    case 'Q':
        return query(packet);
    case 'v':
        if (packet == "vCont?") {
            return {"vCont;c;C;s;S;t"};
        }
        if (packet.starts_with("vCont;")) {
            return vCont(packet.substr(6));
        }
        if (packet.starts_with("vKill")) {
            return {"OK", Resume::Kill};
        }
        return {""};
    default:
        return {""};
    }
}

std::string Session::registers(std::string_view packet) {
    const int count = target_->registerCount();
    switch (packet.front()) {
    case 'g': {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += hexWord(target_->readRegister(i));
        }
        return out;
    }
    case 'G': {
        const auto bytes = hexDecode(packet.substr(1));
        // Checked in full before the first write, so a bad packet changes no register. Fewer
        // registers than the panel has are accepted: 8 bytes set registers 0 and 1 and leave the
        // rest alone.
        if (!bytes || bytes->size() % 4 != 0 || bytes->size() > 4u * static_cast<unsigned>(count)) {
            return kError;
        }
        for (std::size_t i = 0; i < bytes->size() / 4; ++i) {
            target_->writeRegister(static_cast<int>(i), wordAt(*bytes, 4 * i));
        }
        return "OK";
    }
    case 'p': {
        const auto n = parseHex32(packet.substr(1));
        if (!n || *n >= static_cast<std::uint32_t>(count)) {
            return kError;
        }
        return hexWord(target_->readRegister(static_cast<int>(*n)));
    }
    default: { // 'P'
        const auto eq = packet.find('=');
        if (eq == std::string_view::npos) {
            return kError;
        }
        // In "Pf=08010000" the number is the "f" between the command letter and '=', so register
        // 15 gets 0x108. The value must be exactly one word.
        const auto n = parseHex32(packet.substr(1, eq - 1));
        const auto bytes = hexDecode(packet.substr(eq + 1));
        if (!n || *n >= static_cast<std::uint32_t>(count) || !bytes || bytes->size() != 4) {
            return kError;
        }
        target_->writeRegister(static_cast<int>(*n), wordAt(*bytes, 0));
        return "OK";
    }
    }
}

// "m" carries only ADDR,LEN; "M" and "X" add a colon and the data, as hex digits or as raw bytes.
// The range is validated before the target is touched.
std::string Session::memory(std::string_view packet) {
    const char command = packet.front();
    const auto colon = packet.find(':');
    const std::string_view range =
        command == 'm' ? packet.substr(1)
                       : packet.substr(1, colon == std::string_view::npos ? 0 : colon - 1);
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (!parseRange(range, address, length) ||
        (command != 'm' && colon == std::string_view::npos)) {
        return kError;
    }
    // Summed in 64 bits, since a 32-bit sum would wrap and pass. A range may end exactly at the
    // top: 0xfffffffc with length 4 is accepted, with length 5 refused.
    if (std::uint64_t{address} + length > (std::uint64_t{1} << 32)) {
        return kError;
    }
    if (command == 'm') {
        // A reply may hold fewer bytes than asked for; it must fit a packet.
        length = std::min<std::uint32_t>(length, kMaxPayload / 2);
        std::vector<std::uint8_t> bytes(length);
        if (!target_->readMemory(address, bytes)) {
            return kError;
        }
        return hexEncode(bytes);
    }
    const std::string_view data = packet.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (command == 'M') {
        auto decoded = hexDecode(data);
        if (!decoded) {
            return kError;
        }
        bytes = std::move(*decoded);
    } else {
        bytes.assign(data.begin(), data.end());
    }
    // The data must match the announced length, or a truncated packet would write part of what was
    // meant.
    if (bytes.size() != length) {
        return kError;
    }
    // A write of no bytes succeeds without asking the target; clients send an empty "X" to find
    // out whether binary writes are supported.
    return length == 0 || target_->writeMemory(address, bytes) ? "OK" : kError;
}

std::string Session::point(std::string_view rest, bool insert) {
    // "TYPE,ADDR,KIND" (conditions and commands after ';' are not taken)
    if (rest.size() < 2 || rest[1] != ',' || rest[0] < '0' || rest[0] > '4') {
        return "";
    }
    // The digit becomes the enumerator's value, so PointKind has to keep the protocol's numbering
    // from 0 to 4.
    const auto kind = static_cast<PointKind>(rest[0] - '0');
    std::string_view args = rest.substr(2);
    if (const auto semicolon = args.find(';'); semicolon != std::string_view::npos) {
        args = args.substr(0, semicolon);
    }
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (!parseRange(args, address, length)) {
        return kError;
    }
    const Point p{kind, address, length};
    if (insert) {
        // Inserting a point that is in already changes nothing: one removal takes it away.
        if (points_.contains(p)) {
            return "OK";
        }
        // Recorded only after the target has accepted it, so a refused point leaves no entry
        // behind.
        if (!target_->insertPoint(kind, address, length)) {
            return kError;
        }
        points_.insert(p);
    } else {
        // Erased before the search below, which would otherwise find this very point and keep its
        // mark. Removing a point that is not in the set is answered OK too.
        points_.erase(p);
        // A software and a hardware breakpoint at one address are one mark in the target:
        // it stays while the other kind still wants it.
        const bool otherKindLeft =
            isBreakpoint(kind) && std::any_of(points_.begin(), points_.end(), [&](const Point& q) {
                return q.address == address && isBreakpoint(q.kind);
            });
        if (!otherKindLeft) {
            target_->removePoint(kind, address, length);
        }
    }
    return "OK";
}

// Without an address the panel goes on from its current pc. "C05;8000" drops the signal and
// resumes at 0x8000, while a malformed address gets an error and leaves the panel halted.
Outcome Session::resume(std::string_view packet) {
    const bool step = packet.front() == 's' || packet.front() == 'S';
    std::string_view address = packet.substr(1);
    if (packet.front() == 'C' || packet.front() == 'S') {
        // "Csig[;addr]": the signal is not delivered to the panel.
        const auto semicolon = address.find(';');
        address = semicolon == std::string_view::npos ? std::string_view{}
                                                      : address.substr(semicolon + 1);
    }
    if (!address.empty()) {
        const auto pc = parseHex32(address);
        if (!pc) {
            return {kError};
        }
        // Register 15 is the program counter.
        target_->writeRegister(15, *pc);
    }
    return {std::nullopt, step ? Resume::Step : Resume::Continue};
}

Outcome Session::vCont(std::string_view actions) {
    // The first action that applies to our thread (or to all) decides.
    while (!actions.empty()) {
        const auto semicolon = actions.find(';');
        std::string_view action = actions.substr(0, semicolon);
        actions = semicolon == std::string_view::npos ? std::string_view{}
                                                      : actions.substr(semicolon + 1);
        // An action without a thread applies to all threads. For "s:2;c" the step names another
        // thread and is passed over, so the panel continues; for "s:1;c" it steps and the rest is
        // not looked at.
        if (const auto colon = action.find(':'); colon != std::string_view::npos) {
            const ThreadId which = threadId(action.substr(colon + 1));
            action = action.substr(0, colon);
            if (which == ThreadId::Malformed) {
                return {kError};
            }
            if (which == ThreadId::Other) {
                continue;
            }
        }
        if (action.empty()) {
            return {kError};
        }
        switch (action.front()) {
        case 'c':
        case 'C':
            return {std::nullopt, Resume::Continue};
        case 's':
        case 'S':
            return {std::nullopt, Resume::Step};
        case 't':
            // Halted already: the stop is reported at once.
            return {stopWithSignal(0)};
        default:
            return {kError};
        }
    }
    // Nothing in the list applied to our thread, or the list was empty.
    return {kError};
}

// Serves a document in pieces: "m" before a piece means that more follows, "l" marks the last. For
// 20000 bytes, "0,4000" returns "m" with 16376 bytes, and "3ff8,4000" then returns "l" with the
// remaining 3624.
std::string Session::transfer(std::string_view request, const std::string& document) {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (!parseRange(request, offset, length)) {
        return kError;
    }
    // Also keeps substr from throwing on an offset beyond the end.
    if (offset >= document.size()) {
        return "l";
    }
    length = std::min<std::uint32_t>(length, kMaxPayload - 8);
    const std::string part = document.substr(offset, length);
    return (offset + part.size() >= document.size() ? "l" : "m") + part;
}

Outcome Session::query(std::string_view packet) {
    if (packet.starts_with("qSupported")) {
        // Set afresh by each qSupported, so a client that does not list the feature clears what an
        // earlier one had set.
        breakKinds_ = packet.find("swbreak+") != std::string_view::npos;
        // PacketSize is in hex and spells out kMaxPayload by hand: the two have to change
        // together.
        return {"PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;vContSupported+;"
                "swbreak+;hwbreak+;ReverseStep+;ReverseContinue+"};
    }
    if (packet == "qAttached" || packet.starts_with("qAttached:")) {
        // "1" says that the process was there before the client, so a client that quits detaches
        // by default instead of killing the run.
        return {"1"};
    }
    if (packet == "qC") {
        return {"QC1"};
    }
    // The thread list comes in parts: the first request gets our one thread, the follow-up gets
    // "l" for the end.
    if (packet == "qfThreadInfo") {
        return {"m1"};
    }
    if (packet == "qsThreadInfo") {
        return {"l"};
    }
    if (packet.starts_with("qThreadExtraInfo,")) {
        return {isOurThread(packet.substr(17)) ? hexEncode(std::string_view("panel")) : kError};
    }
    if (packet.starts_with("qSymbol")) {
        return {"OK"};
    }
    if (packet.starts_with("qXfer:features:read:")) {
        const std::string_view rest = packet.substr(20);
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos || rest.substr(0, colon) != "target.xml") {
            return {"E00"};
        }
        return {transfer(rest.substr(colon + 1), target_->targetDescription())};
    }
    // The double colon is an empty annex: there is just one memory map, so no name to check as for
    // the target description.
    if (packet.starts_with("qXfer:memory-map:read::")) {
        return {transfer(packet.substr(23), target_->memoryMap())};
    }
    if (packet.starts_with("qRcmd,")) {
        const auto bytes = hexDecode(packet.substr(6));
        if (!bytes) {
            return {kError};
        }
        const std::string command(bytes->begin(), bytes->end());
        const std::string output = target_->monitor(command);
        // Output travels as hex so that its text cannot be taken for a status such as "OK" or
        // "E01". A command that prints nothing is answered with a plain OK.
        return {output.empty() ? "OK" : hexEncode(output)};
    }
    return {""};
}

} // namespace panelsim::gdb
