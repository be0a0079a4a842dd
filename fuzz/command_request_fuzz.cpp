// The module's side of the command set, for every module type: a byte stream cut into frames,
// each read as a request and answered by the analog-input, digital I/O or analog-output model.
// Whatever arrives, only a request for the module's own address is answered, every answer is
// one frame the panel's strict reader takes (a reply or a refusal), and the models keep their
// limits: outputs within the channels there are, analog outputs within the range.
// Input: byte 0 the module type (modulo 3), byte 1 its address, byte 2 bit 0 its checksum mode;
// the rest is the byte stream. Each frame comes a millisecond after the one before.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/module/analog_output_model.h"
#include "sim/module/digital_io_model.h"
#include "sim/module/module_model.h"

namespace {

using namespace panelsim;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 3;
    if (size < kHeader) {
        return 0;
    }
    const unsigned type = data[0] % 3;
    const std::uint8_t address = data[1];
    const bool checksum = (data[2] & 1) != 0;
    ModuleConfig ai;
    DigitalIoConfig dio;
    dio.inputs[1] = PulseInput{0, 3000, 1000};
    AnalogOutputConfig ao;
    for (ModuleWireConfig* wire :
         {static_cast<ModuleWireConfig*>(&ai), static_cast<ModuleWireConfig*>(&dio),
          static_cast<ModuleWireConfig*>(&ao)}) {
        wire->address = address;
        wire->checksum = checksum;
    }
    ModuleModel aiModel(ai);
    DigitalIoModel dioModel(dio);
    AnalogOutputModel aoModel(ao);
    AnsweringModule* models[] = {&aiModel, &dioModel, &aoModel};
    AnsweringModule& model = *models[type];

    protocol::FrameAssembler assembler;
    std::uint64_t now = 0;
    for (std::size_t i = kHeader; i < size; ++i) {
        const auto frame = assembler.push(static_cast<char>(data[i]));
        if (!frame) {
            continue;
        }
        now += 1000;
        const auto request = protocol::parseModuleRequest(*frame);
        const ModuleResponse response = model.respond(*frame, now);
        if (response.bytes.empty()) {
            continue;
        }
        check(request && request->address == address);
        check(response.bytes.size() <= protocol::kMaxFrame && response.bytes.back() == '\r');
        const bool refused = response.bytes == protocol::encodeNak(address, checksum);
        check(refused || protocol::parseReplyBody(response.bytes, address, checksum).has_value());
        check((dioModel.outputs() & ~0xFF) == 0);
        for (const float v : aoModel.outputs()) {
            check(v >= ao.low && v <= ao.high);
        }
    }
    return 0;
}
