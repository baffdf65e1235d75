// The additive 16-bit byte sum of the firmware container's checks and of the image transfer's
// closing checksum.
#pragma once

#include <cstdint>

// Returns initial plus every one of the count bytes (each 0 to 255), modulo 65536. Reads exactly
// count bytes from bytes; bytes may be null when count is 0.
// Thread: any. Errors: none.
std::uint16_t Sum16(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t initial);
