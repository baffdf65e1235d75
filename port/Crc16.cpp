#include "port/Crc16.h"

#include <array>

namespace {

constexpr uint16_t kPolynomial = 0x1021;
constexpr uint16_t kTopBit = 0x8000;
constexpr uint32_t kTableSize = 256;
// Bytes taken per step, one table for each.
constexpr uint32_t kStepBytes = 8;

using Table = std::array<uint16_t, kTableSize>;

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

constexpr uint16_t Advance(uint16_t crc, uint8_t byte, const Table& table) {
    return static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ byte]);
}

// Table k holds, for each byte b, the CRC (from 0) of b followed by k zero bytes: what b adds to
// the CRC when k more bytes follow it in the same step. Table 0 is the byte-wise table.
constexpr std::array<Table, kStepBytes> BuildTables() {
    std::array<Table, kStepBytes> tables{};
    for (uint32_t index = 0; index < kTableSize; ++index) {
        tables[0][index] = TableEntry(index);
    }
    for (uint32_t k = 1; k < kStepBytes; ++k) {
        for (uint32_t index = 0; index < kTableSize; ++index) {
            tables[k][index] = Advance(tables[k - 1][index], 0, tables[0]);
        }
    }
    return tables;
}

// Built once, by the compiler.
constexpr std::array<Table, kStepBytes> kTables = BuildTables();

} // namespace

// The CRC is linear and its register is two bytes wide, so a step folds the register into the
// step's first two bytes and adds up what each of the eight bytes contributes on its own.
uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial) {
    uint16_t crc = initial;
    uint32_t i = 0;
    for (; length - i >= kStepBytes; i += kStepBytes) {
        const uint8_t* b = data + i;
        crc = kTables[7][(crc >> 8) ^ b[0]] ^ kTables[6][(crc & 0xFF) ^ b[1]] ^ kTables[5][b[2]] ^
              kTables[4][b[3]] ^ kTables[3][b[4]] ^ kTables[2][b[5]] ^ kTables[1][b[6]] ^
              kTables[0][b[7]];
    }
    return Crc16Bytewise(data + i, length - i, crc);
}

uint16_t Crc16Bytewise(const uint8_t* data, uint32_t length, uint16_t initial) {
    uint16_t crc = initial;
    for (uint32_t i = 0; i < length; ++i) {
        crc = Advance(crc, data[i], kTables[0]);
    }
    return crc;
}
