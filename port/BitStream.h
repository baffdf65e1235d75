#pragma once

#include <cstdint>

constexpr uint32_t kBitsPerByte = 8;

// A cursor over a caller's byte buffer, addressed in bits, most significant bit first and
// big-endian. It owns nothing and lives on the stack of whoever sends or receives.
//
// Writes are not checked against the size: senders size their buffers for the largest frame
// they build. Reads never leave the buffer: reads go in steps of at most 8 bits, and a step that
// does not fit returns 0, moves the position to the end and sets the overrun flag, so every later
// read fails the same way. A protocol drops a message whose reading overran
// (CProtocolBase::ReadWhole).
//
// Thread: whichever thread owns the buffer; a stream is never shared.
class CBitStream {
public:
    // Binds the stream to size bits at data, position 0, overrun flag clear.
    void Attach(uint8_t* data, uint32_t size);

    uint32_t GetPosition() const { return m_position; }
    // Returns the previous position.
    uint32_t SetPosition(uint32_t position);
    uint32_t GetSize() const { return m_size; }
    uint8_t* GetData() const { return m_data; }
    // True once a read has run past the end.
    bool IsOverrun() const { return m_overrun; }

    // count from 0 to 8, at any bit position; 0 reads nothing and gives 0.
    uint8_t ReadBits(uint32_t count);
    // Writes the low count bits of value (count from 1 to 8), keeping the other bits of the
    // touched bytes.
    void WriteBits(uint8_t value, uint32_t count);

    uint8_t ReadU8() { return ReadBits(8); }
    uint16_t ReadU16();
    uint32_t ReadU32();
    void WriteU8(uint8_t value) { WriteBits(value, 8); }
    void WriteU16(uint16_t value);
    void WriteU32(uint32_t value);

    // count from 1 to 32; neither moves the position. A peek past the end reads zeros for the
    // missing bits and marks the stream overrun, like any read.
    uint32_t PeekBitsAt(uint32_t position, uint32_t count);
    void WriteBitsAt(uint32_t position, uint32_t value, uint32_t count);

    // Byte blocks, at a byte-aligned position (every field of the wire protocols is).
    void WriteBytes(const uint8_t* bytes, uint32_t count);
    // Points at count received bytes in place and steps over them; null (and overrun) when
    // they run past the end.
    const uint8_t* ReadBytes(uint32_t count);

private:
    bool Fits(uint64_t bits) const { return m_position + bits <= m_size; }
    uint8_t Overrun();

    uint32_t m_position = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_overrun = false;
};
