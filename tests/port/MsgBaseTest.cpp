/*
 * Pins down the byte layout that messages use on the wire, both as whole frames and as single
 * fields. A small text message writes header, text and trailer through the base class, and the
 * result is compared with a frame built independently. The field tests write a value, rewind the
 * same stream and read it back, in a plain form and in a seven-bit form that keeps the top bit of
 * the bytes clear. Text fields are checked at their limits: absent, too long to send and too long
 * to store.
 */
#include "port/MsgBase.h"
#include "port/LoopbackLink.h"
#include "tests/support/Frames.h"
#include "tests/support/MockProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using Tarn::Port::CLoopbackLink;
using Tarn::Port::CMsgBase;
using Tarn::Port::CProtocolBase;
using testing::NiceMock;
using VelaTest::BodyOf;
using VelaTest::Bytes;
using VelaTest::CMockProtocol;
using VelaTest::MakeFrame;

// A message whose body is one text field.
class CTextMessage : public CMsgBase {
public:
    static constexpr uint32_t kId = 9;

    explicit CTextMessage(CProtocolBase* protocol) : CMsgBase(protocol) {}
    int Write(CBitStream& stream) override {
        // The header call also stores into sevenBit which body form the port uses, so it has to
        // come before fields that depend on the form.
        WriteHeader(stream, kId, &sevenBit);
        WriteText(text, stream);
        WriteTrailer(stream);
        return ByteCount(stream);
    }
    int Read(CBitStream& stream) override {
        ReadHeader(stream, kId, nullptr);
        ReadText(stream, received, sizeof received);
        ReadTrailer(stream);
        // Header, body and trailer are all counted, so the result is the size of the whole frame.
        return ByteCount(stream);
    }
    using CMsgBase::ReadText;

    const char* text = nullptr;
    // Starts as true so that a test can see Write replace it with the loopback port's plain form,
    // false.
    bool sevenBit = true;
    char received[33] = {};
};

class MsgBaseTest : public testing::Test {
protected:
    Bytes Write(CTextMessage& message) {
        Bytes buffer(128);
        CBitStream stream;
        stream.Attach(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
        // Cuts the buffer to the size Write returns, so that comparisons also catch a wrong
        // length.
        buffer.resize(static_cast<size_t>(message.Write(stream)));
        return buffer;
    }

    CLoopbackLink link;
    // Number 6 and version 1 are the values expected in the written header.
    NiceMock<CMockProtocol> protocol{&link.Host(), 6, 1};
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST_F(MsgBaseTest, WriteFramesTheBodyWithProtocolVersionLengthAndCrc) {
    CTextMessage message(&protocol);
    message.text = "ab";
    // The text is preceded by a four-byte count with the high byte first, here 2.
    EXPECT_EQ(Write(message), MakeFrame(6, 1, CTextMessage::kId, {0, 0, 0, 2, 'a', 'b'}));
    EXPECT_FALSE(message.sevenBit);
}

TEST_F(MsgBaseTest, WriteTextCapsAt33Characters) {
    const std::string forty(40, 'x');
    CTextMessage message(&protocol);
    message.text = forty.c_str();
    // The count is capped together with the characters: it says 33, not 40, so the field stays
    // consistent.
    Bytes expected{0, 0, 0, 33};
    expected.resize(expected.size() + 33, 'x');
    EXPECT_EQ(BodyOf(Write(message)), expected);
}

TEST_F(MsgBaseTest, AbsentTextSendsNoCharacters) {
    CTextMessage message(&protocol);
    // A null text still writes its four-byte count, as zero.
    EXPECT_EQ(BodyOf(Write(message)), (Bytes{0, 0, 0, 0}));
}

TEST_F(MsgBaseTest, ReadTextKeepsCapacityLessOneAndLeavesTheRest) {
    Bytes field{0, 0, 0, 40};
    const Bytes chars = Text("0123456789012345678901234567890123456789");
    field.insert(field.end(), chars.begin(), chars.end());
    char buffer[33];
    // Filling the buffer with a visible character shows that ReadText writes the terminator
    // itself.
    std::memset(buffer, '#', sizeof buffer);
    CBitStream stream;
    stream.Attach(field.data(), static_cast<uint32_t>(field.size() * 8));
    CTextMessage::ReadText(stream, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "01234567890123456789012345678901");
    // 33 bytes of room hold 32 characters and the terminator. The position stops after the count
    // and those 32, with the last 8 of the 40 characters unread.
    EXPECT_EQ(stream.GetPosition(), (4u + 32u) * 8);
    EXPECT_FALSE(stream.IsOverrun());
}

struct SFieldCase {
    const char* name;
    int width; // 8, 16 or 32
    uint32_t value;
    bool sevenBit;
    Bytes bytes;
    // Kept apart from value because the seven-bit form of a single byte loses its top bit: 0x84
    // comes back as 0x04.
    uint32_t readBack;
};

void PrintTo(const SFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class FieldFormTest : public testing::TestWithParam<SFieldCase> {};

TEST_P(FieldFormTest, WritesTheFormAndReadsItBack) {
    const SFieldCase& c = GetParam();
    Bytes buffer(8);
    CBitStream stream;
    stream.Attach(buffer.data(), 8 * 8);
    uint32_t read = 0;
    switch (c.width) {
    case 8:
        Tarn::Port::WriteU8Field(stream, static_cast<uint8_t>(c.value), c.sevenBit);
        // Writing and reading share one position, so it must return to the start before the read.
        stream.SetPosition(0);
        read = Tarn::Port::ReadU8Field(stream, c.sevenBit);
        break;
    case 16:
        Tarn::Port::WriteU16Field(stream, static_cast<uint16_t>(c.value), c.sevenBit);
        stream.SetPosition(0);
        read = Tarn::Port::ReadU16Field(stream, c.sevenBit);
        break;
    default:
        Tarn::Port::WriteU32Field(stream, c.value, c.sevenBit);
        stream.SetPosition(0);
        read = Tarn::Port::ReadU32Field(stream, c.sevenBit);
        break;
    }
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.bytes.size())), c.bytes);
    // The position is now the reader's, so this proves that it consumed as many bytes as the
    // writer produced.
    EXPECT_EQ(stream.GetPosition(), c.bytes.size() * 8);
    EXPECT_EQ(read, c.readBack);
}

// The seven-bit form splits a value into groups of seven bits, highest first: three bytes for 16
// bits, five for 32. For example 200 = 1 * 128 + 72 ends in 0x01, 0x48, and 1000000 = 61 * 16384 +
// 4 * 128 + 64 ends in 0x3D, 0x04, 0x40. 0x4081 has a single one in each of its three groups,
// which would expose a wrong shift.
INSTANTIATE_TEST_SUITE_P(
    Forms, FieldFormTest,
    testing::Values(
        SFieldCase{"U8Plain", 8, 0x84, false, {0x84}, 0x84},
        SFieldCase{"U8SevenBit", 8, 0x84, true, {0x04}, 0x04},
        SFieldCase{"U16Plain", 16, 0xFFFF, false, {0xFF, 0xFF}, 0xFFFF},
        SFieldCase{"U16SevenBitMax", 16, 0xFFFF, true, {0x03, 0x7F, 0x7F}, 0xFFFF},
        SFieldCase{"U16SevenBit123", 16, 123, true, {0x00, 0x00, 0x7B}, 123},
        SFieldCase{"U16SevenBit0x4081", 16, 0x4081, true, {0x01, 0x01, 0x01}, 0x4081},
        SFieldCase{"U32Plain", 32, 200, false, {0, 0, 0, 200}, 200},
        SFieldCase{"U32SevenBit200", 32, 200, true, {0x00, 0x00, 0x00, 0x01, 0x48}, 200},
        SFieldCase{
            "U32SevenBitMax", 32, 0xFFFFFFFF, true, {0x0F, 0x7F, 0x7F, 0x7F, 0x7F}, 0xFFFFFFFF},
        SFieldCase{
            "U32SevenBit1000000", 32, 1000000, true, {0x00, 0x00, 0x3D, 0x04, 0x40}, 1000000}));

TEST(SevenBitReadTest, LowGroupsAreMaskedAndTheResultTruncated) {
    // The first three bytes form the 16-bit value, the other five the 32-bit one. If the low
    // groups kept their top bits, the second 0x80 of the five would set bit 28 of the result. The
    // leading 0x80 is shifted beyond 32 bits and vanishes.
    Bytes buffer{0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x81};
    CBitStream stream;
    stream.Attach(buffer.data(), 8 * 8);
    EXPECT_EQ(Tarn::Port::ReadU16Field(stream, true), 0xFFFF);
    EXPECT_EQ(Tarn::Port::ReadU32Field(stream, true), 0x00000001u);
}

} // namespace
