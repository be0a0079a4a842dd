#include "sim/profile/lcov_tracefile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

namespace panelsim {

namespace {

struct BranchCounts {
    std::uint64_t taken = 0;
    std::uint64_t notTaken = 0;
};

struct FileCoverage {
    std::map<int, std::uint64_t> lines;
    std::vector<std::pair<const SourceFunction*, std::uint64_t>> functions;
    std::map<std::pair<int, GuestAddress>, BranchCounts> branches; // by line and block number
};

std::string share(std::uint64_t part, std::uint64_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  whole == 0 ? 0.0
                             : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

} // namespace

std::string CoverageSummary::text() const {
    return "coverage: lines " + std::to_string(linesHit) + " of " + std::to_string(lines) + " (" +
           share(linesHit, lines) + "), functions " + std::to_string(functionsHit) + " of " +
           std::to_string(functions) + " (" + share(functionsHit, functions) + ")";
}

CoverageSummary writeLcovTracefile(const std::vector<ExecutedBlock>& blocks,
                                   const std::vector<LineRow>& rows,
                                   const std::vector<SourceFunction>& functions,
                                   std::ostream& out) {
    std::map<std::string, FileCoverage> files;
    // Each line's first address: a branch's block number is its distance from there, the
    // same in every run, so that tracefiles of several runs merge.
    std::map<std::pair<std::string, int>, GuestAddress> lineStart;
    for (const auto& r : rows) {
        files[r.file].lines.try_emplace(r.line, 0);
        auto [it, added] = lineStart.try_emplace({r.file, r.line}, r.begin);
        if (!added) {
            it->second = std::min(it->second, r.begin);
        }
    }
    // The row with code that holds the address.
    auto rowAt = [&](GuestAddress address) -> const LineRow* {
        auto it = std::upper_bound(rows.begin(), rows.end(), address,
                                   [](GuestAddress a, const LineRow& r) { return a < r.begin; });
        while (it != rows.begin()) {
            --it;
            if (it->end > it->begin) {
                return address < it->end ? &*it : nullptr;
            }
        }
        return nullptr;
    };
    std::map<GuestAddress, std::uint64_t> entries; // block starts and how often they ran
    for (const auto& b : blocks) {
        entries[b.address] += b.count;
        // Each line the block touches ran once per run of the block.
        std::set<std::pair<std::string_view, int>> touched;
        // The row the block starts in, and every row that starts inside it (those of no
        // length among them).
        if (const LineRow* start = rowAt(b.address); start != nullptr && start->begin < b.address) {
            touched.insert({start->file, start->line});
        }
        auto it = std::lower_bound(rows.begin(), rows.end(), b.address,
                                   [](const LineRow& r, GuestAddress a) { return r.begin < a; });
        for (; it != rows.end() && it->begin < b.address + b.size; ++it) {
            touched.insert({it->file, it->line});
        }
        for (const auto& [file, line] : touched) {
            files[std::string(file)].lines[line] += b.count;
        }
        if (b.exit.kind == BlockExit::Kind::ConditionalBranch && b.count > 0) {
            if (const LineRow* r = rowAt(b.exit.last)) {
                const GuestAddress number = (b.exit.last - lineStart[{r->file, r->line}]) / 2;
                BranchCounts& c = files[r->file].branches[{r->line, number}];
                c.taken += b.taken;
                c.notTaken += b.notTaken;
            }
        }
    }
    for (const auto& f : functions) {
        auto it = entries.find(f.begin);
        const std::uint64_t count = it == entries.end() ? 0 : it->second;
        // One name once per file: copies of one function (a clone, say) add up.
        auto& list = files[f.file].functions;
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const auto& e) { return e.first->name == f.name; });
        if (same == list.end()) {
            list.emplace_back(&f, count);
        } else {
            same->second += count;
        }
    }

    CoverageSummary summary;
    for (const auto& [path, file] : files) {
        if (path.empty()) {
            continue;
        }
        out << "TN:\nSF:" << path << '\n';
        std::uint64_t hit = 0;
        for (const auto& [f, count] : file.functions) {
            out << "FN:" << f->line << ',' << f->name << '\n';
        }
        for (const auto& [f, count] : file.functions) {
            out << "FNDA:" << count << ',' << f->name << '\n';
            hit += count > 0 ? 1 : 0;
        }
        out << "FNF:" << file.functions.size() << "\nFNH:" << hit << '\n';
        summary.functions += file.functions.size();
        summary.functionsHit += hit;
        std::uint64_t branchesHit = 0;
        for (const auto& [key, c] : file.branches) {
            out << "BRDA:" << key.first << ',' << key.second << ",0," << c.taken << '\n';
            out << "BRDA:" << key.first << ',' << key.second << ",1," << c.notTaken << '\n';
            branchesHit += (c.taken > 0 ? 1 : 0) + (c.notTaken > 0 ? 1 : 0);
        }
        out << "BRF:" << 2 * file.branches.size() << "\nBRH:" << branchesHit << '\n';
        hit = 0;
        for (const auto& [line, count] : file.lines) {
            out << "DA:" << line << ',' << count << '\n';
            hit += count > 0 ? 1 : 0;
        }
        out << "LF:" << file.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
        summary.lines += file.lines.size();
        summary.linesHit += hit;
    }
    return summary;
}

} // namespace panelsim
