/*
 * Writes and reads the bodies of the control messages between the header and trailer that the port
 * supplies. A message's Write and Read handle the same fields in the same order, so the two must
 * change together. Where a field has a seven-bit form, the header call must come first, because it
 * delivers the flag that selects the form. Read does not report a short body itself; the
 * dispatcher checks the stream for an overrun afterwards.
 */
#include "protocol/ctrl/CtrlMessages.h"

#include "protocol/ctrl/CtrlBase.h"

namespace Tarn::Protocol::Ctrl {

using Port::ReadU16Field;
using Port::ReadU32Field;
using Port::ReadU8Field;
using Port::SMsgHeader;
using Port::WriteU16Field;
using Port::WriteU32Field;
using Port::WriteU8Field;

namespace {

// The reboot mode always goes with its top bit clear.
constexpr uint8_t kModeMask = 0x7F;

} // namespace

CQryVersion::CQryVersion(CCtrlBase* protocol) : CMsgBase(protocol) {}

// The message number is the whole request, so the trailer follows the header directly.
int CQryVersion::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CQryVersion::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CRpyVersion::CRpyVersion(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CRpyVersion::Write(CBitStream& stream) {
    bool sevenBit = false;
    WriteHeader(stream, kId, &sevenBit);
    WriteU8Field(stream, firstByte, sevenBit);
    WriteU8Field(stream, secondByte, sevenBit);
    WriteU16Field(stream, firstWord, sevenBit);
    // mode and fourthByte are held as int but travel as one byte, so just the low eight bits are
    // sent: 260 would arrive as 4.
    WriteU8Field(stream, static_cast<uint8_t>(mode), sevenBit);
    WriteU8Field(stream, static_cast<uint8_t>(fourthByte), sevenBit);
    WriteU16Field(stream, secondWord, sevenBit);
    WriteU16Field(stream, thirdWord, sevenBit);
    WriteU32Field(stream, longWord, sevenBit);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CRpyVersion::Read(CBitStream& stream) {
    SMsgHeader header{};
    // Fills in the flag that every field read below depends on.
    ReadHeader(stream, kId, &header);
    firstByte = ReadU8Field(stream, header.sevenBit);
    secondByte = ReadU8Field(stream, header.sevenBit);
    firstWord = ReadU16Field(stream, header.sevenBit);
    mode = ReadU8Field(stream, header.sevenBit);
    fourthByte = ReadU8Field(stream, header.sevenBit);
    secondWord = ReadU16Field(stream, header.sevenBit);
    thirdWord = ReadU16Field(stream, header.sevenBit);
    longWord = ReadU32Field(stream, header.sevenBit);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CQryProtocol::CQryProtocol(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CQryProtocol::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CQryProtocol::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CRpyProtocol::CRpyProtocol(CCtrlBase* protocol) : CMsgBase(protocol) {}

// The body is a count byte followed by one pair of bytes, number and version, for each supported
// slot.
int CRpyProtocol::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    // The count is known only after the loop, so a zero holds its place. With slots 2 and 7
    // supported at versions 1 and 0, the loop leaves 0, 2, 1, 7, 0 and the first byte then becomes
    // 2.
    const uint32_t countPosition = stream.GetPosition();
    stream.WriteU8(0);
    uint8_t count = 0;
    for (int number = 0; number < Port::CPortBase::kSlotCount; ++number) {
        if (supported[number]) {
            stream.WriteU8(static_cast<uint8_t>(number));
            // A version is cut to its low eight bits here.
            stream.WriteU8(static_cast<uint8_t>(versions[number]));
            ++count;
        }
    }
    // Must precede the trailer, whose CRC has to cover the final count.
    stream.WriteBitsAt(countPosition, count, kBitsPerByte);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CRpyProtocol::Read(CBitStream& stream) {
    // Cleared so that a reused message reports just the protocols of this frame. versions is not
    // cleared, so an entry means something only where supported is true.
    for (bool& flag : supported) {
        flag = false;
    }
    ReadHeader(stream, kId, nullptr);
    const uint8_t count = stream.ReadU8();
    // The count comes from the frame and may promise more pairs than follow; the loop still runs
    // to its end, and the overrun check in ReadWhole then rejects the message. If a number is
    // repeated, its last version stands.
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t number = stream.ReadU8();
        const uint8_t version = stream.ReadU8();
        // Tested after both bytes are read, so that a skipped pair leaves the stream at the next
        // one; the test also keeps the number within both arrays.
        if (number < Port::CPortBase::kSlotCount) {
            supported[number] = true;
            versions[number] = version;
        }
    }
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqReboot::CReqReboot(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CReqReboot::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    // The mask clears the top bit: 132 (0x84) is sent as 4, while 4 is unchanged.
    stream.WriteU8(static_cast<uint8_t>(mode & kModeMask));
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqReboot::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    // Taken as received, without the mask, so mode can be anything from 0 to 255.
    mode = stream.ReadU8();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqBoot::CReqBoot(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CReqBoot::Write(CBitStream& stream) {
    bool sevenBit = false;
    WriteHeader(stream, kId, &sevenBit);
    WriteU32Field(stream, address, sevenBit);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqBoot::Read(CBitStream& stream) {
    SMsgHeader header{};
    ReadHeader(stream, kId, &header);
    address = ReadU32Field(stream, header.sevenBit);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CQryVersionSpec::CQryVersionSpec(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CQryVersionSpec::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    // Unlike the reboot mode, this one keeps its top bit: 132 is sent as 132.
    stream.WriteU8(static_cast<uint8_t>(mode));
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CQryVersionSpec::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    mode = stream.ReadU8();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CRpyVersionSpec::CRpyVersionSpec(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CRpyVersionSpec::Write(CBitStream& stream) {
    bool sevenBit = false;
    WriteHeader(stream, kId, &sevenBit);
    // The status byte is plain even when the flag is set; only the two words after it follow the
    // flag.
    stream.WriteU8(status);
    WriteU16Field(stream, versionNumber, sevenBit);
    WriteU16Field(stream, build, sevenBit);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CRpyVersionSpec::Read(CBitStream& stream) {
    SMsgHeader header{};
    ReadHeader(stream, kId, &header);
    // Replaces the defaults, which stand for an unavailable version until a reply is read.
    status = stream.ReadU8();
    versionNumber = ReadU16Field(stream, header.sevenBit);
    build = ReadU16Field(stream, header.sevenBit);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqSetSerial::CReqSetSerial(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CReqSetSerial::Write(CBitStream& stream) {
    bool sevenBit = false;
    WriteHeader(stream, kId, &sevenBit);
    // The serial goes through the field helper, so it follows the flag the header call returned.
    WriteU32Field(stream, serial, sevenBit);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqSetSerial::Read(CBitStream& stream) {
    SMsgHeader header{};
    ReadHeader(stream, kId, &header);
    serial = ReadU32Field(stream, header.sevenBit);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CAckSetSerial::CAckSetSerial(CCtrlBase* protocol) : CMsgBase(protocol) {}

int CAckSetSerial::Write(CBitStream& stream) {
    // The single result byte has no seven-bit form, so the flag is not asked for.
    WriteHeader(stream, kId, nullptr);
    stream.WriteU8(result);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CAckSetSerial::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    // The code is stored uninterpreted; its meaning is left to the handler.
    result = stream.ReadU8();
    ReadTrailer(stream);
    return ByteCount(stream);
}

} // namespace Tarn::Protocol::Ctrl
