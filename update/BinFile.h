// One image of a firmware container ("BinFile"): a header with a table of sections, followed by
// the sections' stored bytes.
#pragma once

#include <array>
#include <cstdint>

// The header: kBinHeaderSize bytes at the image's first byte, holding kBinSectionCount section
// entries of kBinSectionSize bytes from BinField::kSections on.
constexpr std::uint32_t kBinHeaderSize = 724;
constexpr std::uint32_t kBinSectionCount = 16;
constexpr std::uint32_t kBinSectionSize = 44;
constexpr std::uint32_t kBinTagSize = 4;

// Positions of the header's fields from the image's first byte. headerChecksum covers the bytes
// from kChecksummed to the end of the header.
namespace BinField {
constexpr std::uint32_t kVersion = 0;
constexpr std::uint32_t kFormat = 2;
constexpr std::uint32_t kSpare = 3;
constexpr std::uint32_t kBuild = 4;
constexpr std::uint32_t kHeaderChecksum = 6;
constexpr std::uint32_t kChecksummed = 8;
constexpr std::uint32_t kSectionCount = 19;
constexpr std::uint32_t kSections = 20;
} // namespace BinField

// Positions of the fields inside one section entry.
namespace BinSectionField {
constexpr std::uint32_t kTag = 0;
constexpr std::uint32_t kOffset = 4;
constexpr std::uint32_t kSize = 8;
constexpr std::uint32_t kAddress = 12;
constexpr std::uint32_t kChecksum = 16;
constexpr std::uint32_t kPackedSize = 20;
constexpr std::uint32_t kPackedChecksum = 24;
} // namespace BinSectionField

// Every byte of a tag lies from kFirstTagCharacter to kLastTagCharacter.
constexpr std::uint8_t kFirstTagCharacter = 0x20;
constexpr std::uint8_t kLastTagCharacter = 0x7E;
constexpr bool IsTagCharacter(std::uint8_t c) {
    return c >= kFirstTagCharacter && c <= kLastTagCharacter;
}

// The only header format there is.
constexpr std::uint8_t kBinFormat = 1;
// The tag of the section that holds the operating system's code.
constexpr std::array<std::uint8_t, kBinTagSize> kCodeTag = {'C', 'O', 'D', 'E'};
// What FindCodeSection returns when there is no single CODE section.
constexpr std::uint32_t kNoCodeSection = 0xFFFFFFFF;

// One section entry as read.
struct BinSection {
    std::array<std::uint8_t, kBinTagSize> tag{};
    std::uint32_t offset = 0;         // first stored byte, from the image's first byte
    std::uint32_t size = 0;           // size of the data when unpacked
    std::uint32_t address = 0;        // where the data belongs in the instrument's memory
    std::uint32_t checksum = 0;       // complement of the 32-bit sum of the unpacked bytes
    std::uint32_t packedSize = 0;     // stored bytes of a packed section; 0 when unpacked
    std::uint32_t packedChecksum = 0; // complement of the 32-bit sum of the packed bytes

    bool IsPacked() const { return packedSize != 0; }
    // True when the four tag bytes, as they stand, are "CODE".
    bool IsCode() const { return tag == kCodeTag; }
    // How many bytes are stored at offset, and the checksum that covers them.
    std::uint32_t StoredSize() const { return IsPacked() ? packedSize : size; }
    std::uint32_t StoredChecksum() const { return IsPacked() ? packedChecksum : checksum; }
};

// The header as read.
struct BinHeader {
    std::uint16_t version = 0; // in hundredths: 120 stands for 1.20
    std::uint8_t format = 0;
    std::uint8_t spare = 0;
    std::uint16_t build = 0;
    std::uint16_t headerChecksum = 0;
    std::uint8_t sectionCount = 0;
    std::array<BinSection, kBinSectionCount> sections{};
};

// The image rules, in the order they are checked; None when the image is valid.
enum class BinFault {
    None,
    ShortImage,      // fewer than kBinHeaderSize bytes were given
    Blank,           // header bytes 0 to 7 are all 0xFF
    HeaderChecksum,  // headerChecksum does not match the header
    Format,          // format is not kBinFormat
    SectionCount,    // sectionCount exceeds the kBinSectionCount entries of the table
    CodeSection,     // not exactly one CODE section, or its address is kNoCodeSection
    TagCharacter,    // a tag byte lies outside 0x20 to 0x7E
    SectionOutside,  // a section's stored bytes reach past the end of the image
    SectionChecksum, // a section's stored checksum does not match its stored bytes
};

// The outcome of an image check: the rule that failed and, for the section rules, the index of
// the section it failed on (0 otherwise).
struct BinCheck {
    BinFault fault = BinFault::None;
    std::uint32_t section = 0;
};

// Reads one image in place. The bytes stay the caller's: they are neither copied nor freed and
// must outlive the reader. Reads no byte outside [data, data + length).
// Thread: any; a reader is immutable after construction.
class CBinFile {
public:
    // Reads the header from data. An image shorter than the header reads as an empty header and
    // does not validate. data may be null when length is 0.
    CBinFile(const std::uint8_t* data, std::uint32_t length);

    // True when the image is valid (Check finds no fault).
    bool Validate() const;
    // Applies the image rules in order and reports the first that fails. Sums the stored bytes of
    // every section in use; the data behind a packed section is never unpacked.
    BinCheck Check() const;
    // The address of the single CODE section among the sections in use, or kNoCodeSection when
    // there is none or more than one.
    std::uint32_t FindCodeSection() const;

    // The single rules, for a caller that shows every finding rather than the first. Each is false
    // (or ShortImage) for an image shorter than the header.
    // True when header bytes 0 to 7 are all 0xFF.
    bool IsBlank() const;
    // True when headerChecksum matches header bytes 8 to 723.
    bool HeaderChecksumMatches() const;
    // The tag, range and stored-checksum rules for section entry i (0 to kBinSectionCount - 1),
    // whether or not it is in use. Errors: std::out_of_range for a larger i.
    BinCheck CheckSection(std::uint32_t i) const;

    const BinHeader& Header() const { return header; }
    std::uint16_t Version() const { return header.version; }
    std::uint16_t Build() const { return header.build; }
    std::uint8_t SectionCount() const { return header.sectionCount; }
    // Section entry i (0 to kBinSectionCount - 1) as read, in use or not.
    // Errors: std::out_of_range for a larger i.
    const BinSection& Section(std::uint32_t i) const { return header.sections.at(i); }

    // The image's first byte and its length, as given.
    const std::uint8_t* Data() const { return data; }
    std::uint32_t Length() const { return length; }

private:
    bool IsShort() const { return length < kBinHeaderSize; }
    std::uint32_t SectionsInUse() const;

    const std::uint8_t* data;
    std::uint32_t length;
    BinHeader header;
};
