/*
 * Moves whole files between disk and byte vectors, turning failures into XCabError. Reading learns
 * the size first and fills a vector of that size in one call; writing fills a temporary file and
 * renames it only once all bytes are flushed.
 */
#include "tools/cab/FileBytes.h"

#include "tools/cab/CabError.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace CabTool {

namespace {

XCabError FileError(const char* what, const std::filesystem::path& path) {
    return XCabError(std::string("cannot ") + what + " '" + path.string() +
                     "': " + std::strerror(errno));
}

} // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    // Opening at the end makes tellg return the size, so the position has to go back to 0 before
    // the read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        throw FileError("read", path);
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint32_t>::max()) {
        throw XCabError("'" + path.string() + "' is too large for a container");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw FileError("read", path);
    }
    return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        // The inner block closes the file before the rename. A failed open needs no test of its
        // own: the write on such a stream fails too and throws.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!file.write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size())) ||
            !file.flush()) {
            throw FileError("write", partial);
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        throw XCabError("cannot write '" + path.string() + "': " + error.message());
    }
}

} // namespace CabTool
