/*
 * Packs transfers into one fuzz input and unpacks them again, both sides using the same two-byte
 * size, high byte first: 300 is written as 0x01 0x2C.
 */
#include "fuzz/support/Transfers.h"

namespace Fuzz {

namespace {

constexpr std::size_t kSizeBytes = 2;

} // namespace

void AppendTransfer(std::vector<std::uint8_t>& input, const std::uint8_t* bytes, std::size_t size) {
    input.push_back(static_cast<std::uint8_t>(size >> 8));
    input.push_back(static_cast<std::uint8_t>(size));
    input.insert(input.end(), bytes, bytes + size);
}

void ForEachTransfer(const std::uint8_t* data, std::size_t size,
                     const std::function<void(std::vector<std::uint8_t>&)>& take) {
    std::size_t at = 0;
    // Here at never exceeds size, so the subtraction cannot wrap; a single leftover byte is
    // ignored.
    while (size - at >= kSizeBytes) {
        const std::size_t length = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
        at += kSizeBytes;
        if (size - at < length) {
            return;
        }
        std::vector<std::uint8_t> transfer(data + at, data + at + length);
        take(transfer);
        at += length;
    }
}

} // namespace Fuzz
