// Lays out a firmware container from its description.
#pragma once

#include "tools/cab/Description.h"

#include <cstdint>
#include <vector>

namespace CabTool {

// Builds the container: the directory, then each image at the next even offset, the images back
// to back; in each image the header, then the sections' stored bytes in table order from the
// end of the header, each at an even offset (a zero byte follows an odd stored size). An image
// and the container end with their last stored byte; unused directory entries are offset 0,
// length 0. Checksums are the complements of the full 32-bit byte sums. The result is not
// checked against the validity rules: VerifyContainer does that.
// Thread: any. Errors: XCabError for no image, more than kCabEntryCount images or more than
// kBinSectionCount sections in one, or a container beyond 32-bit offsets.
std::vector<std::uint8_t> BuildContainer(const SDescription& description);

} // namespace CabTool
