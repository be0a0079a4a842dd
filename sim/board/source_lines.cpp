#include "sim/board/source_lines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace panelsim {

struct SourceLines::State {
    int fd = -1;
    Dwarf* dwarf = nullptr;
    // The code the image loads, [begin, end) of each executable segment. A function the link
    // discarded keeps its debug information and its lines, at address 0 and up: none of them
    // is code of the image.
    std::vector<std::pair<GuestAddress, GuestAddress>> code;
    bool loaded(Dwarf_Addr address) const {
        return std::any_of(code.begin(), code.end(), [address](const auto& range) {
            return address >= range.first && address < range.second;
        });
    }
    ~State() {
        if (dwarf != nullptr) {
            dwarf_end(dwarf);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

namespace {

// Calls visit with each compilation unit's DIE.
void forEachUnit(Dwarf* dwarf, const std::function<void(Dwarf_Die&)>& visit) {
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t headerSize = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        if (dwarf_offdie(dwarf, offset + headerSize, &unit) != nullptr) {
            visit(unit);
        }
        offset = next;
    }
}

// A string attribute, looked up through the declaration and abstract origin as well.
const char* stringAttribute(Dwarf_Die* die, unsigned int name) {
    Dwarf_Attribute attribute;
    if (dwarf_attr_integrate(die, name, &attribute) == nullptr) {
        return nullptr;
    }
    return dwarf_formstring(&attribute);
}

// The executable segments of the ELF the debug information came with.
std::vector<std::pair<GuestAddress, GuestAddress>> codeSegments(Dwarf* dwarf) {
    std::vector<std::pair<GuestAddress, GuestAddress>> out;
    Elf* elf = dwarf_getelf(dwarf);
    std::size_t count = 0;
    if (elf == nullptr || elf_getphdrnum(elf, &count) != 0) {
        return out;
    }
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr header;
        if (gelf_getphdr(elf, static_cast<int>(i), &header) != nullptr &&
            header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0 && header.p_memsz != 0) {
            out.emplace_back(static_cast<GuestAddress>(header.p_vaddr),
                             static_cast<GuestAddress>(header.p_vaddr + header.p_memsz));
        }
    }
    return out;
}

void collectFunctions(Dwarf_Die* parent, std::vector<SourceFunction>& out) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) {
        return;
    }
    do {
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        if (dwarf_tag(&child) == DW_TAG_subprogram && dwarf_lowpc(&child, &low) == 0 &&
            dwarf_highpc(&child, &high) == 0 && high > low) {
            const char* name = stringAttribute(&child, DW_AT_linkage_name);
            if (name == nullptr) {
                name = stringAttribute(&child, DW_AT_name);
            }
            const char* file = dwarf_decl_file(&child);
            int line = 0;
            dwarf_decl_line(&child, &line);
            if (name != nullptr) {
                out.push_back({name, static_cast<GuestAddress>(low),
                               static_cast<GuestAddress>(high), file != nullptr ? file : "", line});
            }
        } else if (dwarf_haschildren(&child) != 0 && dwarf_tag(&child) != DW_TAG_subprogram) {
            collectFunctions(&child, out); // namespaces, classes
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

} // namespace

SourceLines::SourceLines() = default;
SourceLines::~SourceLines() = default;
SourceLines::SourceLines(SourceLines&&) noexcept = default;
SourceLines& SourceLines::operator=(SourceLines&&) noexcept = default;

SourceLines SourceLines::read(const std::string& elfPath) {
    SourceLines lines;
    auto state = std::make_unique<State>();
    state->fd = ::open(elfPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (state->fd < 0) {
        return lines;
    }
    state->dwarf = dwarf_begin(state->fd, DWARF_C_READ);
    if (state->dwarf == nullptr) {
        return lines;
    }
    state->code = codeSegments(state->dwarf);
    lines.state_ = std::move(state);
    return lines;
}

std::string SourceLines::describe(GuestAddress address) const {
    if (!state_) {
        return {};
    }
    Dwarf_Die unit;
    if (dwarf_addrdie(state_->dwarf, address, &unit) == nullptr) {
        return {};
    }
    Dwarf_Line* line = dwarf_getsrc_die(&unit, address);
    if (line == nullptr) {
        return {};
    }
    int number = 0;
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    if (file == nullptr || dwarf_lineno(line, &number) != 0 || number <= 0) {
        return {};
    }
    return std::string(file) + ":" + std::to_string(number);
}

std::vector<LineRow> SourceLines::rows() const {
    std::vector<LineRow> out;
    if (!state_) {
        return out;
    }
    forEachUnit(state_->dwarf, [&](Dwarf_Die& unit) {
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&unit, &lines, &count) != 0) {
            return;
        }
        // A row covers the addresses up to the next row of its sequence.
        for (std::size_t i = 0; i + 1 < count; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(lines, i);
            Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
            bool endsSequence = false;
            Dwarf_Addr begin = 0;
            Dwarf_Addr end = 0;
            int number = 0;
            if (row == nullptr || next == nullptr ||
                dwarf_lineendsequence(row, &endsSequence) != 0 || endsSequence ||
                dwarf_lineaddr(row, &begin) != 0 || dwarf_lineaddr(next, &end) != 0 ||
                end < begin || dwarf_lineno(row, &number) != 0 || number <= 0) {
                continue;
            }
            // A row of no length only counts as the start of a statement; otherwise it is
            // what is left of a line where the next function begins.
            bool statement = false;
            if (end == begin && (dwarf_linebeginstatement(row, &statement) != 0 || !statement)) {
                continue;
            }
            const char* file = dwarf_linesrc(row, nullptr, nullptr);
            if (file != nullptr && state_->loaded(begin)) {
                out.push_back({static_cast<GuestAddress>(begin), static_cast<GuestAddress>(end),
                               file, number});
            }
        }
    });
    std::stable_sort(out.begin(), out.end(),
                     [](const LineRow& a, const LineRow& b) { return a.begin < b.begin; });
    return out;
}

std::vector<SourceFunction> SourceLines::functions() const {
    std::vector<SourceFunction> out;
    if (!state_) {
        return out;
    }
    forEachUnit(state_->dwarf, [&](Dwarf_Die& unit) { collectFunctions(&unit, out); });
    std::erase_if(out, [this](const SourceFunction& f) { return !state_->loaded(f.begin); });
    std::stable_sort(out.begin(), out.end(), [](const SourceFunction& a, const SourceFunction& b) {
        return a.begin < b.begin;
    });
    return out;
}

} // namespace panelsim
