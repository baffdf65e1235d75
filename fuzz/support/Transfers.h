// A list of transfers as one fuzz input: each a big-endian u16 size and that many bytes. A
// transfer cut short ends the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Fuzz {

// Appends one transfer of at most 65535 bytes.
void AppendTransfer(std::vector<std::uint8_t>& input, const std::uint8_t* bytes, std::size_t size);

// Calls take with each whole transfer, in order, as a buffer of exactly its bytes (so that a read
// past them is caught).
void ForEachTransfer(const std::uint8_t* data, std::size_t size,
                     const std::function<void(std::vector<std::uint8_t>&)>& take);

} // namespace Fuzz
