#include "port/Crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc16Test, CheckValue) {
    EXPECT_EQ(Crc16(kCheck, 9, kCrc16Initial), 0x29B1);
    EXPECT_EQ(Crc16Bytewise(kCheck, 9, kCrc16Initial), 0x29B1);
}

TEST(Crc16Test, ContinuesFromAnInitialValue) {
    EXPECT_EQ(Crc16(kCheck + 4, 5, Crc16(kCheck, 4, kCrc16Initial)), 0x29B1);
    EXPECT_EQ(Crc16(kCheck, 0, 0x1234), 0x1234);
}

// One byte from register 0 gives the table entry of that byte; each entry is checked against the
// register shifted eight times bit by bit.
TEST(Crc16Test, EveryTableEntryMatchesTheBitwiseRegister) {
    for (uint32_t value = 0; value < 256; ++value) {
        uint16_t reference = static_cast<uint16_t>(value << 8);
        for (int step = 0; step < 8; ++step) {
            const bool top = (reference & 0x8000) != 0;
            reference = static_cast<uint16_t>(reference << 1);
            if (top) {
                reference ^= 0x1021;
            }
        }
        const auto byte = static_cast<uint8_t>(value);
        EXPECT_EQ(Crc16(&byte, 1, 0), reference) << "entry " << value;
        EXPECT_EQ(Crc16Bytewise(&byte, 1, 0), reference) << "entry " << value;
    }
}

// Random bytes at every start within a step and every length across a few steps, with random
// initial values, and one full frame: the stepped CRC is the byte-wise one.
TEST(Crc16Test, SteppedAgreesWithBytewiseOverRandomData) {
    std::mt19937 random(1021);
    std::vector<uint8_t> bytes(49152);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    for (uint32_t start = 0; start < 8; ++start) {
        for (uint32_t length = 0; length <= 40; ++length) {
            const auto initial = static_cast<uint16_t>(random());
            EXPECT_EQ(Crc16(&bytes[start], length, initial),
                      Crc16Bytewise(&bytes[start], length, initial))
                << "start " << start << ", length " << length;
        }
    }
    const auto size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(Crc16(bytes.data(), size, kCrc16Initial),
              Crc16Bytewise(bytes.data(), size, kCrc16Initial));
}

} // namespace
