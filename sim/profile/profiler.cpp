#include "sim/profile/profiler.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "sim/board/memory_map.h"
#include "sim/profile/block_exit.h"

namespace panelsim {

namespace {

constexpr std::uint32_t kRootNode = 0;
// The first functions: what a tick interrupts outside guest calls, and the frame a tick's
// handler runs on.
constexpr std::uint32_t kIdle = 0;
constexpr std::uint32_t kTickFrame = 1;

// C++ names read better demangled; anything else stays as it is.
std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

// The function whose code holds the address; local labels inside it (a loop's, say) are
// stepped over.
const Symbol* functionCovering(const SymbolTable& symbols, GuestAddress address) {
    constexpr int kLabelsSkipped = 64;
    GuestAddress at = address;
    for (int i = 0; i < kLabelsSkipped; ++i) {
        const Symbol* s = symbols.nearest(at);
        if (s == nullptr || s->address > at) {
            return nullptr;
        }
        if (s->function) {
            return s->size == 0 || address < s->address + s->size ? s : nullptr;
        }
        if (s->address == 0) {
            return nullptr;
        }
        at = s->address - 1;
    }
    return nullptr;
}

} // namespace

const FunctionFigures* Profile::function(std::string_view name) const {
    for (const auto& f : functions) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

Profiler::Profiler(const SymbolTable& symbols, Guest& guest)
    : symbols_(symbols), guest_(guest), startCycles_(guest.clock().cycles()) {
    nodes_.push_back({}); // the root, above every guest call's first frame
    for (const char* name : {"(idle)", "(tick)"}) {
        names_.emplace_back(name);
        entries_.push_back(0);
        calls_.push_back(0);
    }
}

Profiler::FunctionId Profiler::functionAt(GuestAddress address) {
    // Guest calls and services come back to the same few addresses: each is worked out once.
    if (const auto known = functionsAt_.find(address); known != functionsAt_.end()) {
        return known->second;
    }
    const FunctionId function = lookUpFunction(address);
    functionsAt_.emplace(address, function);
    return function;
}

Profiler::FunctionId Profiler::lookUpFunction(GuestAddress address) {
    std::string key;
    GuestAddress entry = address;
    if (address >= memory_map::kServedBase && address < memory_map::kServedEnd) {
        key = "served " + hex32(address); // named when its service first runs
    } else if (const Symbol* s = functionCovering(symbols_, address)) {
        key = s->name;
        entry = s->address;
    } else {
        key = "(unknown code)";
        entry = 0;
    }
    auto [it, added] = byName_.try_emplace(key, static_cast<FunctionId>(names_.size()));
    if (added) {
        names_.push_back(key.starts_with("served ") ? key : demangled(key));
        entries_.push_back(entry);
        calls_.push_back(0);
    }
    return it->second;
}

const Profiler::BlockInfo& Profiler::blockInfo(GuestAddress address, std::uint32_t size) {
    Recent& recent = recent_[(address >> 1) % recent_.size()];
    auto it = blocks_.find(address);
    if (it != blocks_.end() && it->second.size == size) {
        recent = {address, it->second};
        return it->second;
    }
    std::vector<std::uint8_t> code(size);
    BlockInfo info;
    info.size = size;
    info.function = functionAt(address);
    try {
        guest_.read(address, code);
        info.endsWithCall = classifyBlockExit(address, code).kind == BlockExit::Kind::Call;
    } catch (const GuestFault&) {
        // The engine ran it, so it is readable; a block that is not still gets its count.
    }
    BlockInfo& stored = blocks_.insert_or_assign(address, info).first->second;
    recent = {address, stored};
    return stored;
}

std::uint32_t Profiler::child(std::uint32_t parent, FunctionId function) {
    KnownChild& known = knownChildren_[(parent * 31 + function) % knownChildren_.size()];
    if (known.child != 0 && known.parent == parent && known.function == function) {
        return known.child;
    }
    std::uint32_t found = 0;
    for (std::uint32_t c : nodes_[parent].children) {
        if (nodes_[c].function == function) {
            found = c;
            break;
        }
    }
    if (found == 0) {
        found = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({parent, function, 0, {}});
        nodes_[parent].children.push_back(found);
    }
    known = {parent, function, found};
    return found;
}

void Profiler::enter(FunctionId function, GuestAddress returnAddress) {
    const std::uint32_t parent = frames_.empty() ? kRootNode : frames_.back().node;
    frames_.push_back({child(parent, function), returnAddress});
    ++calls_[function];
}

void Profiler::replaceTop(FunctionId function, bool counted) {
    Frame& top = frames_.back();
    top.node = child(nodes_[top.node].parent, function);
    if (counted) {
        ++calls_[function];
    }
}

// Most blocks go on in the function of the innermost frame: they only add to its node.
void Profiler::block(GuestAddress address, std::uint32_t size, std::uint32_t instructions) {
    instructions_ += instructions;
    const Recent& recent = recent_[(address >> 1) % recent_.size()];
    if (recent.address == address && recent.info.size == size && inFrame_ && !previousCalls_ &&
        recent.info.function == topFunction_ && address != topReturn_) [[likely]] {
        nodes_[topNode_].self += instructions;
        previousCalls_ = recent.info.endsWithCall;
        previousEnd_ = address + size;
        return;
    }
    fullBlock(address, size, instructions);
}

void Profiler::fullBlock(GuestAddress address, std::uint32_t size, std::uint32_t instructions) {
    const Recent& recent = recent_[(address >> 1) % recent_.size()];
    const BlockInfo info = recent.address == address && recent.info.size == size
                               ? recent.info
                               : blockInfo(address, size);
    if (contexts_.empty()) {
        contexts_.push_back({}); // a run the board did not announce: keep counting anyway
    }
    const Context& c = contexts_.back();
    if (frames_.size() <= c.base) {
        enter(info.function, 0);
    } else if (previousCalls_) {
        enter(info.function, previousEnd_);
    } else if (nodes_[frames_.back().node].function != info.function ||
               frames_.back().returnAddress == address) {
        // A return to a frame further down (the innermost one first), else a jump into
        // another function: a tail call when it lands on the function's start.
        bool returned = false;
        for (std::size_t i = frames_.size() - 1; i > c.base; --i) {
            if (frames_[i].returnAddress == address) {
                frames_.resize(i);
                returned = true;
                break;
            }
        }
        if (nodes_[frames_.back().node].function != info.function) {
            replaceTop(info.function, !returned && address == entries_[info.function]);
        }
    }
    nodes_[frames_.back().node].self += instructions;
    previousCalls_ = info.endsWithCall;
    previousEnd_ = address + size;
    noteTop();
}

void Profiler::guestCallBegan(GuestAddress entry, bool tick) {
    const FunctionId function = functionAt(entry & ~1u);
    if (!contexts_.empty()) {
        contexts_.back().previousCalls = previousCalls_; // the outer call's, until it goes on
        contexts_.back().previousEnd = previousEnd_;
    }
    previousCalls_ = false;
    previousEnd_ = 0;
    Context c;
    c.base = frames_.size();
    c.tick = tick;
    c.startInstructions = instructions_;
    if (tick) {
        ++ticks_;
        if (function != tickHandlerFunction_ || tickHandlerNames_ != namesRevision_) {
            tickHandler_ = names_[function];
            tickHandlerFunction_ = function;
            tickHandlerNames_ = namesRevision_;
        }
        const FunctionId interrupted =
            frames_.empty() ? kIdle : nodes_[frames_.back().node].function;
        auto [slot, added] = tickSlots_.try_emplace(interrupted, ticksByInterrupted_.size());
        if (added) {
            ticksByInterrupted_.push_back({names_[interrupted], 0, 0});
        }
        ++ticksByInterrupted_[slot->second].ticks;
        c.tickSlot = slot->second;
    }
    contexts_.push_back(c);
    if (tick) {
        enter(kTickFrame, 0); // between the handler and what it interrupted
    }
    enter(function, 0);
    noteTop();
}

void Profiler::guestCallEnded() {
    if (contexts_.empty()) {
        return;
    }
    const Context c = contexts_.back();
    contexts_.pop_back();
    frames_.resize(std::min(frames_.size(), c.base));
    if (c.tick) {
        const std::uint64_t used = instructions_ - c.startInstructions;
        ticksByInterrupted_[c.tickSlot].handlerInstructions += used;
        tickInstructions_ += used;
    }
    previousCalls_ = contexts_.empty() ? false : contexts_.back().previousCalls;
    previousEnd_ = contexts_.empty() ? 0 : contexts_.back().previousEnd;
    noteTop();
}

void Profiler::serviceBegan(GuestAddress address, const std::string& name) {
    const FunctionId function = functionAt(address);
    if (!namedService_.contains(function)) {
        names_[function] = name + " (service)"; // apart from the image's own names
        ++namesRevision_;
        namedService_.insert(function);
    }
    auto [slot, added] = serviceSlots_.try_emplace(name, services_.size());
    if (added) {
        services_.push_back({name, 0, 0});
    }
    ++services_[slot->second].calls;
    openServices_.push_back({slot->second, guest_.clock().cycles()});
}

void Profiler::serviceEnded() {
    if (openServices_.empty()) {
        return;
    }
    const OpenService s = openServices_.back();
    openServices_.pop_back();
    services_[s.slot].cycles += guest_.clock().cycles() - s.startCycles;
}

Profile Profiler::profile() const {
    Profile p;
    p.instructions = instructions_;
    p.cycles = guest_.clock().cycles() - startCycles_;
    p.tickHandler = tickHandler_;
    p.ticks = ticks_;
    p.tickInstructions = tickInstructions_;

    std::vector<FunctionFigures> figures(names_.size());
    for (std::size_t f = 0; f < names_.size(); ++f) {
        figures[f].name = names_[f];
        figures[f].calls = calls_[f];
    }
    // Inclusive: each node's subtree, charged once to every function on its path however
    // often the function recurs there.
    std::vector<std::uint32_t> onPath(names_.size(), 0);
    std::vector<std::string> path;
    std::function<std::uint64_t(std::uint32_t)> visit = [&](std::uint32_t n) -> std::uint64_t {
        const Node& node = nodes_[n];
        if (n != kRootNode) {
            ++onPath[node.function];
            path.push_back(names_[node.function]);
            figures[node.function].self += node.self;
        }
        if (n != kRootNode && node.self > 0) {
            std::string frames;
            for (const auto& name : path) {
                frames += (frames.empty() ? "" : ";") + name;
            }
            p.stacks.push_back({std::move(frames), node.self});
        }
        std::uint64_t total = node.self;
        for (std::uint32_t c : node.children) {
            total += visit(c);
        }
        if (n != kRootNode) {
            if (--onPath[node.function] == 0) {
                figures[node.function].inclusive += total;
            }
            path.pop_back();
        }
        return total;
    };
    visit(kRootNode);

    for (auto& f : figures) {
        if (f.self > 0 || f.calls > 0) {
            p.functions.push_back(std::move(f));
        }
    }
    std::stable_sort(p.functions.begin(), p.functions.end(),
                     [](const FunctionFigures& a, const FunctionFigures& b) {
                         return a.self != b.self ? a.self > b.self : a.name < b.name;
                     });
    p.ticksByInterrupted = ticksByInterrupted_;
    std::stable_sort(p.ticksByInterrupted.begin(), p.ticksByInterrupted.end(),
                     [](const TickFigures& a, const TickFigures& b) { return a.ticks > b.ticks; });
    p.services = services_;
    std::stable_sort(p.services.begin(), p.services.end(),
                     [](const ServiceFigures& a, const ServiceFigures& b) {
                         return a.cycles != b.cycles ? a.cycles > b.cycles : a.calls > b.calls;
                     });
    std::sort(p.stacks.begin(), p.stacks.end(),
              [](const FoldedStack& a, const FoldedStack& b) { return a.frames < b.frames; });
    return p;
}

} // namespace panelsim
