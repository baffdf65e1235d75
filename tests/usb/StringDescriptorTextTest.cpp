/*
 * Checks how StringDescriptorText turns the raw bytes of a string descriptor into text: it skips
 * the two header bytes, then keeps the low byte of each two-byte unit up to the first zero low
 * byte or the end of the data.
 */
#include "usb/Driver.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Holm::USB::StringDescriptorText;

struct SDescriptorCase {
    const char* name;
    std::vector<uint8_t> bytes; // exactly what came back
    std::string text;
};

class StringDescriptorTextTest : public testing::TestWithParam<SDescriptorCase> {};

TEST_P(StringDescriptorTextTest, KeepsTheLowByteOfEachReceivedUnit) {
    // A buffer of exactly the received bytes, so that a read past them is caught.
    const std::vector<uint8_t>& bytes = GetParam().bytes;
    EXPECT_EQ(StringDescriptorText(bytes.data(), bytes.size()), GetParam().text);
}

// The received count sets the end, not the descriptor's own length byte: with six bytes received,
// a length byte of 40 or of 4 gives "Ok" both times. Case names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringDescriptorTextTest,
    testing::Values(
        SDescriptorCase{"Whole", {10, 3, 'V', 0, 'e', 0, 'l', 0, 'a', 0}, "Vela"},
        SDescriptorCase{"HighBytesDropped", {6, 3, 'M', 0x01, 0xE9, 0x00}, "M\xE9"},
        SDescriptorCase{"OddLengthKeepsTheHalfUnit", {5, 3, 'a', 0, 'b'}, "ab"},
        SDescriptorCase{"EndsAtTheFirstZero", {10, 3, 'a', 0, 0, 0, 'b', 0, 'c', 0}, "a"},
        SDescriptorCase{"ZeroLowByteEndsEvenWithAHighByte", {6, 3, 'a', 0, 0, 'x'}, "a"},
        SDescriptorCase{"LengthByteLargerThanReceived", {40, 3, 'O', 0, 'k', 0}, "Ok"},
        SDescriptorCase{"LengthByteSmallerThanReceived", {4, 3, 'O', 0, 'k', 0}, "Ok"},
        SDescriptorCase{"HeaderOnly", {2, 3}, ""}, SDescriptorCase{"HalfHeader", {2}, ""},
        SDescriptorCase{"Empty", {}, ""}),
    [](const testing::TestParamInfo<SDescriptorCase>& info) { return info.param.name; });

} // namespace
