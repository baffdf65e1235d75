#include "update/Sum16.h"

std::uint16_t Sum16(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t initial) {
    // A 32-bit accumulator wraps at a multiple of 65536, so its low half is the sum modulo 65536;
    // the wider sum lets the compiler vectorise the loop.
    std::uint32_t sum = initial;
    for (std::uint32_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint16_t>(sum);
}
