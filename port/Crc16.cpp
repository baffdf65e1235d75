#include "port/Crc16.h"

#include <array>

namespace {

constexpr uint16_t kPolynomial = 0x1021;
constexpr uint16_t kTopBit = 0x8000;
constexpr uint32_t kTableSize = 256;

constexpr uint16_t TableEntry(uint32_t index) {
    uint16_t reg = 0;
    uint16_t data = static_cast<uint16_t>(index << 8);
    for (int step = 0; step < 8; ++step) {
        const bool top = ((reg ^ data) & kTopBit) != 0;
        reg = static_cast<uint16_t>(top ? (reg << 1) ^ kPolynomial : reg << 1);
        data = static_cast<uint16_t>(data << 1);
    }
    return reg;
}

constexpr std::array<uint16_t, kTableSize> BuildTable() {
    std::array<uint16_t, kTableSize> table{};
    for (uint32_t index = 0; index < kTableSize; ++index) {
        table[index] = TableEntry(index);
    }
    return table;
}

// Built once, by the compiler.
constexpr std::array<uint16_t, kTableSize> kTable = BuildTable();

} // namespace

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial) {
    uint16_t crc = initial;
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[(crc >> 8) ^ data[i]]);
    }
    return crc;
}
