#pragma once

#include <cstdint>

// The value every sender and receiver starts the frame CRC from.
constexpr uint16_t kCrc16Initial = 0xFFFF;

// CRC-16 with the polynomial 0x1021, most significant bit first, no reflection and no final
// XOR. Eight bytes a step from eight tables, still one table lookup per byte, so that the CRC of
// a full frame keeps pace with the link. Any thread; the tables are constants.
uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial);

// The same CRC one byte a step from one table: the form the stepped one must always agree with.
// Any thread.
uint16_t Crc16Bytewise(const uint8_t* data, uint32_t length, uint16_t initial);
