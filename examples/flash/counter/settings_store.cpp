#include "examples/flash/counter/settings_store.h"

#include "platform/user_flash.h"

namespace flash_counter {
namespace {

constexpr uint32_t copyOffset(int32_t copy) {
    return static_cast<uint32_t>(copy) * HMI_USER_FLASH_SECTOR_BYTES;
}

uint32_t recordCheck(const Record& r) {
    return crc32(reinterpret_cast<const uint8_t*>(&r), sizeof(Record) - sizeof(r.check));
}

} // namespace

uint32_t crc32(const uint8_t* bytes, uint32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

bool isWhole(const Record& record) {
    return record.magic == kRecordMagic && record.check == recordCheck(record);
}

bool SettingsStore::load() {
    copy_ = kNoCopy;
    for (int32_t copy = 0; copy < kCopies; ++copy) {
        Record r{};
        if (hmi_FlashRead(copyOffset(copy), &r, sizeof r) != HMI_FLASH_OK || !isWhole(r)) {
            continue;
        }
        if (copy_ == kNoCopy || r.sequence > sequence_) {
            copy_ = copy;
            sequence_ = r.sequence;
            settings_ = {r.setting, r.counter};
        }
    }
    return copy_ != kNoCopy;
}

int32_t SettingsStore::save(const Settings& settings) {
    const int32_t target = kCopies == 1 || copy_ == kNoCopy ? 0 : (copy_ + 1) % kCopies;
    Record r{kRecordMagic, sequence_ + 1, settings.setting, settings.counter, 0};
    r.check = recordCheck(r);
    int32_t result = hmi_FlashErase(static_cast<uint32_t>(target));
    if (result == HMI_FLASH_OK) {
        result = hmi_FlashWrite(copyOffset(target), &r, sizeof r);
    }
    if (result != HMI_FLASH_OK) {
        return result;
    }
    settings_ = settings;
    sequence_ = r.sequence;
    copy_ = target;
    return HMI_FLASH_OK;
}

} // namespace flash_counter
