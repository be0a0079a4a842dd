// The Modbus wrappers reach the master's slots with the function code of what they do, and
// the bit helpers read and write the packed tables as the wire orders them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/mbrtu.h"

namespace {

struct Call {
    uint32_t handle, slave, function, start, count;
    std::vector<uint16_t> values;
};
std::vector<Call> g_calls;

int32_t fakeReadAIO(uint32_t h, uint32_t s, uint32_t f, uint32_t a, uint32_t n, uint16_t*) {
    g_calls.push_back({h, s, f, a, n, {}});
    return MB_OK;
}
int32_t fakeWriteAO(uint32_t h, uint32_t s, uint32_t f, uint32_t a, uint32_t n, const uint16_t* v) {
    g_calls.push_back({h, s, f, a, n, std::vector<uint16_t>(v, v + n)});
    return MB_EX_ILLEGAL_DATA_ADDRESS;
}
int32_t fakeReadDIO(uint32_t h, uint32_t s, uint32_t f, uint32_t a, uint32_t n, uint8_t*) {
    g_calls.push_back({h, s, f, a, n, {}});
    return MB_ERR_TIMEOUT;
}
int32_t fakeWriteDO(uint32_t h, uint32_t s, uint32_t f, uint32_t a, uint32_t n, const uint8_t* b) {
    g_calls.push_back({h, s, f, a, n, {b[0]}});
    return MB_OK;
}

TEST(ModbusWrappers, EachNamesItsFunctionCode) {
    mrm_ReadAIO = fakeReadAIO;
    mrm_WriteAO = fakeWriteAO;
    mrm_ReadDIO = fakeReadDIO;
    mrm_WriteDO = fakeWriteDO;
    g_calls.clear();
    std::array<uint16_t, 4> registers{};
    std::array<uint8_t, 2> bits{};
    EXPECT_EQ(hmi_mbReadHoldingRegisters(2, 1, 10, 4, registers.data()), MB_OK);
    hmi_mbReadInputRegisters(2, 1, 0, 1, registers.data());
    EXPECT_EQ(hmi_mbWriteRegister(2, 0, 7, 0xBEEF), MB_EX_ILLEGAL_DATA_ADDRESS);
    hmi_mbWriteRegisters(2, 3, 7, 2, registers.data());
    EXPECT_EQ(hmi_mbReadCoils(2, 1, 0, 9, bits.data()), MB_ERR_TIMEOUT);
    hmi_mbReadDiscreteInputs(2, 1, 0, 9, bits.data());
    hmi_mbWriteCoil(2, 1, 5, true);
    hmi_mbWriteCoils(2, 1, 5, 9, bits.data());
    const std::vector<uint32_t> functions{3, 4, 6, 16, 1, 2, 5, 15};
    ASSERT_EQ(g_calls.size(), functions.size());
    for (std::size_t i = 0; i < functions.size(); ++i) {
        EXPECT_EQ(g_calls[i].function, functions[i]) << i;
    }
    EXPECT_EQ(g_calls[2].values, std::vector<uint16_t>{0xBEEF});
    EXPECT_EQ(g_calls[6].values, std::vector<uint16_t>{1});
    mrm_ReadAIO = nullptr;
    mrm_WriteAO = nullptr;
    mrm_ReadDIO = nullptr;
    mrm_WriteDO = nullptr;
}

TEST(ModbusWrappers, BitsArePackedLowestAddressFirst) {
    std::array<uint8_t, 2> bits{};
    hmi_mbSetBit(bits.data(), 0, true);
    hmi_mbSetBit(bits.data(), 9, true);
    hmi_mbSetBit(bits.data(), 3, true);
    hmi_mbSetBit(bits.data(), 3, false);
    EXPECT_EQ(bits[0], 0x01);
    EXPECT_EQ(bits[1], 0x02);
    EXPECT_TRUE(hmi_mbBit(bits.data(), 9));
    EXPECT_FALSE(hmi_mbBit(bits.data(), 8));
}

} // namespace
