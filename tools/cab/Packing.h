// The packing of packed sections: one zlib stream per section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CabTool {

// Packs bytes into a zlib stream at a fixed level, window and memory level, so that the same
// bytes always pack to the same stream. Thread: any. Errors: XCabError when zlib fails.
std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& bytes);

// What a packed section's stored bytes unpack to.
struct SUnpacked {
    std::string error;       // why the bytes are not one whole zlib stream; empty when they are
    std::uint64_t size = 0;  // bytes unpacked (counting stops past the limit given)
    std::uint16_t sum16 = 0; // Sum16 of the unpacked bytes
};

// Unpacks count stored bytes without keeping the result, summing what comes out. The stored
// bytes must be exactly one zlib stream; unpacking stops once more than limit bytes come out.
// Reads only [stored, stored + count). Thread: any. Errors: reported in SUnpacked::error.
SUnpacked Unpack(const std::uint8_t* stored, std::uint32_t count, std::uint32_t limit);

} // namespace CabTool
