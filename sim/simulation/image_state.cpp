#include "sim/simulation/image_state.h"

#include "sim/base/byte_order.h"
#include "sim/resident/guest_records.h"
#include "sim/resident/guest_tree.h"
#include "sim/simulation/widget_kinds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <set>
#include <sstream>

namespace panelsim {

namespace {

constexpr std::string_view kPlaceholder = "__UNDEFINED__";

// Fills v from the PVar at the address (its name aside).
void readVariable(Guest& guest, GuestAddress at, ProcessVariable& v) {
    using L = guest_layout::ProcessVariable;
    std::array<std::uint8_t, L::kBytes> raw{};
    guest.read(at, raw);
    auto word = [&](unsigned offset) { return littleEndian32(&raw[offset]); };
    v.value = static_cast<std::int32_t>(word(L::kValue));
    v.lastValue = static_cast<std::int32_t>(word(L::kLastValue));
    v.dirty = raw[L::kDirty];
    v.pulse = raw[L::kPulse];
    v.flags = raw[L::kFlags];
    v.displayProc = word(L::kDisplayProc);
}

// The name of the data symbol that starts at the address, else the address.
std::string variableName(const SymbolTable& symbols, GuestAddress at) {
    const Symbol* s = symbols.nearest(at);
    return s != nullptr && s->address == at && !s->function ? s->name : hex32(at);
}

} // namespace

namespace {

std::optional<VariableTable> tableFrom(Guest& guest, const std::optional<Symbol>& table,
                                       const std::optional<Symbol>& count) {
    if (!table || table->function) {
        return std::nullopt;
    }
    std::uint32_t entries = table->size / 4;
    if (count && !count->function && count->size == 4) {
        const std::uint32_t stored = guest.read32(count->address);
        entries = table->size != 0 ? std::min(entries, stored) : stored;
    }
    return VariableTable{table->address, std::min(entries, kMaxTableEntries)};
}

} // namespace

std::optional<VariableTable> findVariableTable(Guest& guest, const SymbolTable& symbols) {
    return tableFrom(guest, symbols.find("__var_table"), symbols.find("__var_count"));
}

std::vector<ProcessVariable> readProcessVariables(Guest& guest, const SymbolTable& symbols) {
    return ProcessVariableReader(symbols).read(guest);
}

ProcessVariableReader::ProcessVariableReader(const SymbolTable& symbols)
    : symbols_(symbols), table_(symbols.find("__var_table")), count_(symbols.find("__var_count")),
      placeholder_(symbols.find(kPlaceholder)) {}

const std::string& ProcessVariableReader::nameAt(GuestAddress at) {
    auto it = names_.find(at);
    if (it == names_.end()) {
        it = names_.emplace(at, variableName(symbols_, at)).first;
    }
    return it->second;
}

// The vector and its names are reused from one read to the next: a scan allocates nothing.
const std::vector<ProcessVariable>& ProcessVariableReader::read(Guest& guest) {
    std::size_t n = 0;
    const auto add = [&](GuestAddress at, std::uint64_t source) {
        if (n == read_.size()) {
            read_.emplace_back();
            sources_.push_back(~std::uint64_t{0});
        }
        readVariable(guest, at, read_[n]); // throws before the slot is taken
        if (sources_[n] != source) {
            sources_[n] = source;
            read_[n].name = source == at ? nameAt(at) : std::string(kPlaceholder);
            namesChanged_ = true;
        }
        ++n;
    };
    const auto table = tableFrom(guest, table_, count_);
    if (table) {
        // The whole table at once; entry by entry where part of it cannot be read.
        tableBytes_.resize(std::size_t{4} * table->entries);
        bool whole = true;
        try {
            guest.read(table->address, tableBytes_);
        } catch (const GuestFault&) {
            whole = false;
        }
        for (std::uint32_t i = 0; i < table->entries; ++i) {
            try {
                const GuestAddress at = whole ? littleEndian32(&tableBytes_[std::size_t{4} * i])
                                              : guest.read32(table->address + 4 * i);
                if (at != 0) {
                    add(at, at);
                }
            } catch (const GuestFault&) {
                // A table entry that points nowhere shows nothing.
            }
        }
        if (placeholder_ && !placeholder_->function) {
            const auto listed =
                std::any_of(read_.begin(), read_.begin() + static_cast<std::ptrdiff_t>(n),
                            [](const ProcessVariable& v) { return v.name == kPlaceholder; });
            if (!listed) {
                add(placeholder_->address, std::uint64_t{1} << 32 | placeholder_->address);
            }
        }
    }
    if (n != read_.size()) {
        read_.resize(n);
        sources_.resize(n);
        namesChanged_ = true;
    }
    return read_;
}

const std::vector<std::size_t>& ProcessVariableReader::byName() {
    if (!namesChanged_) {
        return byName_;
    }
    namesChanged_ = false;
    ++namesRevision_;
    std::vector<std::size_t> order(read_.size());
    for (std::size_t i = 0; i < read_.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return read_[a].name < read_[b].name;
    });
    byName_.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && read_[order[i + 1]].name == read_[order[i]].name) {
            continue; // a later one of the same name replaces it
        }
        byName_.push_back(order[i]);
    }
    return byName_;
}

bool isErrorVariable(std::string_view name) {
    return name.ends_with("_ERROR");
}

std::string formatVariables(const std::vector<ProcessVariable>& variables) {
    // The prefix every name shares (the placeholder aside), cut after its last underscore.
    std::string prefix;
    std::size_t named = 0;
    for (const auto& v : variables) {
        if (v.name == kPlaceholder) {
            continue;
        }
        if (named++ == 0) {
            prefix = v.name;
            continue;
        }
        const auto mismatch =
            std::mismatch(prefix.begin(), prefix.end(), v.name.begin(), v.name.end());
        prefix.erase(mismatch.first, prefix.end());
    }
    const std::size_t underscore = prefix.rfind('_');
    prefix = named >= 2 && underscore != std::string::npos ? prefix.substr(0, underscore + 1) : "";

    std::string line;
    for (const auto& v : variables) {
        std::string shortName = v.name;
        if (!prefix.empty() && shortName.starts_with(prefix)) {
            shortName.erase(0, prefix.size());
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += shortName + '=' + std::to_string(v.value);
    }
    return line;
}

std::optional<WatchType> watchTypeNamed(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, WatchType>, 5> kTypes{{
        {"u8", WatchType::U8},
        {"u16", WatchType::U16},
        {"u32", WatchType::U32},
        {"i32", WatchType::I32},
        {"f32", WatchType::F32},
    }};
    for (const auto& [text, type] : kTypes) {
        if (text == name) {
            return type;
        }
    }
    return std::nullopt;
}

std::string formatWatch(Guest& guest, const SymbolTable& symbols, const Watch& watch) {
    const GuestAddress at = symbols.at(watch.symbol).address;
    std::string value;
    switch (watch.type) {
    case WatchType::U8:
        value = std::to_string(guest.read8(at));
        break;
    case WatchType::U16:
        value = std::to_string(guest.read16(at));
        break;
    case WatchType::U32:
        value = std::to_string(guest.read32(at));
        break;
    case WatchType::I32:
        value = std::to_string(static_cast<std::int32_t>(guest.read32(at)));
        break;
    case WatchType::F32: {
        const float f = std::bit_cast<float>(guest.read32(at));
        std::array<char, 32> text{};
        const auto end = std::to_chars(text.data(), text.data() + text.size(), f).ptr;
        value.assign(text.data(), end);
        break;
    }
    }
    return watch.symbol + '=' + value;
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

// The kind of each message procedure the image has, by its entry address.
struct KnownKind {
    GuestAddress entry;
    const WidgetKind* kind;
};
std::vector<KnownKind> kindsOf(const SymbolTable& symbols) {
    std::vector<KnownKind> known;
    for (const WidgetKind& kind : widgetKinds()) {
        if (const auto s = symbols.find(kind.msgProc); s && s->function) {
            known.push_back({s->entry() & ~GuestAddress{1}, &kind});
        }
    }
    return known;
}

void readCanvas(Guest& guest, GuestAddress address, WidgetInfo& w) {
    using Canvas = guest_layout::Canvas;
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

WidgetInfo readWidget(Guest& guest, const SymbolTable& symbols, GuestAddress address,
                      const std::vector<KnownKind>& known) {
    WidgetInfo w;
    w.address = address;
    w.name = symbolAt(symbols, address);
    if (w.name.empty()) {
        w.name = hex32(address);
    }
    using Header = guest_layout::Widget;
    const std::uint32_t size = guest.read32(address + Header::kSize);
    const GuestRect position = readRect(guest, address + Header::kPosition);
    w.position = {position.xMin, position.yMin, position.xMax, position.yMax};
    const std::uint32_t proc = guest.read32(address + Header::kMsgProc);
    w.msgProc = procedureName(symbols, proc);
    const auto kind = std::find_if(known.begin(), known.end(),
                                   [proc](const KnownKind& k) { return k.entry == (proc & ~1u); });
    if (kind != known.end()) {
        if (size >= kind->kind->recordBytes) {
            w.kind = kind->kind->name;
            if (kind->kind->builtOnCanvas) {
                readCanvas(guest, address, w);
            }
            kind->kind->readFields(guest, symbols, address, w);
        }
    } else if (known.empty() && size >= guest_layout::Canvas::kBytes) {
        // An image without the framework's procedures by name (stripped of them, say): a record
        // of a canvas's size or more is read as one.
        readCanvas(guest, address, w);
    }
    return w;
}

} // namespace

std::string procedureName(const SymbolTable& symbols, GuestAddress address) {
    std::string name = symbolAt(symbols, address);
    return name.empty() ? hex32(address) : name;
}

std::vector<WidgetInfo> readWidgetTree(Guest& guest, const SymbolTable& symbols, GuestAddress root,
                                       bool* truncated) {
    std::vector<WidgetInfo> out;
    if (truncated != nullptr) {
        *truncated = false;
    }
    const auto known = kindsOf(symbols);
    bool cut = false;
    try {
        GuestTree::End end = GuestTree::End::Done;
        GuestTree(guest).preOrder(
            root,
            [&](GuestAddress widget, int depth) {
                if (out.size() >= kMaxWidgets) {
                    cut = true;
                    return true;
                }
                WidgetInfo info = readWidget(guest, symbols, widget, known);
                info.depth = depth;
                out.push_back(std::move(info));
                return false;
            },
            &end);
        cut = cut || end == GuestTree::End::Broken;
    } catch (const GuestFault&) {
        cut = true;
    }
    if (truncated != nullptr) {
        *truncated = cut;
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
        for (const auto& field : w.fields) {
            out << ' ' << field.name << ' ';
            if (const auto* number = std::get_if<std::int64_t>(&field.value)) {
                if (field.hex) {
                    out << hex32(static_cast<std::uint32_t>(*number));
                } else {
                    out << *number;
                }
            } else {
                const auto& text = std::get<std::string>(field.value);
                out << (text.empty() ? "-" : text);
            }
        }
        out << '\n';
    }
    return out.str();
}

} // namespace panelsim
