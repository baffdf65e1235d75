// The additive 16-bit byte sum of the firmware container's checks and of the image transfer's
// closing checksum. Header-only, so that the container readers use it without the rest of the
// framework.
#pragma once

#include <cstdint>

// Returns initial plus every one of the count bytes (each 0 to 255), modulo 65536. Reads exactly
// count bytes from bytes; bytes may be null when count is 0.
// Thread: any. Errors: none.
inline std::uint16_t Sum16(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t initial) {
    // A 32-bit accumulator wraps at a multiple of 65536, so its low half is the sum modulo 65536;
    // the wider sum lets the compiler vectorise the loop.
    std::uint32_t sum = initial;
    for (std::uint32_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint16_t>(sum);
}
