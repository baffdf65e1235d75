// The firmware container's readers on any bytes: the directory, every used image that lies in
// the container, and the bytes themselves read as one image, with every rule.
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void ReadImage(const std::uint8_t* data, std::uint32_t length) {
    const CBinFile image(data, length);
    image.Check();
    image.IsBlank();
    image.HeaderChecksumMatches();
    for (std::uint32_t i = 0; i < kBinSectionCount; ++i) {
        image.CheckSection(i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the input's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const CCabFile directory(bytes.data(), length);
    directory.Check();
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        const CabEntry& entry = directory.Entry(i);
        if (entry.IsUsed() && std::uint64_t{entry.offset} + entry.length <= length) {
            ReadImage(bytes.data() + entry.offset, entry.length);
        }
    }
    ReadImage(bytes.data(), length);
    return 0;
}
