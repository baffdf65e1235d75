#pragma once

#include "port/BitStream.h"

#include <cstdint>

namespace Tarn::Port {

class CProtocolBase;

// The frame: a header of four u32 (length, protocol, version, message), the body, the CRC.
constexpr uint32_t kFrameHeaderSize = 16;
constexpr uint32_t kFrameTrailerSize = sizeof(uint16_t);
constexpr uint32_t kMinFrameSize = kFrameHeaderSize + kFrameTrailerSize;
// The length field leads the frame; the trailer fills it in last.
constexpr uint32_t kFrameLengthBits = 32;
// The largest frame the tool sends or takes, whatever a device announces: the USB transport moves
// at most this many bytes per frame each way.
constexpr uint32_t kMaxFrameSize = 49152;
// A text field carries at most this many characters.
constexpr uint32_t kTextFieldMaxChars = 33;

// The header of a received frame, as the port hands it to a protocol.
struct SMsgHeader {
    uint32_t protocolId;
    uint32_t version;
    uint32_t messageId;
    bool sevenBit; // read the body fields in their seven-bit forms
    uint32_t bodyLength;
};

// Base of every message: a short-lived stack value bound to the protocol that builds or
// receives it. The header and trailer go through that protocol to its port. Messages hold
// plain fields only and allocate nothing. Thread: the GUI thread, like their protocol.
class CMsgBase {
public:
    // Writes the whole frame; returns its size in bytes.
    virtual int Write(CBitStream& stream) = 0;
    // Reads the body of a received frame (the port has consumed the header) and steps over the
    // CRC; returns the position reached in bytes. Reading past the received bytes sets the
    // stream's overrun flag.
    virtual int Read(CBitStream& stream) = 0;

protected:
    explicit CMsgBase(CProtocolBase* protocol) : m_protocol(protocol) {}
    CMsgBase(const CMsgBase&) = default;
    CMsgBase& operator=(const CMsgBase&) = default;
    ~CMsgBase() = default;

    CProtocolBase* GetProtocol() const { return m_protocol; }

    // Leaves the stream at the first body byte; sevenBit, if given, receives the body form.
    void WriteHeader(CBitStream& stream, uint32_t messageId, bool* sevenBit);
    // Fills in the length field and appends the CRC.
    void WriteTrailer(CBitStream& stream);
    // Copies the header of the frame being read into header, if given; the stream stays.
    void ReadHeader(CBitStream& stream, uint32_t messageId, SMsgHeader* header);
    // Steps over the CRC, which the port has already checked.
    void ReadTrailer(CBitStream& stream);

    // A u32 count and that many characters, at most kTextFieldMaxChars; null sends none.
    static void WriteText(const char* text, CBitStream& stream);
    // Keeps at most capacity - 1 characters (capacity at least 1) and a terminating zero;
    // characters beyond them stay unread, so a text field stands last in a body.
    static void ReadText(CBitStream& stream, char* buffer, uint32_t capacity);

    // The stream position in whole bytes, what Write and Read return.
    static int ByteCount(const CBitStream& stream);

private:
    CProtocolBase* m_protocol;
};

// Body fields in their plain form, or in their seven-bit form (every byte's top bit clear)
// when sevenBit is set: u8 as value & 0x7F, u16 in three bytes (2, 7 and 7 bits), u32 in five
// bytes (4, 7, 7, 7 and 7 bits).
void WriteU8Field(CBitStream& stream, uint8_t value, bool sevenBit);
void WriteU16Field(CBitStream& stream, uint16_t value, bool sevenBit);
void WriteU32Field(CBitStream& stream, uint32_t value, bool sevenBit);
uint8_t ReadU8Field(CBitStream& stream, bool sevenBit);
uint16_t ReadU16Field(CBitStream& stream, bool sevenBit);
uint32_t ReadU32Field(CBitStream& stream, bool sevenBit);

} // namespace Tarn::Port
