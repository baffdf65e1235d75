/*
 * Decodes an image's header into plain fields and judges the image by them. The constructor reads
 * the header and its whole table once; the checks use those copies and go back to the raw bytes
 * only for the blank test and the sums. Check applies the header rules first and then CheckSection
 * to each section in use, while CheckSection can also be called alone for an entry that is not in
 * use.
 */
#include "update/BinFile.h"

#include "port/Sum16.h"
#include "update/BigEndian.h"

#include <algorithm>

namespace {

// Reads the first 28 of the entry's 44 bytes; the others are not decoded, though the header
// checksum covers them.
BinSection ReadSection(const std::uint8_t* entry) {
    BinSection section;
    std::copy_n(entry + BinSectionField::kTag, kBinTagSize, section.tag.begin());
    section.offset = LoadU32BE(entry + BinSectionField::kOffset);
    section.size = LoadU32BE(entry + BinSectionField::kSize);
    section.address = LoadU32BE(entry + BinSectionField::kAddress);
    section.checksum = LoadU32BE(entry + BinSectionField::kChecksum);
    section.packedSize = LoadU32BE(entry + BinSectionField::kPackedSize);
    section.packedChecksum = LoadU32BE(entry + BinSectionField::kPackedChecksum);
    return section;
}

BinHeader ReadHeader(const std::uint8_t* data) {
    BinHeader header;
    header.version = LoadU16BE(data + BinField::kVersion);
    header.format = data[BinField::kFormat];
    header.spare = data[BinField::kSpare];
    header.build = LoadU16BE(data + BinField::kBuild);
    header.headerChecksum = LoadU16BE(data + BinField::kHeaderChecksum);
    header.sectionCount = data[BinField::kSectionCount];
    for (std::uint32_t i = 0; i < kBinSectionCount; ++i) {
        // The last entry starts at 20 + 15 * 44 = 680 and ends at 724, exactly the header's end,
        // so the constructor's length test covers the whole table.
        header.sections[i] = ReadSection(data + BinField::kSections + i * kBinSectionSize);
    }
    return header;
}

bool IsPrintableTag(const BinSection& section) {
    return std::all_of(section.tag.begin(), section.tag.end(), IsTagCharacter);
}

// The 16-bit complement of the byte sum: what a checksum field holds in its low 16 bits.
std::uint16_t ComplementSum16(const std::uint8_t* bytes, std::uint32_t count) {
    // The cast drops the upper bits that the complement sets: a sum of 3 gives 0xFFFC.
    return static_cast<std::uint16_t>(~Sum16(bytes, count, 0));
}

} // namespace

CBinFile::CBinFile(const std::uint8_t* data, std::uint32_t length) : data(data), length(length) {
    // Otherwise the header keeps its zero defaults, so no section counts as in use.
    if (!IsShort()) {
        header = ReadHeader(data);
    }
}

bool CBinFile::Validate() const {
    return Check().fault == BinFault::None;
}

BinCheck CBinFile::Check() const {
    if (IsShort()) {
        return {BinFault::ShortImage, 0};
    }
    if (IsBlank()) {
        return {BinFault::Blank, 0};
    }
    // Comes before the rules on single fields, so that a damaged header is reported as such and
    // not as an odd format or count.
    if (!HeaderChecksumMatches()) {
        return {BinFault::HeaderChecksum, 0};
    }
    if (header.format != kBinFormat) {
        return {BinFault::Format, 0};
    }
    // Must precede the loop below, where CheckSection(16) would throw.
    if (header.sectionCount > kBinSectionCount) {
        return {BinFault::SectionCount, 0};
    }
    if (FindCodeSection() == kNoCodeSection) {
        return {BinFault::CodeSection, 0};
    }
    for (std::uint32_t i = 0; i < header.sectionCount; ++i) {
        const BinCheck section = CheckSection(i);
        if (section.fault != BinFault::None) {
            return section;
        }
    }
    return {};
}

std::uint32_t CBinFile::FindCodeSection() const {
    const auto first = header.sections.begin();
    const auto last = first + SectionsInUse();
    const auto code = std::find_if(first, last, [](const BinSection& s) { return s.IsCode(); });
    // Testing for last first keeps code + 1 from stepping past the end of the range.
    if (code == last ||
        std::any_of(code + 1, last, [](const BinSection& s) { return s.IsCode(); })) {
        return kNoCodeSection;
    }
    return code->address;
}

bool CBinFile::IsBlank() const {
    return !IsShort() && std::all_of(data, data + BinField::kChecksummed,
                                     [](std::uint8_t b) { return b == 0xFF; });
}

bool CBinFile::HeaderChecksumMatches() const {
    return !IsShort() &&
           ComplementSum16(data + BinField::kChecksummed,
                           kBinHeaderSize - BinField::kChecksummed) == header.headerChecksum;
}

// A count beyond the table is refused by Check; the table itself never holds more.
std::uint32_t CBinFile::SectionsInUse() const {
    return std::min<std::uint32_t>(header.sectionCount, kBinSectionCount);
}

BinCheck CBinFile::CheckSection(std::uint32_t i) const {
    if (IsShort()) {
        return {BinFault::ShortImage, 0};
    }
    const BinSection& section = Section(i);
    if (!IsPrintableTag(section)) {
        return {BinFault::TagCharacter, i};
    }
    // Added in 64 bits: offset 0xFFFFFFF0 with 0x20 stored bytes ends at 0x100000010 and is
    // refused, where 32 bits would wrap to 0x10. The sum below reads these bytes, so this test
    // must come first.
    if (std::uint64_t{section.offset} + section.StoredSize() > length) {
        return {BinFault::SectionOutside, i};
    }
    if (ComplementSum16(data + section.offset, section.StoredSize()) !=
        static_cast<std::uint16_t>(section.StoredChecksum())) {
        return {BinFault::SectionChecksum, i};
    }
    return {};
}
