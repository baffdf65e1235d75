// A person-readable account of a firmware container.
#pragma once

#include "tools/cab/Verifier.h"

#include <cstdint>
#include <ostream>

namespace CabTool {

// Writes the directory, then each used image's header and section table with every checksum
// marked good or bad (packed sections are unpacked to check their unpacked checksum), and last
// the verdict of VerifyContainer, which it returns. Reads only [data, data + size); an image that
// does not lie inside the container is named but not read.
// Thread: any. Errors: reported in the text and the result.
SVerifyResult ReportContainer(const std::uint8_t* data, std::uint32_t size, std::ostream& out);

} // namespace CabTool
