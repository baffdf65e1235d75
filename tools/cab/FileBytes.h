// Whole-file reads and writes of the container tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace CabTool {

// Returns every byte of the file, in a vector of exactly its size.
// Thread: any. Errors: XCabError when the file cannot be read or is too large for a container.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// Writes bytes as the whole content of the file. The file is written beside its final name and
// renamed into place, so a reader never sees a partly written container.
// Thread: any. Errors: XCabError when the file cannot be written.
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace CabTool
