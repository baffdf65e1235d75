/*
 * Builds and edits raw frames for tests: MakeFrame lays out header, body and trailer, then Reseal
 * writes the length word before the CRC, because the CRC covers the length too.
 */
#include "tests/support/Frames.h"

#include "port/Crc16.h"
#include "port/MsgBase.h"

namespace VelaTest {

Bytes MakeFrame(uint32_t protocolId, uint32_t version, uint32_t messageId, const Bytes& body) {
    Bytes frame(Tarn::Port::kFrameHeaderSize);
    PutWord(frame, 4, protocolId);
    PutWord(frame, 8, version);
    PutWord(frame, 12, messageId);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.resize(frame.size() + Tarn::Port::kFrameTrailerSize);
    Reseal(frame);
    return frame;
}

void PutWord(Bytes& frame, size_t offset, uint32_t value) {
    // The shifts are 24, 16, 8 and 0, so 0x0102 is stored as 00 00 01 02.
    for (size_t i = 0; i < 4; ++i) {
        frame[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

void Reseal(Bytes& frame) {
    PutWord(frame, 0, static_cast<uint32_t>(frame.size()));
    ResealCrc(frame);
}

void ResealCrc(Bytes& frame) {
    // The subtraction is unsigned, so the frame must be at least as long as the trailer.
    const uint32_t crcOffset = static_cast<uint32_t>(frame.size()) - Tarn::Port::kFrameTrailerSize;
    const uint16_t crc = Crc16(frame.data(), crcOffset, kCrc16Initial);
    frame[crcOffset] = static_cast<uint8_t>(crc >> 8);
    frame[crcOffset + 1] = static_cast<uint8_t>(crc);
}

Bytes BodyOf(const Bytes& frame) {
    return Bytes(frame.begin() + Tarn::Port::kFrameHeaderSize,
                 frame.end() - Tarn::Port::kFrameTrailerSize);
}

} // namespace VelaTest
