#include "sim/simulation/console_log.h"

#include <algorithm>
#include <cstdio>

#include "sim/base/output_file.h"
#include "sim/board/trace.h"

namespace panelsim {

namespace {

const char* sourceName(ConsoleOutput::Source source) {
    return source == ConsoleOutput::Source::Itm ? "itm" : "semihosting";
}

} // namespace

ConsoleLog::ConsoleLog() = default;
ConsoleLog::~ConsoleLog() = default;

void ConsoleLog::toFile(const std::string& path) {
    if (path == "-") {
        toStandardOutput_ = true;
        return;
    }
    file_ = std::make_unique<OutputStream>(path);
}

std::string ConsoleLog::fileError() const {
    return file_ ? file_->error() : std::string();
}

void ConsoleLog::take(const ConsoleOutput& output, Trace& trace, bool silent) {
    const bool text = output.source == ConsoleOutput::Source::Semihosting || output.channel == 0;
    if (!text) {
        records_.push_back({output.microseconds, output.channel, output.size, output.value});
        ++recordCount_;
        if (records_.size() > kKeptRecords) {
            records_.pop_front();
        }
        if (trace.enabled()) {
            trace.write({{"kind", "itm"},
                         {"port", output.channel},
                         {"size", output.size},
                         {"value", output.value}},
                        output.microseconds);
        }
        return;
    }
    text_.append(output.bytes);
    if (!silent && toStandardOutput_) {
        std::fwrite(output.bytes.data(), 1, output.bytes.size(), stdout);
    } else if (!silent && file_) {
        file_->write(output.bytes);
    }
    if (!line_.empty() && lineSource_ != output.source) {
        traceLine(trace);
    }
    lineSource_ = output.source;
    std::string_view rest = output.bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
        line_ += rest.substr(0, take);
        rest.remove_prefix(take);
        lineMicroseconds_ = output.microseconds;
        if (line_.back() == '\n' || line_.size() >= kLongestTracedLine) {
            traceLine(trace);
        }
    }
}

void ConsoleLog::traceLine(Trace& trace) {
    if (toStandardOutput_) {
        std::fflush(stdout);
    } else if (file_) {
        file_->flush();
    }
    if (trace.enabled()) {
        trace.write({{"kind", "console"}, {"source", sourceName(lineSource_)}, {"text", line_}},
                    lineMicroseconds_);
    }
    line_.clear();
}

void ConsoleLog::flush(Trace& trace) {
    if (!line_.empty()) {
        traceLine(trace);
    }
    if (toStandardOutput_) {
        std::fflush(stdout);
    } else if (file_) {
        file_->flush();
    }
}

} // namespace panelsim
