/*
 * Tests a 16-bit checksum that adds unsigned bytes to an initial value and drops the carry beyond
 * 65535. A table compares single calls with known sums, and a last test shows that a buffer can be
 * summed in pieces by passing one result on as the next initial value.
 */
#include "port/Sum16.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SumCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t initial;
    std::uint16_t sum;
};

void PrintTo(const SumCase& c, std::ostream* out) {
    *out << c.name;
}

class Sum16Test : public ::testing::TestWithParam<SumCase> {};

TEST_P(Sum16Test, AddsEveryByteToTheInitialValueModulo65536) {
    const SumCase& c = GetParam();
    EXPECT_EQ(Sum16(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.initial), c.sum);
}

std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast wraps the index, so the bytes repeat 0 to 255.
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// 300 * 255 = 76500, less 65536, is 10964 or 0x2AD4. The long buffer holds 390 full runs of 0 to
// 255, each adding 32640, and then 0 to 159, adding 12720; the total 12742320 leaves 28336 or
// 0x6EB0. With no bytes the initial value comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sum16Test,
    ::testing::Values(SumCase{"Empty", {}, 0, 0}, SumCase{"EmptyKeepsInitial", {}, 0x1234, 0x1234},
                      SumCase{"BytesAreUnsigned", {0xFF, 0xFF, 0x02}, 0, 0x0200},
                      SumCase{"ThreeHundredFF", std::vector<std::uint8_t>(300, 0xFF), 0, 0x2AD4},
                      SumCase{"WrapsAt65536", {0x01}, 0xFFFF, 0x0000},
                      SumCase{"InitialAddsIn", {0x80}, 0x0100, 0x0180},
                      SumCase{"LongBuffer", Counting(100000), 0, 0x6EB0}),
    [](const ::testing::TestParamInfo<SumCase>& info) { return info.param.name; });

TEST(Sum16, ChainsThroughTheInitialValue) {
    const std::vector<std::uint8_t> bytes = Counting(5000);
    const std::uint16_t first = Sum16(bytes.data(), 1234, 0);
    // The split at 1234 is arbitrary: addition modulo 65536 gives the same total wherever the
    // buffer is cut.
    EXPECT_EQ(Sum16(bytes.data() + 1234, 5000 - 1234, first), Sum16(bytes.data(), 5000, 0));
}

} // namespace
