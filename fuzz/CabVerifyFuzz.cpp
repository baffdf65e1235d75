// The container tool's careful check on any bytes, through its person-readable account (which
// makes the check for its verdict): every directory and image rule, the holding bound and the
// unpacking of packed sections.
#include "tools/cab/Report.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the input's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::ostringstream account;
    CabTool::ReportContainer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), account);
    return 0;
}
