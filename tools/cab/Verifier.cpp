/*
 * Judges a container from the outside in: the directory, the OS entry, then each used image with
 * its packed sections. The checks return their failure as a sentence, with an empty string for
 * success, and a caller goes on only while that string is empty. The order matters, because later
 * steps use offsets, lengths and counts that earlier ones have proved to be in range. On the way
 * out a failure gains a prefix that names the directory or the image.
 */
#include "tools/cab/Verifier.h"

#include "tools/cab/Packing.h"
#include "tools/cab/Text.h"

#include <algorithm>

namespace CabTool {

namespace {

std::string SectionName(const CBinFile& image, std::uint32_t i) {
    return "section " + std::to_string(i) + " \"" + TagText(image.Section(i)) + "\"";
}

// Sections that store no bytes share none.
bool SharesStoredBytes(const BinSection& a, const BinSection& b) {
    // The ends are exclusive and computed in 64 bits, since offset plus stored size can exceed 32.
    // A section of 100 bytes at 724 and one at 824 only touch: 824 < 824 is false, so they share
    // nothing.
    const std::uint64_t aEnd = std::uint64_t{a.offset} + a.StoredSize();
    const std::uint64_t bEnd = std::uint64_t{b.offset} + b.StoredSize();
    return a.StoredSize() != 0 && b.StoredSize() != 0 && a.offset < bEnd && b.offset < aEnd;
}

SVerifyResult Failure(const std::string& text) {
    return {false, text};
}

// The OS image is the one the tool shows and the instrument boots.
std::string CheckOsEntry(const CCabFile& directory) {
    // One used entry anywhere satisfies the directory rules, so entry 0 needs a test of its own.
    if (!directory.Entry(0).IsUsed()) {
        return "entry 0, the OS image, is not used";
    }
    if (directory.Offset(0) == 0) {
        return "entry 0, the OS image, starts at offset 0";
    }
    return "";
}

// Must run after Check, which limits the count to the table: with a count of 17, Section(16) would
// throw std::out_of_range. Sections stored unpacked are skipped because Check has already compared
// their bytes with the checksum.
std::string CheckPackedSections(const CBinFile& image) {
    for (std::uint32_t i = 0; i < image.SectionCount(); ++i) {
        if (image.Section(i).IsPacked()) {
            const std::string failure = CheckUnpacked(image, i);
            if (!failure.empty()) {
                return failure;
            }
        }
    }
    return "";
}

std::string CheckImage(const CCabFile& directory, std::uint32_t entry) {
    // In range only because the directory check has passed, so a used entry ends inside the
    // container.
    const CBinFile image(directory.Data() + directory.Offset(entry), directory.Length(entry));
    std::string failure = DescribeBinCheck(image, image.Check());
    // Holding is checked before unpacking, so that the claimed sizes are known to stay within the
    // memory limit before Unpack is given them.
    if (failure.empty()) {
        failure = CheckHoldable(image);
    }
    if (failure.empty()) {
        failure = CheckPackedSections(image);
    }
    return failure.empty() ? "" : "image " + std::to_string(entry) + ": " + failure;
}

} // namespace

SVerifyResult VerifyContainer(const std::uint8_t* data, std::uint32_t size) {
    const CCabFile directory(data, size);
    const std::string directoryFailure = DescribeCabCheck(directory.Check());
    if (!directoryFailure.empty()) {
        return Failure("directory: " + directoryFailure);
    }
    const std::string osFailure = CheckOsEntry(directory);
    if (!osFailure.empty()) {
        return Failure("directory: " + osFailure);
    }
    // Entries are taken in order, so a fault in image 1 hides one in image 3.
    for (std::uint32_t entry = 0; entry < kCabEntryCount; ++entry) {
        if (directory.Entry(entry).IsUsed()) {
            const std::string failure = CheckImage(directory, entry);
            if (!failure.empty()) {
                return Failure(failure);
            }
        }
    }
    return {};
}

std::string DescribeCabCheck(const CabCheck& check) {
    const std::string entry = "entry " + std::to_string(check.entry);
    switch (check.fault) {
    case CabFault::None:
        return "";
    case CabFault::ShortDirectory:
        return "the container is shorter than its " + std::to_string(kCabDirectorySize) +
               "-byte directory";
    case CabFault::NoUsedEntry:
        return "no entry is used";
    case CabFault::Overlap:
        return entry + " overlaps an earlier entry";
    case CabFault::OutsideContainer:
        return entry + " reaches past the end of the container";
    }
    return "unknown directory fault";
}

// The image must be the one that was checked, because format, count and tag are read from it
// again. For the section faults check.section must index its table.
std::string DescribeBinCheck(const CBinFile& image, const BinCheck& check) {
    switch (check.fault) {
    case BinFault::None:
        return "";
    case BinFault::ShortImage:
        return "the image is shorter than its " + std::to_string(kBinHeaderSize) + "-byte header";
    case BinFault::Blank:
        return "the header is blank (its first " + std::to_string(BinField::kChecksummed) +
               " bytes are 0xFF)";
    case BinFault::HeaderChecksum:
        return "the header checksum does not match";
    case BinFault::Format:
        return "format " + std::to_string(image.Header().format) + " is not " +
               std::to_string(kBinFormat);
    case BinFault::SectionCount:
        return "sectionCount " + std::to_string(image.SectionCount()) + " exceeds the " +
               std::to_string(kBinSectionCount) + " entries of the table";
    case BinFault::CodeSection:
        return "there is not exactly one CODE section with an address other than " +
               HexText(kNoCodeSection, 8);
    case BinFault::TagCharacter:
        return SectionName(image, check.section) + ": a tag byte lies outside " +
               HexText(kFirstTagCharacter, 2) + " to " + HexText(kLastTagCharacter, 2);
    case BinFault::SectionOutside:
        return SectionName(image, check.section) + ": its stored bytes reach past the image";
    case BinFault::SectionChecksum:
        return SectionName(image, check.section) + ": the stored checksum does not match";
    }
    return "unknown image fault";
}

// Sections naming the same stored bytes would have them unpacked once for each.
std::string CheckHoldable(const CBinFile& image) {
    // Needs 64 bits: two sections of 0x80000000 bytes would add up to 0 in 32 bits and pass the
    // limit.
    std::uint64_t unpacked = 0;
    // Keeps Section from throwing when the header claims more than sixteen sections, as this may
    // be called without a passed Check.
    const std::uint32_t inUse = std::min<std::uint32_t>(image.SectionCount(), kBinSectionCount);
    for (std::uint32_t j = 0; j < inUse; ++j) {
        const BinSection& later = image.Section(j);
        for (std::uint32_t i = 0; i < j; ++i) {
            if (SharesStoredBytes(image.Section(i), later)) {
                return SectionName(image, j) + ": its stored bytes overlap those of " +
                       SectionName(image, i);
            }
        }
        unpacked += later.size;
    }
    if (unpacked > kInstrumentMemorySize) {
        return "its sections unpack to " + std::to_string(unpacked) + " bytes, more than the " +
               std::to_string(kInstrumentMemorySize) + " an instrument holds";
    }
    return "";
}

std::string CheckUnpacked(const CBinFile& image, std::uint32_t i) {
    const BinSection& section = image.Section(i);
    const SUnpacked unpacked =
        Unpack(image.Data() + section.offset, section.packedSize, section.size);
    std::string failure = unpacked.error;
    // An unpacking error outranks a wrong size, and a wrong size outranks a wrong checksum. Only
    // the low 16 bits of the checksum field count: a sum16 of 0x1234 has the complement 0xEDCB, so
    // a field of 0xFFFFEDCB matches.
    if (failure.empty() && unpacked.size != section.size) {
        failure = "unpacks to " + std::to_string(unpacked.size) + " bytes, not " +
                  std::to_string(section.size);
    } else if (failure.empty() && static_cast<std::uint16_t>(~unpacked.sum16) !=
                                      static_cast<std::uint16_t>(section.checksum)) {
        failure = "the checksum of the unpacked bytes does not match";
    }
    return failure.empty() ? "" : SectionName(image, i) + ": " + failure;
}

} // namespace CabTool
