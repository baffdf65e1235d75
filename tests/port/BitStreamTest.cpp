/*
 * Checks that a bit stream laid over a caller's buffer reads and writes fields at any bit
 * position, most significant bit first. The tests attach a buffer with its size in bits, move the
 * position, write, compare the raw bytes and read the values back. Reads and writes share one
 * position; the At calls take their own and leave it alone. Reading past the end does not throw:
 * missing bits come back as zero, a block comes back as null, and an overrun flag stays set until
 * the next Attach.
 */
#include "port/BitStream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One field write: the buffer before it and the exact buffer expected after it, so a changed
// neighbouring bit shows up as well as a wrong field.
struct SBitsCase {
    uint32_t position;
    uint8_t value;
    uint32_t count;
    Bytes before;
    Bytes after;
};

void PrintTo(const SBitsCase& c, std::ostream* os) {
    *os << "at" << c.position << "x" << c.count << "v" << static_cast<int>(c.value);
}

class BitFieldTest : public testing::TestWithParam<SBitsCase> {};

// Comparing the bytes before reading back matters: a write and a read with the same mistake in bit
// order would agree with each other.
TEST_P(BitFieldTest, WriteKeepsNeighbouringBitsAndReadsBack) {
    const SBitsCase& c = GetParam();
    Bytes buffer = c.before;
    CBitStream stream;
    stream.Attach(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
    stream.SetPosition(c.position);
    stream.WriteBits(c.value, c.count);
    EXPECT_EQ(buffer, c.after);
    EXPECT_EQ(stream.GetPosition(), c.position + c.count);

    stream.SetPosition(c.position);
    EXPECT_EQ(stream.ReadBits(c.count), c.value);
    EXPECT_EQ(stream.GetPosition(), c.position + c.count);
    EXPECT_FALSE(stream.IsOverrun());
}

// At position 6 the three bits 101 cross a byte border: 10 fills the low end of the first byte,
// giving 0x02, and 1 becomes the top bit of the second, giving 0x80. The cases over 0xFF bytes
// show that zero bits are really written, not just merged in.
INSTANTIATE_TEST_SUITE_P(Fields, BitFieldTest,
                         testing::Values(SBitsCase{0, 0xA5, 8, {0x00, 0x00}, {0xA5, 0x00}},
                                         SBitsCase{4, 0x00, 8, {0xFF, 0xFF}, {0xF0, 0x0F}},
                                         SBitsCase{6, 0x05, 3, {0x00, 0x00}, {0x02, 0x80}},
                                         SBitsCase{6, 0x02, 3, {0xFF, 0xFF}, {0xFD, 0x7F}},
                                         SBitsCase{15, 0x01, 1, {0x00, 0x00}, {0x00, 0x01}},
                                         SBitsCase{1, 0x3F, 7, {0x80, 0x00}, {0xBF, 0x00}}));

TEST(BitStreamTest, IntegersAreBigEndian) {
    Bytes buffer(7);
    CBitStream stream;
    stream.Attach(buffer.data(), 7 * 8);
    stream.WriteU8(0x9A);
    stream.WriteU16(0x1234);
    stream.WriteU32(0x56789ABC);
    EXPECT_EQ(buffer, (Bytes{0x9A, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));

    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadU8(), 0x9A);
    EXPECT_EQ(stream.ReadU16(), 0x1234);
    EXPECT_EQ(stream.ReadU32(), 0x56789ABCu);
    EXPECT_EQ(stream.GetPosition(), 7u * 8);
}

// From bit 3 the 32-bit value touches five bytes, and the last field ends at bit 43 of 48.
TEST(BitStreamTest, UnalignedIntegersRoundTrip) {
    Bytes buffer(6);
    CBitStream stream;
    stream.Attach(buffer.data(), 6 * 8);
    stream.SetPosition(3);
    stream.WriteU32(0xDEADBEEF);
    stream.WriteU8(0x81);
    stream.SetPosition(3);
    EXPECT_EQ(stream.ReadU32(), 0xDEADBEEFu);
    EXPECT_EQ(stream.ReadU8(), 0x81);
}

TEST(BitStreamTest, AtOperationsLeaveThePosition) {
    Bytes buffer{0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    CBitStream stream;
    stream.Attach(buffer.data(), 6 * 8);
    stream.SetPosition(40);
    // Overwrites the first four bytes while the position stands at bit 40.
    stream.WriteBitsAt(0, 0x01020304, 32);
    EXPECT_EQ(buffer, (Bytes{0x01, 0x02, 0x03, 0x04, 0xAB, 0xCD}));
    EXPECT_EQ(stream.PeekBitsAt(32, 16), 0xABCDu);
    // Skips the high half of 0x01 and takes the remaining 1 followed by 0x02, which gives 0x102.
    EXPECT_EQ(stream.PeekBitsAt(4, 12), 0x102u);
    EXPECT_EQ(stream.GetPosition(), 40u);
}

// The returned value lets a caller jump elsewhere and later restore where it was.
TEST(BitStreamTest, SetPositionReturnsThePreviousOne) {
    uint8_t byte = 0;
    CBitStream stream;
    stream.Attach(&byte, 8);
    EXPECT_EQ(stream.SetPosition(5), 0u);
    EXPECT_EQ(stream.SetPosition(2), 5u);
}

TEST(BitStreamTest, BytesAreCopiedInAndPointedAtOut) {
    Bytes buffer(5);
    const uint8_t block[] = {1, 2, 3};
    CBitStream stream;
    stream.Attach(buffer.data(), 5 * 8);
    stream.WriteU8(9);
    stream.WriteBytes(block, 3);
    EXPECT_EQ(buffer, (Bytes{9, 1, 2, 3, 0}));

    stream.SetPosition(8);
    // The result points into the attached buffer, at bit 8 and so one byte in; it is valid only as
    // long as that buffer is.
    EXPECT_EQ(stream.ReadBytes(3), buffer.data() + 1);
    EXPECT_EQ(stream.GetPosition(), 32u);
}

// The buffers below are heap blocks of exactly the received size, so the sanitizer would catch
// any access past them.
TEST(BitStreamTest, ReadingPastTheEndGivesZeroAndFlagsOverrun) {
    Bytes buffer{0xFF, 0xFF, 0xFF};
    CBitStream stream;
    stream.Attach(buffer.data(), 3 * 8);
    EXPECT_EQ(stream.ReadU16(), 0xFFFF);
    EXPECT_FALSE(stream.IsOverrun());
    // Only 8 of the 16 bits are left. They keep their place at the high end and zeros fill the
    // rest, giving 0xFF00, and the position stops at 24 instead of moving on to 32.
    EXPECT_EQ(stream.ReadU16(), 0xFF00);
    EXPECT_TRUE(stream.IsOverrun());
    EXPECT_EQ(stream.GetPosition(), 24u);
    EXPECT_EQ(stream.ReadU8(), 0);
    EXPECT_EQ(stream.PeekBitsAt(16, 16), 0xFF00u);
    EXPECT_EQ(stream.GetPosition(), 24u);
}

// A position equal to the size is valid, and a read of no bits there must not count as an overrun.
TEST(BitStreamTest, ZeroBitsAtTheEndReadNothing) {
    Bytes buffer{0xA5};
    CBitStream stream;
    stream.Attach(buffer.data(), 8);
    stream.SetPosition(8);
    EXPECT_EQ(stream.ReadBits(0), 0);
    EXPECT_EQ(stream.GetPosition(), 8u);
    EXPECT_FALSE(stream.IsOverrun());
}

TEST(BitStreamTest, ByteBlockPastTheEndIsRefused) {
    Bytes buffer(4);
    CBitStream stream;
    stream.Attach(buffer.data(), 4 * 8);
    stream.SetPosition(8);
    // Three bytes remain after the first, so a block of four is refused whole; no shorter block is
    // given.
    EXPECT_EQ(stream.ReadBytes(4), nullptr);
    EXPECT_TRUE(stream.IsOverrun());

    // Attaching again, even to the same buffer, clears the overrun flag.
    stream.Attach(buffer.data(), 4 * 8);
    EXPECT_FALSE(stream.IsOverrun());
    // This many bytes is more bits than 32 bits can count, so the length check must hold for that
    // size too.
    EXPECT_EQ(stream.ReadBytes(0xFFFFFFFF), nullptr);
    EXPECT_TRUE(stream.IsOverrun());
}

} // namespace
