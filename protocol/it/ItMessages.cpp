#include "protocol/it/ItMessages.h"

#include "protocol/it/ITBase.h"

namespace Tarn::Protocol::IT {

using Port::SMsgHeader;
using Port::WriteU32Field;

namespace {

// The seven-bit u32: five bytes holding bits 31-28, 27-21, 20-14, 13-7 and 6-0.
constexpr int kSevenBitGroups = 5;
constexpr int kSevenBitStep = 7;

// Image-transfer bodies put the five bytes together without masking them, so a byte with its
// top bit set spills into the group above.
uint32_t ReadU32Unmasked(CBitStream& stream) {
    uint32_t value = 0;
    for (int shift = (kSevenBitGroups - 1) * kSevenBitStep; shift >= 0; shift -= kSevenBitStep) {
        value |= static_cast<uint32_t>(stream.ReadU8()) << shift;
    }
    return value;
}

uint32_t ReadLongField(CBitStream& stream, bool sevenBit) {
    return sevenBit ? ReadU32Unmasked(stream) : stream.ReadU32();
}

void WriteBlock(CBitStream& stream, uint32_t length, const uint8_t* data) {
    stream.WriteU32(length);
    stream.WriteBytes(data, length);
}

// Leaves data null when the block runs past the received bytes; the stream is then overrun.
const uint8_t* ReadBlock(CBitStream& stream, uint32_t& length) {
    length = stream.ReadU32();
    return stream.ReadBytes(length);
}

} // namespace

CQryInfo::CQryInfo(CITBase* protocol) : CMsgBase(protocol) {}

int CQryInfo::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CQryInfo::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CRpyInfo::CRpyInfo(CITBase* protocol) : CMsgBase(protocol) {}

int CRpyInfo::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    for (const InfoTable& table : tables) {
        stream.WriteU16(table.count);
        for (uint16_t i = 0; i < table.EntryCount(); ++i) {
            stream.WriteU32(table.entries[i].address);
            stream.WriteU32(table.entries[i].aux);
            stream.WriteU32(table.entries[i].blockSize);
        }
    }
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CRpyInfo::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    for (InfoTable& table : tables) {
        table.count = stream.ReadU16();
        for (uint16_t i = 0; i < table.EntryCount(); ++i) {
            table.entries[i].address = stream.ReadU32();
            table.entries[i].aux = stream.ReadU32();
            table.entries[i].blockSize = stream.ReadU32();
        }
    }
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqXfrBegin::CReqXfrBegin(CITBase* protocol) : CMsgBase(protocol) {}

int CReqXfrBegin::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(memory);
    stream.WriteU16(reserved);
    stream.WriteU32(address);
    stream.WriteU32(length);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqXfrBegin::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    memory = stream.ReadU16();
    reserved = stream.ReadU16();
    address = stream.ReadU32();
    length = stream.ReadU32();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CAckBase::CAckBase(CITBase* protocol, uint32_t messageId)
    : CMsgBase(protocol), m_messageId(messageId) {}

int CAckBase::Write(CBitStream& stream) {
    WriteHeader(stream, m_messageId, nullptr);
    stream.WriteU16(result);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CAckBase::Read(CBitStream& stream) {
    ReadHeader(stream, m_messageId, nullptr);
    result = stream.ReadU16();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqXfrData::CReqXfrData(CITBase* protocol) : CMsgBase(protocol) {}

int CReqXfrData::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteBlock(stream, length, data);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqXfrData::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    data = ReadBlock(stream, length);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqXfrEnd::CReqXfrEnd(CITBase* protocol) : CMsgBase(protocol) {}

int CReqXfrEnd::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(checksum);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqXfrEnd::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    checksum = stream.ReadU16();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqErase::CReqErase(CITBase* protocol) : CMsgBase(protocol) {}

int CReqErase::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(memory);
    stream.WriteU16(reserved);
    stream.WriteU32(block);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqErase::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    memory = stream.ReadU16();
    reserved = stream.ReadU16();
    block = stream.ReadU32();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqReset::CReqReset(CITBase* protocol) : CMsgBase(protocol) {}

int CReqReset::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqReset::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqChecksum::CReqChecksum(CITBase* protocol) : CMsgBase(protocol) {}

int CReqChecksum::Write(CBitStream& stream) {
    bool sevenBit = false;
    WriteHeader(stream, kId, &sevenBit);
    stream.WriteU8(firstByte);
    stream.WriteU8(secondByte);
    WriteU32Field(stream, firstLong, sevenBit);
    WriteU32Field(stream, secondLong, sevenBit);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqChecksum::Read(CBitStream& stream) {
    SMsgHeader header{};
    ReadHeader(stream, kId, &header);
    firstByte = stream.ReadU8();
    secondByte = stream.ReadU8();
    firstLong = ReadLongField(stream, header.sevenBit);
    secondLong = ReadLongField(stream, header.sevenBit);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CRpyChecksum::CRpyChecksum(CITBase* protocol) : CMsgBase(protocol) {}

int CRpyChecksum::Write(CBitStream& stream) {
    bool sevenBit = false;
    WriteHeader(stream, kId, &sevenBit);
    stream.WriteU8(firstByte);
    WriteU32Field(stream, longWord, sevenBit);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CRpyChecksum::Read(CBitStream& stream) {
    SMsgHeader header{};
    ReadHeader(stream, kId, &header);
    firstByte = stream.ReadU8();
    longWord = ReadLongField(stream, header.sevenBit);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqMemDump::CReqMemDump(CITBase* protocol) : CMsgBase(protocol) {}

int CReqMemDump::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(memory);
    stream.WriteU16(reserved);
    stream.WriteU32(address);
    stream.WriteU32(length);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqMemDump::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    memory = stream.ReadU16();
    reserved = stream.ReadU16();
    address = stream.ReadU32();
    length = stream.ReadU32();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CAckMemDump::CAckMemDump(CITBase* protocol) : CMsgBase(protocol) {}

int CAckMemDump::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(result);
    WriteBlock(stream, length, data);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CAckMemDump::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    result = stream.ReadU16();
    data = ReadBlock(stream, length);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqMemWrite::CReqMemWrite(CITBase* protocol) : CMsgBase(protocol) {}

bool CReqMemWrite::HasExtra() const {
    return GetProtocol()->GetVersion() != 0;
}

int CReqMemWrite::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(memory);
    stream.WriteU16(reserved);
    stream.WriteU32(address);
    if (HasExtra()) {
        stream.WriteU32(extra);
    }
    WriteBlock(stream, length, data);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqMemWrite::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    memory = stream.ReadU16();
    reserved = stream.ReadU16();
    address = stream.ReadU32();
    if (HasExtra()) {
        extra = stream.ReadU32();
    }
    data = ReadBlock(stream, length);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CAckMemWrite::CAckMemWrite(CITBase* protocol) : CMsgBase(protocol) {}

int CAckMemWrite::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU16(result);
    stream.WriteU32(value);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CAckMemWrite::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    result = stream.ReadU16();
    value = stream.ReadU32();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqUpdRefChecksum::CReqUpdRefChecksum(CITBase* protocol) : CMsgBase(protocol) {}

int CReqUpdRefChecksum::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqUpdRefChecksum::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

} // namespace Tarn::Protocol::IT
