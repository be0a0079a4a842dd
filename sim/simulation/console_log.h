// What the image writes to its debug console in a run (sim/board/console_output.h): the
// text (semihosting's writes and the trace unit's port 0) kept for reading and written to the
// console output as it comes, traced a line at a time; the other stimulus ports' writes kept
// as records and traced one by one. A saved state keeps the tail of both, so that a restored
// run goes on with the same places in the text (kept_text.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "sim/base/state_stream.h"
#include "sim/board/console_output.h"
#include "sim/simulation/kept_text.h"

namespace panelsim {

class OutputStream;
class Trace;

struct ConsoleRecord {
    std::uint64_t microseconds = 0;
    unsigned port = 0;
    unsigned size = 0;
    std::uint32_t value = 0;
};

class ConsoleLog {
  public:
    // The most text and records kept for reading; older ones go (the output file and the
    // trace have them all).
    static constexpr std::size_t kKeptTextBytes = 1 << 20;
    static constexpr std::size_t kKeptRecords = 4096;
    // What a saved state keeps of them.
    static constexpr std::size_t kSavedTextBytes = 64 * 1024;
    static constexpr std::size_t kSavedRecords = 256;
    // A line longer than this is traced in pieces.
    static constexpr std::size_t kLongestTracedLine = 1024;

    ConsoleLog();
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    // Writes the text as it comes to a user's file (written in place, as a trace is), or to
    // standard output for "-". Throws OutputError when the file cannot be opened.
    void toFile(const std::string& path);
    // Why the output lost text ("" while it has not).
    std::string fileError() const;

    // Silent: a restored or re-run stretch that has been told already; the text is kept for
    // reading (where it is in the run's history) but goes to no output and no trace.
    void take(const ConsoleOutput& output, Trace& trace, bool silent = false);
    // The line begun and not yet ended goes into the trace (at the end of a run).
    void flush(Trace& trace);

    // Bytes of text written in all, and the kept text from an offset in that count on (from
    // the oldest kept byte if the offset is older): the offset it starts at and the bytes.
    std::uint64_t textBytes() const { return text_.end(); }
    std::uint64_t keptFrom() const { return text_.keptFrom(); }
    std::string_view textSince(std::uint64_t offset) const { return text_.since(offset); }
    const KeptText& text() const { return text_; }
    const std::deque<ConsoleRecord>& records() const { return records_; }
    std::uint64_t recordCount() const { return recordCount_; }

    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self) {
        s.tag("console");
        KeptText::transfer(s, self.text_);
        s.u64(self.recordCount_);
        if constexpr (Stream::kReading) {
            s.sequence(self.records_, {kSavedRecords, "console records", 20},
                       [&](auto& r) { transferRecord(s, r); });
            s.check(self.records_.size() <= self.recordCount_, "more console records than written");
        } else {
            // The newest ones only.
            const auto kept = std::min(self.records_.size(), kSavedRecords);
            const std::deque<ConsoleRecord> tail(self.records_.end() - static_cast<long>(kept),
                                                 self.records_.end());
            s.sequence(tail, {kSavedRecords, "console records", 20},
                       [&](const auto& r) { transferRecord(s, r); });
        }
        s.text(self.line_, kLongestTracedLine);
        s.enumeration(self.lineSource_, ConsoleOutput::Source::Itm, "console source");
        s.u64(self.lineMicroseconds_);
    }

  private:
    template <typename Stream, typename Record>
    static void transferRecord(Stream& s, Record& r) {
        s.u64(r.microseconds);
        s.u32(r.port, inRange(1u, 31u, "trace unit port"));
        s.u32(r.size, inRange(1u, 4u, "trace unit write size"));
        s.u32(r.value);
    }
    void traceLine(Trace& trace);

    KeptText text_{kKeptTextBytes, kSavedTextBytes};
    std::deque<ConsoleRecord> records_;
    std::uint64_t recordCount_ = 0;
    // The line being gathered for the trace: its source and when its last byte came.
    std::string line_;
    ConsoleOutput::Source lineSource_ = ConsoleOutput::Source::Semihosting;
    std::uint64_t lineMicroseconds_ = 0;
    std::unique_ptr<OutputStream> file_;
    bool toStandardOutput_ = false;
};

} // namespace panelsim
