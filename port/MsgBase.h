#pragma once

#include "port/BitStream.h"
#include "port/FieldArchive.h"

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
// The bits a byte keeps in a seven-bit form.
constexpr uint8_t kSevenBitMask = 0x7F;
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
// plain fields only and allocate nothing; each lists its body's fields once, in Fields(archive),
// which both Write and Read walk (CFieldMessage). Thread: the GUI thread, like their protocol.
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

    // Writes the whole frame, the body by the field list of fields; returns its size in bytes.
    template <class TFields>
    int WriteFields(CBitStream& stream, uint32_t messageId, TFields& fields) {
        CFieldWriter writer(BeginBody(stream, messageId, EFieldDirection::Write));
        fields.Fields(writer);
        WriteTrailer(stream);
        return ByteCount(stream);
    }
    // Reads the body of a received frame by the field list of fields, as Read does.
    template <class TFields>
    int ReadFields(CBitStream& stream, uint32_t messageId, TFields& fields) {
        CFieldReader reader(BeginBody(stream, messageId, EFieldDirection::Read));
        fields.Fields(reader);
        ReadTrailer(stream);
        return ByteCount(stream);
    }

    // A u32 count and that many characters, at most kTextFieldMaxChars; null sends none.
    static void WriteText(const char* text, CBitStream& stream);
    // Keeps at most capacity - 1 characters (capacity at least 1) and a terminating zero;
    // characters beyond them stay unread, so a text field stands last in a body.
    static void ReadText(CBitStream& stream, char* buffer, uint32_t capacity);

    // The stream position in whole bytes, what Write and Read return.
    static int ByteCount(const CBitStream& stream);

private:
    // Writes or takes the header; the body's context, with the seven-bit form the header gives.
    SFieldContext BeginBody(CBitStream& stream, uint32_t messageId, EFieldDirection direction);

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
// The seven-bit u32 put together without masking its bytes: a byte with its top bit set spills
// into the group above. Plain when sevenBit is clear.
uint32_t ReadU32FieldUnmasked(CBitStream& stream, bool sevenBit);

// The text field: what CMsgBase::WriteText and ReadText do.
void WriteTextField(CBitStream& stream, const char* text);
void ReadTextField(CBitStream& stream, char* buffer, uint32_t capacity);

} // namespace Tarn::Port
