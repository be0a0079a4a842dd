// The built-in module line: byte-timed on virtual time.
#include "sim/module/model_line.h"

#include "sim/module/protocol.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {

ModelLine::ModelLine(ModuleModel& model) : model_(model) {}

void ModelLine::configure(const SerialSettings& settings) {
    validateSettings(settings);
    settings_ = settings;
}

SerialExchange ModelLine::exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                                   std::uint64_t nowMicroseconds) {
    SerialExchange result;
    const auto timedOut = [&](std::string partial) {
        result.reply = std::move(partial);
        result.timedOut = true;
        result.elapsedMicroseconds = timeoutMicroseconds;
        return result;
    };
    const std::uint64_t requestTime = byteTimeMicroseconds(request.size(), settings_);
    if (requestTime > timeoutMicroseconds) {
        return timedOut({});
    }
    // The module looks at its inputs once it has the whole request.
    const ModuleResponse response = model_.respond(request, nowMicroseconds + requestTime);
    if (response.bytes.empty() || response.late) {
        // A late reply lands after the panel gave up; the panel flushes its input before
        // the next request, so it is never seen.
        return timedOut({});
    }
    const std::string_view bytes = response.bytes;
    const std::size_t terminator = bytes.find('\r');
    const std::size_t wanted = terminator == std::string_view::npos ? bytes.size() : terminator + 1;
    // Bytes that arrived completely by the time-out, counted from the request's first byte.
    std::size_t arrived = 0;
    while (arrived < wanted && byteTimeMicroseconds(request.size() + arrived + 1, settings_) +
                                       ModuleModel::kTurnaroundMicroseconds <=
                                   timeoutMicroseconds) {
        ++arrived;
    }
    if (terminator == std::string_view::npos || arrived < wanted) {
        return timedOut(std::string(bytes.substr(0, arrived)));
    }
    result.reply = std::string(bytes.substr(0, wanted));
    result.elapsedMicroseconds = byteTimeMicroseconds(request.size() + wanted, settings_) +
                                 ModuleModel::kTurnaroundMicroseconds;
    return result;
}

std::unique_ptr<SerialLine> makeModelLine(ModuleModel& model) {
    return std::make_unique<ModelLine>(model);
}

OpenedLine openSerialLine(std::string_view where, ModuleModel* model, LineNotice notice) {
    if (where == "sim" || where == "model") {
        if (model == nullptr) {
            throw SerialError("model: no module model to connect");
        }
        return {makeModelLine(*model),
                "module model at address " + protocol::hexText(model->address())};
    }
    return openHostLine(where, std::move(notice));
}

} // namespace panelsim
