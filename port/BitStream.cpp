/*
 * Moves integers and byte blocks through a buffer at a position counted in bits. ReadBits and
 * WriteBits do the bit work on one or two bytes, and the wider forms are built from them, high
 * part first. Block calls divide the position down to a byte index, so they need it aligned. Reads
 * that do not fit end in Overrun, while writes rely on the caller's buffer being large enough.
 */
#include "port/BitStream.h"

#include <cstring>

namespace {

// Bit fields of at most 8 bits are handled in a 16-bit window over the byte at the position
// and the next one.
constexpr uint32_t kWindowBits = 16;

uint16_t LowMask(uint32_t count) {
    return static_cast<uint16_t>((1u << count) - 1);
}

} // namespace

void CBitStream::Attach(uint8_t* data, uint32_t size) {
    m_position = 0;
    m_data = data;
    m_size = size;
    m_overrun = false;
}

// The position is taken unchecked; a read tests it against the size later.
uint32_t CBitStream::SetPosition(uint32_t position) {
    const uint32_t previous = m_position;
    m_position = position;
    return previous;
}

uint8_t CBitStream::Overrun() {
    m_position = m_size;
    m_overrun = true;
    return 0;
}

uint8_t CBitStream::ReadBits(uint32_t count) {
    if (!Fits(count)) {
        return Overrun();
    }
    // Nothing to read, and at the end of the buffer there is no byte under the position.
    if (count == 0) {
        return 0;
    }
    const uint32_t byte = m_position / kBitsPerByte;
    // The distance from the field's last bit to the window's low end. Position 13 with count 5
    // gives byte 1 and shift 16 - 5 - 5 = 6: three bits from that byte and two from the next.
    const uint32_t shift = kWindowBits - m_position % kBitsPerByte - count;
    uint32_t window = static_cast<uint32_t>(m_data[byte]) << kBitsPerByte;
    // At a shift of 8 or more the field ends within the first byte, and the next one may lie
    // outside the buffer.
    if (shift < kBitsPerByte) {
        window |= m_data[byte + 1];
    }
    m_position += count;
    return static_cast<uint8_t>((window >> shift) & LowMask(count));
}

void CBitStream::WriteBits(uint8_t value, uint32_t count) {
    const uint32_t byte = m_position / kBitsPerByte;
    const uint32_t shift = kWindowBits - m_position % kBitsPerByte - count;
    const uint32_t mask = static_cast<uint32_t>(LowMask(count)) << shift;
    const uint32_t bits = (static_cast<uint32_t>(value) << shift) & mask;
    // The window's high half belongs to this byte, so mask and bits are shifted down by 8 to reach
    // it.
    m_data[byte] =
        static_cast<uint8_t>((m_data[byte] & ~(mask >> kBitsPerByte)) | (bits >> kBitsPerByte));
    if (shift < kBitsPerByte) {
        m_data[byte + 1] = static_cast<uint8_t>((m_data[byte + 1] & ~mask) | bits);
    }
    m_position += count;
}

uint16_t CBitStream::ReadU16() {
    // Read in its own statement, because the operands of | have no fixed order of evaluation.
    const uint16_t high = ReadU8();
    return static_cast<uint16_t>((high << kBitsPerByte) | ReadU8());
}

uint32_t CBitStream::ReadU32() {
    const uint32_t high = ReadU16();
    return (high << 16) | ReadU16();
}

void CBitStream::WriteU16(uint16_t value) {
    WriteU8(static_cast<uint8_t>(value >> kBitsPerByte));
    WriteU8(static_cast<uint8_t>(value));
}

void CBitStream::WriteU32(uint32_t value) {
    WriteU16(static_cast<uint16_t>(value >> 16));
    WriteU16(static_cast<uint16_t>(value));
}

uint32_t CBitStream::PeekBitsAt(uint32_t position, uint32_t count) {
    const uint32_t previous = SetPosition(position);
    uint32_t value = 0;
    for (uint32_t left = count; left > 0;) {
        const uint32_t step = left < kBitsPerByte ? left : kBitsPerByte;
        value = (value << step) | ReadBits(step);
        left -= step;
    }
    // Undoes the jump to the end that a failed read makes; the overrun flag stays set.
    m_position = previous;
    return value;
}

void CBitStream::WriteBitsAt(uint32_t position, uint32_t value, uint32_t count) {
    const uint32_t previous = SetPosition(position);
    for (uint32_t left = count; left > 0;) {
        const uint32_t step = left < kBitsPerByte ? left : kBitsPerByte;
        left -= step;
        // The high bits go first: for a count of 12, value >> 4 is written as 8 bits, then the low
        // 4 bits.
        WriteBits(static_cast<uint8_t>(value >> left), step);
    }
    m_position = previous;
}

void CBitStream::WriteBytes(const uint8_t* bytes, uint32_t count) {
    if (count == 0) {
        return; // bytes may then be null, which memcpy does not take
    }
    std::memcpy(m_data + m_position / kBitsPerByte, bytes, count);
    m_position += count * kBitsPerByte;
}

const uint8_t* CBitStream::ReadBytes(uint32_t count) {
    // Widened before multiplying, since a count of 0x20000000 times 8 would wrap to 0 in 32 bits
    // and seem to fit.
    if (!Fits(static_cast<uint64_t>(count) * kBitsPerByte)) {
        Overrun();
        return nullptr;
    }
    const uint8_t* bytes = m_data + m_position / kBitsPerByte;
    m_position += count * kBitsPerByte;
    return bytes;
}
