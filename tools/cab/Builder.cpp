/*
 * Lays out the container as byte vectors that grow at the end. BuildContainer reserves a zeroed
 * directory, has BuildImage produce each image in a vector of its own, appends it and fills its
 * directory entry. BuildImage likewise reserves a zeroed header, lets AppendSection add each
 * section with its table entry, and calls WriteHeader last. Sizes and offsets go through Fit32 or
 * EnsureFits32, so one beyond 32 bits throws instead of being cut short.
 */
#include "tools/cab/Builder.h"

#include "port/Sum16.h"
#include "tools/cab/CabError.h"
#include "tools/cab/Packing.h"
#include "update/BigEndian.h"

#include <algorithm>
#include <limits>

namespace CabTool {

namespace {

// The sum wraps modulo 2^32 before it is inverted: bytes 01 02 sum to 3 and give 0xFFFFFFFC, and
// no bytes at all give 0xFFFFFFFF.
std::uint32_t ComplementSum32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : bytes) {
        sum += byte;
    }
    return ~sum;
}

void PadToEven(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() % 2 != 0) {
        bytes.push_back(0);
    }
}

// Offsets and lengths are 32-bit in the format.
void EnsureFits32(std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw XCabError("the container would not fit 32-bit offsets");
    }
}

std::uint32_t Fit32(std::size_t value) {
    EnsureFits32(value);
    return static_cast<std::uint32_t>(value);
}

// Appends the section's stored bytes to image and fills its table entry.
void AppendSection(const SSectionDescription& section, std::uint32_t index,
                   std::vector<std::uint8_t>& image) {
    // Padding goes in before the offset is taken, so a section's recorded size never counts it and
    // nothing follows the last section. The offset counts from the start of the image, not of the
    // container.
    PadToEven(image);
    const std::uint32_t offset = Fit32(image.size());
    // This pointer may go stale once image grows, so every table field is written before the
    // insert below.
    std::uint8_t* entry = image.data() + BinField::kSections + index * kBinSectionSize;
    std::copy(section.tag.begin(), section.tag.end(), entry + BinSectionField::kTag);
    StoreU32BE(entry + BinSectionField::kOffset, offset);
    StoreU32BE(entry + BinSectionField::kSize, Fit32(section.content.size()));
    StoreU32BE(entry + BinSectionField::kAddress, section.address);
    // This sum covers the unpacked content even for a packed section, whose stored stream gets a
    // second sum. An unpacked section leaves both packed fields at the zeros the header began
    // with.
    StoreU32BE(entry + BinSectionField::kChecksum, ComplementSum32(section.content));
    if (section.packed) {
        const std::vector<std::uint8_t> packed = Pack(section.content);
        StoreU32BE(entry + BinSectionField::kPackedSize, Fit32(packed.size()));
        StoreU32BE(entry + BinSectionField::kPackedChecksum, ComplementSum32(packed));
        image.insert(image.end(), packed.begin(), packed.end());
    } else {
        image.insert(image.end(), section.content.begin(), section.content.end());
    }
    EnsureFits32(image.size());
}

void WriteHeader(const SImageDescription& described, std::vector<std::uint8_t>& image) {
    std::uint8_t* header = image.data();
    StoreU16BE(header + BinField::kVersion, described.version);
    header[BinField::kFormat] = described.format;
    StoreU16BE(header + BinField::kBuild, described.build);
    header[BinField::kSectionCount] = static_cast<std::uint8_t>(described.sections.size());
    // The sum runs from kChecksummed to the end of the header, so a byte changed there after this
    // line would make the stored checksum wrong.
    const std::uint16_t sum =
        Sum16(header + BinField::kChecksummed, kBinHeaderSize - BinField::kChecksummed, 0);
    StoreU16BE(header + BinField::kHeaderChecksum, static_cast<std::uint16_t>(~sum));
}

std::vector<std::uint8_t> BuildImage(const SImageDescription& described) {
    if (described.sections.size() > kBinSectionCount) {
        throw XCabError("an image holds at most " + std::to_string(kBinSectionCount) + " sections");
    }
    std::vector<std::uint8_t> image(kBinHeaderSize);
    for (std::uint32_t i = 0; i < described.sections.size(); ++i) {
        AppendSection(described.sections[i], i, image);
    }
    WriteHeader(described, image);
    return image;
}

} // namespace

std::vector<std::uint8_t> BuildContainer(const SDescription& description) {
    if (description.images.empty() || description.images.size() > kCabEntryCount) {
        throw XCabError("a container holds 1 to " + std::to_string(kCabEntryCount) + " images");
    }
    std::vector<std::uint8_t> container(kCabDirectorySize);
    for (std::uint32_t i = 0; i < description.images.size(); ++i) {
        PadToEven(container);
        const std::uint32_t offset = Fit32(container.size());
        const std::vector<std::uint8_t> image = BuildImage(description.images[i]);
        container.insert(container.end(), image.begin(), image.end());
        // Taken only after the insert, which may move the buffer; offset was fixed before it,
        // while the container's size was still the image's start.
        std::uint8_t* entry = container.data() + i * kCabEntrySize;
        StoreU32BE(entry + CabEntryField::kOffset, offset);
        StoreU32BE(entry + CabEntryField::kLength, Fit32(image.size()));
        EnsureFits32(container.size());
    }
    return container;
}

} // namespace CabTool
