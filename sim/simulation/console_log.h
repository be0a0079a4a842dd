// What the image writes to its debug console in a run (sim/board/console_output.h): the
// text (semihosting's writes and the trace unit's port 0) kept for reading and written to the
// console output as it comes, traced a line at a time; the other stimulus ports' writes kept
// as records and traced one by one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "sim/board/console_output.h"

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

    void take(const ConsoleOutput& output, Trace& trace);
    // The line begun and not yet ended goes into the trace (at the end of a run).
    void flush(Trace& trace);

    // Bytes of text written in all, and the kept text from an offset in that count on (from
    // the oldest kept byte if the offset is older): the offset it starts at and the bytes.
    std::uint64_t textBytes() const { return keptFrom_ + text_.size(); }
    std::uint64_t keptFrom() const { return keptFrom_; }
    std::string_view textSince(std::uint64_t offset) const;
    const std::deque<ConsoleRecord>& records() const { return records_; }
    std::uint64_t recordCount() const { return recordCount_; }

  private:
    void traceLine(Trace& trace);

    std::string text_;
    std::uint64_t keptFrom_ = 0;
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
