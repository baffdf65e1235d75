#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VelaTest {

using Bytes = std::vector<uint8_t>;

// A frame with the given header words and body, and a correct length field and CRC.
Bytes MakeFrame(uint32_t protocolId, uint32_t version, uint32_t messageId, const Bytes& body);
// Writes a big-endian u32 at a byte offset, as a header word.
void PutWord(Bytes& frame, size_t offset, uint32_t value);
// Rewrites the CRC of an edited frame.
void ResealCrc(Bytes& frame);
// Rewrites the length field and the CRC of an edited frame.
void Reseal(Bytes& frame);
// The bytes between the header and the CRC.
Bytes BodyOf(const Bytes& frame);

} // namespace VelaTest
