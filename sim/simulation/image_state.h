// The image's records as the simulator reads them from guest memory: process variables and
// the widget tree under g_sRoot. Layouts are the panel's 32-bit ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "sim/board/guest.h"
#include "sim/board/symbol_table.h"
#include "sim/resident/guest_layout.h"

namespace panelsim {

// One PVar as read from guest memory (layout: sim/resident/guest_layout.h).
struct ProcessVariable {
    std::string name;
    std::int32_t value = 0;
    std::int32_t lastValue = 0;
    std::uint8_t dirty = 0;
    std::uint8_t pulse = 0;
    std::uint8_t flags = 0;
    std::uint32_t displayProc = 0;
    bool operator==(const ProcessVariable&) const = default;
};

inline constexpr std::uint32_t kPVarSize = guest_layout::ProcessVariable::kBytes;

// Where the image lists its process variables: __var_table, an array of PVar addresses. Its
// length is the symbol's size, or __var_count where that is a 32-bit data word (a function
// __var_count is not called: that would cost the run virtual time).
struct VariableTable {
    GuestAddress address = 0;
    std::uint32_t entries = 0;
};
inline constexpr std::uint32_t kMaxTableEntries = 4096;
std::optional<VariableTable> findVariableTable(Guest& guest, const SymbolTable& symbols);

// The variables of the table in its order, each named by the symbol at its address (or the
// address), then the placeholder of no tag, __UNDEFINED__, when the image has one. Entries
// not filled in yet (null) and entries that point nowhere are left out. None without a table.
std::vector<ProcessVariable> readProcessVariables(Guest& guest, const SymbolTable& symbols);

// The same, read again and again (after every scan): where the table lies and each
// variable's name are looked up once, and the order by name is kept while the names stay.
class ProcessVariableReader {
  public:
    // The symbols must outlive the reader.
    explicit ProcessVariableReader(const SymbolTable& symbols);
    const std::vector<ProcessVariable>& read(Guest& guest);
    // The variables read last as a JSON object holds them: indices into them by name, the
    // last of equal names kept.
    const std::vector<std::size_t>& byName();
    // Changes whenever byName() works the names' order out again.
    std::uint64_t namesRevision() const { return namesRevision_; }

  private:
    const std::string& nameAt(GuestAddress at);

    const SymbolTable& symbols_;
    std::optional<Symbol> table_, count_, placeholder_;
    std::unordered_map<GuestAddress, std::string> names_;
    std::vector<ProcessVariable> read_;
    // Where each variable read last came from (the placeholder's with a bit above the
    // address), so that its name is looked up only when that changes.
    std::vector<std::uint64_t> sources_;
    bool namesChanged_ = true; // since byName_ was worked out
    std::uint64_t namesRevision_ = 0;
    std::vector<std::size_t> byName_;
    std::vector<std::uint8_t> tableBytes_;
};

// A variable that flags an error by its name: it ends in "_ERROR" (the summary names each
// such variable, the live view marks it).
bool isErrorVariable(std::string_view name);

// One-line rendering for --vars: "AI0=1 AI1=-2 ... ERROR=0". The prefix that all the table's
// names share up to an underscore (a device tag) is left out.
std::string formatVariables(const std::vector<ProcessVariable>& variables);

// --watch SYMBOL[:TYPE]: a symbol's value read as one of these.
enum class WatchType { U8, U16, U32, I32, F32 };
struct Watch {
    std::string symbol;
    WatchType type = WatchType::U32;
    bool operator==(const Watch&) const = default;
};
// "u8", "u16", "u32", "i32" or "f32".
std::optional<WatchType> watchTypeNamed(std::string_view name);
// "NAME=VALUE"; throws GuestFault when the symbol's memory cannot be read and
// std::out_of_range when the image has no such symbol.
std::string formatWatch(Guest& guest, const SymbolTable& symbols, const Watch& watch);

struct WidgetRect {
    std::int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool operator==(const WidgetRect&) const = default;
};

// A field of a widget kind beyond the header and the canvas: a number, or a procedure's name.
struct WidgetField {
    std::string name;
    std::variant<std::int64_t, std::string> value;
    bool hex = false; // a colour or address: listed in hex
};

// One widget of the tree, read by its kind (sim/simulation/widget_kinds.h): the canvas fields
// when its record is a canvas or a kind built on it, then the kind's own fields.
struct WidgetInfo {
    GuestAddress address = 0;
    std::string name; // symbol of the record, or the address in hex
    int depth = 0;    // 0 for the root
    WidgetRect position;
    std::string msgProc; // symbol of the message procedure
    std::string kind;    // "canvas", "push button", ...; "" for a kind panelsim does not know
    bool canvas = false; // a canvas, or a kind built on one
    std::uint32_t style = 0;
    std::uint32_t fillColor = 0, outlineColor = 0, textColor = 0;
    std::optional<std::string> text;
    std::vector<WidgetField> fields;
};

// The symbol of the procedure at a Thumb address, or the address in hex.
std::string procedureName(const SymbolTable& symbols, GuestAddress address);

inline constexpr std::uint32_t kWidgetHeaderSize = guest_layout::Widget::kBytes;
inline constexpr std::uint32_t kCanvasSize = guest_layout::Canvas::kBytes;
// The walk stops here: a tree this large means corrupted links (a cycle, most likely).
inline constexpr std::size_t kMaxWidgets = 4096;

// Pre-order walk of the tree under the root through the child, next and parent links (the
// resident model's read-only walk, GuestTree). A broken tree (links that loop or lead into
// unmapped memory, a climb that meets a null parent) ends the walk; what was found so far is
// returned and truncated is set.
std::vector<WidgetInfo> readWidgetTree(Guest& guest, const SymbolTable& symbols, GuestAddress root,
                                       bool* truncated = nullptr);

std::string formatWidgetTree(const std::vector<WidgetInfo>& widgets);

} // namespace panelsim
