#include "sim/simulation/image_state.h"

#include "sim/resident/guest_records.h"

#include <set>
#include <sstream>

namespace panelsim {

const std::vector<std::string>& processVariableNames() {
    static const std::vector<std::string> names = {
        "Dev_Q_5120_1_AI0",           "Dev_Q_5120_1_AI1",      "Dev_Q_5120_1_AI2",
        "Dev_Q_5120_1_AI3",           "Dev_Q_5120_1_AI4",      "Dev_Q_5120_1_AI5",
        "Dev_Q_5120_1_AI6",           "Dev_Q_5120_1_AI7",      "Dev_Q_5120_1_ENABLE_AI",
        "Dev_Q_5120_1_R_ACTION",      "Dev_Q_5120_1_W_ACTION", "Dev_Q_5120_1_ERROR",
        "Dev_Q_5120_1_ENABLE_DEVICE", "__UNDEFINED__"};
    return names;
}

std::vector<ProcessVariable> readProcessVariables(Guest& guest, const SymbolTable& symbols) {
    std::vector<ProcessVariable> out;
    for (const auto& name : processVariableNames()) {
        const auto symbol = symbols.find(name);
        if (!symbol) {
            continue;
        }
        using L = guest_layout::ProcessVariable;
        std::array<std::uint8_t, L::kBytes> raw{};
        guest.read(symbol->address, raw);
        auto word = [&](unsigned offset) {
            return std::uint32_t{raw[offset]} | std::uint32_t{raw[offset + 1]} << 8 |
                   std::uint32_t{raw[offset + 2]} << 16 | std::uint32_t{raw[offset + 3]} << 24;
        };
        ProcessVariable v;
        v.name = name;
        v.value = static_cast<std::int32_t>(word(L::kValue));
        v.lastValue = static_cast<std::int32_t>(word(L::kLastValue));
        v.dirty = raw[L::kDirty];
        v.pulse = raw[L::kPulse];
        v.flags = raw[L::kFlags];
        v.displayProc = word(L::kDisplayProc);
        out.push_back(v);
    }
    return out;
}

std::string formatVariables(const std::vector<ProcessVariable>& variables) {
    std::string line;
    constexpr std::string_view prefix = "Dev_Q_5120_1_";
    for (const auto& v : variables) {
        std::string shortName = v.name;
        if (shortName.starts_with(prefix)) {
            shortName.erase(0, prefix.size());
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += shortName + '=' + std::to_string(v.value);
    }
    return line;
}

namespace {

// The symbol that starts at or covers the address, else "".
std::string symbolAt(const SymbolTable& symbols, GuestAddress address) {
    const GuestAddress plain = address & ~GuestAddress{1};
    const Symbol* s = symbols.nearest(plain);
    if (s == nullptr) {
        return {};
    }
    if (s->address == plain || plain - s->address < s->size) {
        return s->name;
    }
    return {};
}

WidgetInfo readWidget(Guest& guest, const SymbolTable& symbols, GuestAddress address,
                      GuestAddress canvasProc) {
    WidgetInfo w;
    w.address = address;
    w.name = symbolAt(symbols, address);
    if (w.name.empty()) {
        w.name = hex32(address);
    }
    using Header = guest_layout::Widget;
    using Canvas = guest_layout::Canvas;
    const std::uint32_t size = guest.read32(address + Header::kSize);
    const GuestRect position = readRect(guest, address + Header::kPosition);
    w.position = {position.xMin, position.yMin, position.xMax, position.yMax};
    const std::uint32_t proc = guest.read32(address + Header::kMsgProc);
    w.msgProc = symbolAt(symbols, proc);
    if (w.msgProc.empty()) {
        w.msgProc = hex32(proc);
    }
    const bool knownCanvas = canvasProc != 0 && (proc & ~1u) == (canvasProc & ~1u);
    if (size >= Canvas::kBytes && (knownCanvas || canvasProc == 0)) {
        w.canvas = true;
        w.style = guest.read32(address + Canvas::kStyle);
        w.fillColor = guest.read32(address + Canvas::kFillColor);
        w.outlineColor = guest.read32(address + Canvas::kOutlineColor);
        w.textColor = guest.read32(address + Canvas::kTextColor);
        const std::uint32_t text = guest.read32(address + Canvas::kText);
        if ((w.style & Canvas::kStyleText) != 0 && text != 0) {
            w.text = guest.readString(text, 64);
        }
    }
    return w;
}

} // namespace

std::vector<WidgetInfo> readWidgetTree(Guest& guest, const SymbolTable& symbols, GuestAddress root,
                                       bool* truncated) {
    std::vector<WidgetInfo> out;
    if (truncated != nullptr) {
        *truncated = false;
    }
    const auto canvasSymbol = symbols.find("CanvasMsgProc");
    const GuestAddress canvasProc = canvasSymbol ? canvasSymbol->entry() : 0;
    std::set<GuestAddress> seen;
    try {
        GuestAddress current = root;
        int depth = 0;
        while (true) {
            if (!seen.insert(current).second || out.size() >= kMaxWidgets) {
                throw GuestFault("widget links form a cycle");
            }
            WidgetInfo info = readWidget(guest, symbols, current, canvasProc);
            info.depth = depth;
            out.push_back(std::move(info));
            // Next in pre-order: first child, else the next sibling of the nearest ancestor.
            const GuestAddress child = guest.read32(current + guest_layout::Widget::kChild);
            if (child != 0) {
                current = child;
                ++depth;
                continue;
            }
            GuestAddress next = 0;
            while (current != root) {
                next = guest.read32(current + guest_layout::Widget::kNext);
                if (next != 0) {
                    break;
                }
                current = guest.read32(current + guest_layout::Widget::kParent);
                --depth;
                if (current == 0 || depth < 0) {
                    throw GuestFault("widget parent link broken");
                }
            }
            if (current == root) {
                break;
            }
            current = next;
        }
    } catch (const GuestFault&) {
        if (truncated != nullptr) {
            *truncated = true;
        }
    }
    return out;
}

std::string formatWidgetTree(const std::vector<WidgetInfo>& widgets) {
    std::ostringstream out;
    for (const auto& w : widgets) {
        out << std::string(static_cast<std::size_t>(w.depth) * 2, ' ') << w.name << " ("
            << w.position.xMin << ',' << w.position.yMin << ")-(" << w.position.xMax << ','
            << w.position.yMax << ") " << w.msgProc;
        if (w.canvas) {
            out << " style " << hex32(w.style);
            if (w.text) {
                out << " text \"" << *w.text << '"';
            }
        }
        out << '\n';
    }
    return out.str();
}

} // namespace panelsim
