/*
 * Checks and unpacks a received frame and writes the fields around a sent one. A frame is a 32-bit
 * length, protocol number, version and message number, then the body and a CRC. Receiving parses
 * the header once into m_header, and ReadHeader later copies it to the message being read, so it
 * describes the latest accepted frame only. Sending must run WriteHeader, body, WriteTrailer in
 * that order.
 */
#include "port/PortUSBBase.h"

#include "port/Crc16.h"
#include "port/ProtocolBase.h"

namespace Tarn::Port {

int CPortUSBBase::Receive(CBitStream& stream) {
    const int code = CheckFrame(stream);
    if (code == PORT_ERROR_NONE) {
        ProtocolAt(m_header.protocolId).OnMessage(stream, &m_header);
    }
    return code;
}

int CPortUSBBase::CheckFrame(CBitStream& stream) {
    const uint32_t size = stream.GetSize() / kBitsPerByte;
    // The size test comes first so that a too-short transfer is refused before its length field is
    // read; that read also moves the stream on to the protocol number.
    if (size < kMinFrameSize || stream.ReadU32() != size) {
        return PORT_ERROR_BUFFER_SIZE;
    }
    const uint32_t crcBytes = size - kFrameTrailerSize;
    const uint32_t received =
        stream.PeekBitsAt(crcBytes * kBitsPerByte, kFrameTrailerSize * kBitsPerByte);
    // The CRC covers everything before the trailer, the length field included.
    if (received != Crc16(stream.GetData(), crcBytes, kCrc16Initial)) {
        return PORT_ERROR_CRC;
    }
    const uint32_t protocolId = stream.ReadU32();
    if (protocolId >= static_cast<uint32_t>(kSlotCount)) {
        return PORT_ERROR_UNKNOWN_PROTOCOL;
    }
    const uint32_t version = stream.ReadU32();
    const uint32_t messageId = stream.ReadU32();
    m_header = SMsgHeader{protocolId, version, messageId, false, size - kMinFrameSize};
    return PORT_ERROR_NONE;
}

void CPortUSBBase::ReadHeader(CProtocolBase*, CBitStream&, uint32_t, SMsgHeader* header) {
    if (header != nullptr) {
        *header = m_header;
    }
}

void CPortUSBBase::WriteHeader(CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                               bool* sevenBit) {
    // Leaves the length field unwritten, since the size is known only once the body is finished;
    // WriteTrailer fills it in.
    stream.SetPosition(kFrameLengthBits);
    stream.WriteU32(static_cast<uint32_t>(protocol->GetProtocolId()));
    stream.WriteU32(static_cast<uint32_t>(protocol->GetVersion()));
    stream.WriteU32(messageId);
    if (sevenBit != nullptr) {
        *sevenBit = false;
    }
}

void CPortUSBBase::ReadTrailer(CProtocolBase*, CBitStream& stream) {
    stream.ReadU16();
}

void CPortUSBBase::WriteTrailer(CProtocolBase*, CBitStream& stream) {
    const uint32_t bytes = stream.GetPosition() / kBitsPerByte;
    // The length must be in place before the CRC is computed, because the CRC covers it. It counts
    // the trailer too, which is what CheckFrame compares with the transfer size.
    stream.WriteBitsAt(0, bytes + kFrameTrailerSize, kFrameLengthBits);
    stream.WriteU16(Crc16(stream.GetData(), bytes, kCrc16Initial));
}

} // namespace Tarn::Port
