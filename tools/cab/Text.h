// Small texts shared by the container tool's reports. Thread: any. Errors: none.
#pragma once

#include "update/BinFile.h"

#include <cstdint>
#include <string>

namespace CabTool {

// value as 0x-prefixed upper-case hexadecimal of at least digits digits.
std::string HexText(std::uint32_t value, int digits);

// The section's tag as text, with bytes that are no tag character written as \xNN.
std::string TagText(const BinSection& section);

} // namespace CabTool
