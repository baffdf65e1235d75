// Generated section content that stands in for real firmware: instruction-like 32-bit words with
// the repetition of compiled code, so that it packs roughly as code does (to about a third).
#pragma once

#include <cstdint>
#include <vector>

namespace CabTool {

// Returns size bytes generated from seed; the same seed and size give the same bytes on every
// machine and every run. Thread: any. Errors: std::bad_alloc when size bytes cannot be held.
std::vector<std::uint8_t> GenerateCode(std::uint64_t seed, std::uint32_t size);

} // namespace CabTool
