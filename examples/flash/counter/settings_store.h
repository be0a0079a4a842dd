// A setting and a counter kept in user flash so that no power cut loses the last value whose
// save completed: two copies in two sectors, each a record with a sequence number and a
// checksum. A save erases and writes the copy that does not hold the newest record, so the
// newest whole record is never touched while the next one is being made.
#pragma once

#include <cstdint>

namespace flash_counter {

struct Settings {
    uint32_t setting = 0;
    uint32_t counter = 0;
};

// The bytes of one copy: five words, the last the CRC-32 of the four before it.
struct Record {
    uint32_t magic;
    uint32_t sequence;
    uint32_t setting;
    uint32_t counter;
    uint32_t check;
};

inline constexpr uint32_t kRecordMagic = 0x52544E43; // "CNTR"
inline constexpr int32_t kNoCopy = -1;
// How many copies the store keeps, copy k at the start of sector k: 2 (copies.cpp), or 1 in the
// one-copy variant (one_copy.cpp).
extern const int32_t kCopies;

// The CRC-32 (reflected, polynomial 0xEDB88320) of some bytes.
uint32_t crc32(const uint8_t* bytes, uint32_t length);
// A record that reads back whole: its magic and its checksum are right.
bool isWhole(const Record& record);

class SettingsStore {
  public:
    // Reads the copies; the whole one with the higher sequence number wins. False when none
    // is whole (a new flash, or one this scheme never wrote).
    bool load();
    // Makes the settings the newest record, in the copy that does not hold the newest one
    // now. 0, or the flash call's error (the settings held are unchanged then).
    int32_t save(const Settings& settings);

    const Settings& settings() const { return settings_; }
    // The copy the settings came from or went to last, or kNoCopy.
    int32_t copy() const { return copy_; }
    uint32_t sequence() const { return sequence_; }

  private:
    Settings settings_{};
    uint32_t sequence_ = 0;
    int32_t copy_ = kNoCopy;
};

} // namespace flash_counter
