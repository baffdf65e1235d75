#include "port/Crc16.h"

#include <gtest/gtest.h>

namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc16Test, CheckValue) {
    EXPECT_EQ(Crc16(kCheck, 9, kCrc16Initial), 0x29B1);
}

TEST(Crc16Test, ContinuesFromAnInitialValue) {
    EXPECT_EQ(Crc16(kCheck + 4, 5, Crc16(kCheck, 4, kCrc16Initial)), 0x29B1);
    EXPECT_EQ(Crc16(kCheck, 0, 0x1234), 0x1234);
}

} // namespace
