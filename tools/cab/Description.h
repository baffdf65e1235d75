// The text description from which the container tool builds a firmware container.
//
// One statement a line; '#' starts a comment. An "image" line opens the next image, and the
// "section" lines after it fill that image's section table in order:
//
//   image version=120 build=226 format=1
//   section tag=SRA0 address=0x20000000 size=203 seed=1
//   section tag=CODE address=0x30000400 size=1552736 seed=3 packed
//   section tag=BOOT address=0x00000000 file=boot.bin
//
// Every key is required; numbers are decimal or 0x-prefixed hexadecimal. A section's content is
// either the bytes of a file (relative to the description's folder) or size bytes generated from
// seed; "packed" stores it as a zlib stream.
#pragma once

#include "update/BinFile.h"
#include "update/CabFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

namespace CabTool {

struct SSectionDescription {
    std::array<std::uint8_t, kBinTagSize> tag{};
    std::uint32_t address = 0;
    bool packed = false;
    std::vector<std::uint8_t> content; // the unpacked bytes
};

struct SImageDescription {
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    std::uint8_t format = 0;
    std::vector<SSectionDescription> sections; // at most kBinSectionCount
};

struct SDescription {
    std::vector<SImageDescription> images; // at most kCabEntryCount
};

// Parses a description, reading section files relative to folder and generating seeded content.
// Thread: any. Errors: XCabError naming the line ("line 4: ...") for a bad statement, a value out
// of range, too many images or sections, or a section file that cannot be read; and for a
// description with no image.
SDescription ParseDescription(std::istream& text, const std::filesystem::path& folder);

// Reads and parses the description file at path; section files are relative to its folder.
// Thread: any. Errors: XCabError, as ParseDescription, and when the file cannot be read.
SDescription ReadDescription(const std::filesystem::path& path);

} // namespace CabTool
