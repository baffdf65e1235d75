/*
 * Encodes and decodes message frames on a bit stream. Header and trailer calls pass to the bound
 * protocol; BeginBody runs the header step and turns its result into the context for the field
 * writer or reader, so header, fields and trailer follow in that order. The free functions code
 * single fields, each in a plain or a seven-bit form, and a reader must be given the same form the
 * writer used or it consumes a different number of bytes.
 */
#include "port/MsgBase.h"

#include "port/ProtocolBase.h"

#include <cstring>

namespace Tarn::Port {

namespace {

constexpr int kSevenBitStep = 7;
// Shift of the leading group: 2 bits of a u16, 4 bits of a u32 stand above it.
constexpr int kU16TopShift = 2 * kSevenBitStep;
constexpr int kU32TopShift = 4 * kSevenBitStep;

// Seven-bit groups, most significant first; the leading group is not masked when read.
void WriteGroups(CBitStream& stream, uint32_t value, int topShift) {
    // For the u16 0xABCD the shifts 14, 7 and 0 give the bytes 0x02, 0x57 and 0x4D.
    for (int shift = topShift; shift >= 0; shift -= kSevenBitStep) {
        stream.WriteU8(static_cast<uint8_t>((value >> shift) & kSevenBitMask));
    }
}

uint32_t ReadGroups(CBitStream& stream, int topShift) {
    uint32_t value = static_cast<uint32_t>(stream.ReadU8()) << topShift;
    for (int shift = topShift - kSevenBitStep; shift >= 0; shift -= kSevenBitStep) {
        value |= static_cast<uint32_t>(stream.ReadU8() & kSevenBitMask) << shift;
    }
    return value;
}

} // namespace

void CMsgBase::WriteHeader(CBitStream& stream, uint32_t messageId, bool* sevenBit) {
    m_protocol->WriteHeader(stream, messageId, sevenBit);
}

void CMsgBase::WriteTrailer(CBitStream& stream) {
    m_protocol->WriteTrailer(stream);
}

void CMsgBase::ReadHeader(CBitStream& stream, uint32_t messageId, SMsgHeader* header) {
    m_protocol->ReadHeader(stream, messageId, header);
}

void CMsgBase::ReadTrailer(CBitStream& stream) {
    m_protocol->ReadTrailer(stream);
}

SFieldContext CMsgBase::BeginBody(CBitStream& stream, uint32_t messageId,
                                  EFieldDirection direction) {
    if (direction == EFieldDirection::Write) {
        bool sevenBit = false;
        WriteHeader(stream, messageId, &sevenBit);
        // The version comes from the protocol in both directions; when reading, the one in the
        // received header is not used here.
        return {stream, sevenBit, m_protocol->GetVersion()};
    }
    SMsgHeader header{};
    ReadHeader(stream, messageId, &header);
    return {stream, header.sevenBit, m_protocol->GetVersion()};
}

void CMsgBase::WriteText(const char* text, CBitStream& stream) {
    WriteTextField(stream, text);
}

void CMsgBase::ReadText(CBitStream& stream, char* buffer, uint32_t capacity) {
    ReadTextField(stream, buffer, capacity);
}

int CMsgBase::ByteCount(const CBitStream& stream) {
    // A position inside a byte rounds down: 20 bits count as 2 bytes.
    return static_cast<int>(stream.GetPosition() / kBitsPerByte);
}

void WriteU8Field(CBitStream& stream, uint8_t value, bool sevenBit) {
    stream.WriteU8(sevenBit ? value & kSevenBitMask : value);
}

void WriteU16Field(CBitStream& stream, uint16_t value, bool sevenBit) {
    if (sevenBit) {
        WriteGroups(stream, value, kU16TopShift);
    } else {
        stream.WriteU16(value);
    }
}

void WriteU32Field(CBitStream& stream, uint32_t value, bool sevenBit) {
    if (sevenBit) {
        WriteGroups(stream, value, kU32TopShift);
    } else {
        stream.WriteU32(value);
    }
}

uint8_t ReadU8Field(CBitStream& stream, bool sevenBit) {
    const uint8_t value = stream.ReadU8();
    return sevenBit ? value & kSevenBitMask : value;
}

uint16_t ReadU16Field(CBitStream& stream, bool sevenBit) {
    // Bits above the low two of the leading byte land at bit 16 or higher, and the cast drops
    // them. In the u32 form the shift by 28 pushes the excess out of the value by itself.
    return sevenBit ? static_cast<uint16_t>(ReadGroups(stream, kU16TopShift)) : stream.ReadU16();
}

uint32_t ReadU32Field(CBitStream& stream, bool sevenBit) {
    return sevenBit ? ReadGroups(stream, kU32TopShift) : stream.ReadU32();
}

uint32_t ReadU32FieldUnmasked(CBitStream& stream, bool sevenBit) {
    if (!sevenBit) {
        return stream.ReadU32();
    }
    uint32_t value = 0;
    for (int shift = kU32TopShift; shift >= 0; shift -= kSevenBitStep) {
        // OR-ing whole bytes lets a top bit through: a last byte of 0x80 sets bit 7, the lowest
        // bit of the next group, where ReadU32Field would drop it.
        value |= static_cast<uint32_t>(stream.ReadU8()) << shift;
    }
    return value;
}

void WriteTextField(CBitStream& stream, const char* text) {
    // strnlen stops at the limit, so a text of 40 characters is sent as 33, and a buffer of 33 or
    // more characters needs no terminator.
    const uint32_t count = text == nullptr ? 0 : strnlen(text, kTextFieldMaxChars);
    stream.WriteU32(count);
    stream.WriteBytes(reinterpret_cast<const uint8_t*>(text), count);
}

void ReadTextField(CBitStream& stream, char* buffer, uint32_t capacity) {
    const uint32_t count = stream.ReadU32();
    // The count comes from the stream, so the buffer size bounds the loop. With a capacity of 8
    // and a count of 10, 7 characters are stored, the zero goes to index 7 and 3 characters stay
    // unread.
    const uint32_t kept = count < capacity - 1 ? count : capacity - 1;
    for (uint32_t i = 0; i < kept; ++i) {
        buffer[i] = static_cast<char>(stream.ReadU8());
    }
    buffer[kept] = '\0';
}

} // namespace Tarn::Port
