#pragma once

#include <cstdint>

// The value every sender and receiver starts the frame CRC from.
constexpr uint16_t kCrc16Initial = 0xFFFF;

// CRC-16 with the polynomial 0x1021, most significant bit first, no reflection and no final
// XOR, one table lookup per byte. Any thread; the table is a constant.
uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial);
