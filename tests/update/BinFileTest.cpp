/*
 * Damages copies of a small, well-formed image and checks that CBinFile reports the expected
 * fault, or none. A table of cases feeds one parameterized test: a case carries an edit, and the
 * edit helpers return functions that run later, on a freshly built image. An edit under the header
 * checksum must reseal the header when another rule is its target, since the stale checksum would
 * be a fault of its own. Separate tests cover the values read, blank and short images, single
 * changed bytes, random bytes and random section ranges.
 */
#include "update/BinFile.h"

#include "tests/update/ContainerEdit.h"
#include "update/CabFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

namespace {

using namespace ContainerEdit;

// Section entries of image 0 of the small container.
constexpr std::uint32_t kSra0 = 0;
// These indices follow the order in which SmallDescription pushes the sections; reordering them
// there would make the cases edit the wrong entries.
constexpr std::uint32_t kCode = 1;
// SRA1 is stored last, so its 35 bytes end where the image ends and a size of 36 reaches one byte
// too far.
constexpr std::uint32_t kSra1 = 2;

// One row of the rule table. The edit receives an intact image, so the expected fault stems from
// the edit alone.
struct ImageCase {
    const char* name;
    std::function<void(Bytes&)> edit; // works on the image alone, starting at 0
    BinFault fault;
    // The entry expected to be blamed. It is also 0 when there is no fault or the fault concerns
    // the whole image, so 0 alone does not point at SRA0.
    std::uint32_t section;
};

// Copies kBinTagSize bytes without looking for a terminator, so tag needs at least that many
// characters.
void SetTag(Bytes& image, std::uint32_t i, const char* tag) {
    std::memcpy(&image[SectionAt(0, i) + BinSectionField::kTag], tag, kBinTagSize);
}

// Takes the offset from the image's present table, so an earlier edit of that entry's offset
// changes the result.
std::uint32_t StoredAt(const Bytes& image, std::uint32_t i) {
    return GetU32(image, SectionAt(0, i) + BinSectionField::kOffset);
}

// An edit of the section table or header fields, with the header checksum made to match again.
std::function<void(Bytes&)> Resealed(std::function<void(Bytes&)> edit) {
    // The edit is captured by copy because the returned function outlives this call. It has to run
    // before the resealing, which sums the changed bytes.
    return [edit](Bytes& image) {
        edit(image);
        ResealHeader(image, 0);
    };
}

// Writes four bytes, big-endian, so field must be the start of a 32-bit field.
std::function<void(Bytes&)> SetField(std::uint32_t i, std::uint32_t field, std::uint32_t value) {
    return Resealed([=](Bytes& image) { SetSectionField(image, 0, i, field, value); });
}

// XOR with a non-zero value changes the byte whatever it held. The header is left alone, so its
// checksum still matches and the section's own checksum is what fails.
std::function<void(Bytes&)> FlipStoredByte(std::uint32_t i, std::uint32_t at) {
    return [=](Bytes& image) { image[StoredAt(image, i) + at] ^= 0x5A; };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageCase; without it, failures would print the case as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class BinFileRules : public ::testing::TestWithParam<ImageCase> {};

TEST_P(BinFileRules, ReportsTheFirstFailingRule) {
    const ImageCase& c = GetParam();
    Bytes image = ImageOf(SmallContainer(), 0);
    c.edit(image);
    const CBinFile bin(image.data(), static_cast<std::uint32_t>(image.size()));
    const BinCheck check = bin.Check();
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.section, c.section);
    // Validate has to agree with Check: true exactly for the cases that expect None.
    EXPECT_EQ(bin.Validate(), c.fault == BinFault::None);
}

// The closing lambda turns case names into test names, so they must be unique and free of spaces
// and punctuation. Several cases sit right at a limit: 17 sections against a table of 16, or a tag
// made of 0x20 and 0x7E. OffsetAtTheTopOfTheAddressSpace guards against wrapping: 0xFFFFFFFF plus
// SRA0's 203 bytes is 202 in 32 bits, which would pass for a range inside the image.
INSTANTIATE_TEST_SUITE_P(
    Cases, BinFileRules,
    ::testing::Values(
        ImageCase{"AsBuilt", [](Bytes&) {}, BinFault::None, 0},
        ImageCase{"ReservedByteChanged", [](Bytes& image) { image[BinField::kChecksummed] = 1; },
                  BinFault::HeaderChecksum, 0},
        ImageCase{"SectionTableChanged",
                  [](Bytes& image) { image[SectionAt(0, 5) + BinSectionField::kSize] = 1; },
                  BinFault::HeaderChecksum, 0},
        ImageCase{"Format2", Resealed([](Bytes& image) { image[BinField::kFormat] = 2; }),
                  BinFault::Format, 0},
        ImageCase{"Format0", Resealed([](Bytes& image) { image[BinField::kFormat] = 0; }),
                  BinFault::Format, 0},
        ImageCase{"SectionCount17",
                  Resealed([](Bytes& image) { image[BinField::kSectionCount] = 17; }),
                  BinFault::SectionCount, 0},
        ImageCase{"SectionCount255",
                  Resealed([](Bytes& image) { image[BinField::kSectionCount] = 255; }),
                  BinFault::SectionCount, 0},
        ImageCase{"NoCode", Resealed([](Bytes& image) { SetTag(image, kCode, "CODF"); }),
                  BinFault::CodeSection, 0},
        ImageCase{"LowerCaseCode", Resealed([](Bytes& image) { SetTag(image, kCode, "code"); }),
                  BinFault::CodeSection, 0},
        ImageCase{"TwoCode", Resealed([](Bytes& image) { SetTag(image, kSra1, "CODE"); }),
                  BinFault::CodeSection, 0},
        ImageCase{"CodeOutsideTheCount",
                  Resealed([](Bytes& image) { image[BinField::kSectionCount] = 1; }),
                  BinFault::CodeSection, 0},
        ImageCase{"CodeBeyondTheCountIsNotCounted",
                  Resealed([](Bytes& image) { SetTag(image, 5, "CODE"); }), BinFault::None, 0},
        ImageCase{"CodeAddressUnset", SetField(kCode, BinSectionField::kAddress, kNoCodeSection),
                  BinFault::CodeSection, 0},
        ImageCase{"TagBelow0x20BeforeItsChecksum",
                  [](Bytes& image) {
                      // Breaks two rules at once: this spoils SRA0's stored checksum, and the next
                      // line its tag. Expecting TagCharacter pins the order in which they are
                      // reported.
                      FlipStoredByte(kSra0, 0)(image);
                      // The hex escape ends at the exclamation mark because that is no hex digit;
                      // a digit or a letter from A to F there would be taken into the escape.
                      Resealed([](Bytes& i) { SetTag(i, kSra0, "SR\x1F!"); })(image);
                  },
                  BinFault::TagCharacter, kSra0},
        ImageCase{"TagAbove0x7E", Resealed([](Bytes& image) { SetTag(image, kSra1, "SR1\x7F"); }),
                  BinFault::TagCharacter, kSra1},
        ImageCase{"TagAtBothEndsOfTheRange",
                  Resealed([](Bytes& image) { SetTag(image, kSra1, " ~ ~"); }), BinFault::None, 0},
        ImageCase{"UnpackedByteChanged", FlipStoredByte(kSra0, 202), BinFault::SectionChecksum,
                  kSra0},
        ImageCase{"PackedByteChanged", FlipStoredByte(kCode, 100), BinFault::SectionChecksum,
                  kCode},
        ImageCase{"LastSectionOneBytePastTheImage", SetField(kSra1, BinSectionField::kSize, 36),
                  BinFault::SectionOutside, kSra1},
        ImageCase{"OffsetAtTheTopOfTheAddressSpace",
                  SetField(kSra0, BinSectionField::kOffset, 0xFFFFFFFF), BinFault::SectionOutside,
                  kSra0},
        ImageCase{"PackedSizePastTheImage",
                  SetField(kCode, BinSectionField::kPackedSize, 0xFFFFFFF0),
                  BinFault::SectionOutside, kCode},
        // The unpacked data of a packed section is never summed, nor read at its unpacked size.
        ImageCase{"PackedSectionsUnpackedChecksumIgnored",
                  SetField(kCode, BinSectionField::kChecksum, 0), BinFault::None, 0},
        ImageCase{"PackedSectionsUnpackedSizeIgnored",
                  SetField(kCode, BinSectionField::kSize, 0xFFFFFFFF), BinFault::None, 0},
        // Only the low 16 bits of a stored checksum are compared.
        ImageCase{"ChecksumHighBitsIgnored", Resealed([](Bytes& image) {
                      // The field is big-endian, so its first byte holds bits 24 to 31, outside
                      // the compared half.
                      image[SectionAt(0, kSra0) + BinSectionField::kChecksum] ^= 0xFF;
                  }),
                  BinFault::None, 0},
        ImageCase{"ChecksumLowBitsCompared", Resealed([](Bytes& image) {
                      // Byte 3 holds bits 0 to 7, so flipping its lowest bit must be noticed.
                      image[SectionAt(0, kSra0) + BinSectionField::kChecksum + 3] ^= 0x01;
                  }),
                  BinFault::SectionChecksum, kSra0}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST(BinFile, ReadsTheHeaderAndSectionTable) {
    const Bytes image = ImageOf(SmallContainer(), 0);
    const CBinFile bin(image.data(), static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(bin.Version(), 120);
    EXPECT_EQ(bin.Build(), 226);
    EXPECT_EQ(bin.Header().format, kBinFormat);
    EXPECT_EQ(bin.SectionCount(), 3);
    // The result is the CODE section's address, not its index.
    EXPECT_EQ(bin.FindCodeSection(), 0x30000400u);
    const BinSection& code = bin.Section(kCode);
    EXPECT_TRUE(code.IsCode());
    EXPECT_TRUE(code.IsPacked());
    EXPECT_EQ(code.size, 6000u);
    // For a packed section the stored size and checksum are the packed ones; for SRA0 below they
    // are the plain ones.
    EXPECT_EQ(code.StoredSize(), code.packedSize);
    EXPECT_EQ(code.StoredChecksum(), code.packedChecksum);
    const BinSection& sra0 = bin.Section(kSra0);
    EXPECT_FALSE(sra0.IsCode());
    EXPECT_FALSE(sra0.IsPacked());
    EXPECT_EQ(sra0.offset, kBinHeaderSize);
    EXPECT_EQ(sra0.StoredSize(), 203u);
    EXPECT_EQ(sra0.StoredChecksum(), sra0.checksum);
    EXPECT_EQ(sra0.address, 0x20000000u);
    // The reader works on the caller's buffer rather than a copy, so the buffer must outlive it.
    EXPECT_EQ(bin.Data(), image.data());
    // The bound is the table's capacity of 16, not the 3 sections in use.
    EXPECT_THROW(bin.Section(kBinSectionCount), std::out_of_range);
}

// A blank header is refused even though its checksum matches: all-zero bytes 8 to 723 sum to 0,
// whose complement 0xFFFF is what the blank checksum field holds.
TEST(BinFile, BlankHeaderIsInvalidWhateverItsChecksum) {
    Bytes image(kBinHeaderSize, 0);
    std::fill_n(image.begin(), BinField::kChecksummed, 0xFF);
    const CBinFile bin(image.data(), kBinHeaderSize);
    EXPECT_TRUE(bin.HeaderChecksumMatches());
    EXPECT_TRUE(bin.IsBlank());
    // This image has no CODE entry either, so the expected Blank also shows that blankness is
    // reported before a missing code section.
    EXPECT_EQ(bin.Check().fault, BinFault::Blank);
}

TEST(BinFile, ImageShorterThanItsHeaderIsInvalidAndNotRead) {
    for (const std::uint32_t length : {0u, 1u, 8u, kBinHeaderSize - 1}) {
        // The 0xFF filler makes an unwanted read visible: a version taken from these bytes would
        // not be 0.
        const Bytes image(length, 0xFF);
        const CBinFile bin(image.data(), length);
        EXPECT_EQ(bin.Check().fault, BinFault::ShortImage) << length;
        EXPECT_FALSE(bin.IsBlank()) << length;
        EXPECT_FALSE(bin.HeaderChecksumMatches()) << length;
        EXPECT_EQ(bin.CheckSection(0).fault, BinFault::ShortImage) << length;
        EXPECT_EQ(bin.FindCodeSection(), kNoCodeSection) << length;
        EXPECT_EQ(bin.Version(), 0) << length;
    }
}

// Every truncation cuts into a section, and is seen without reading past the shorter buffer.
TEST(BinFile, EveryTruncatedImageIsInvalid) {
    const Bytes image = ImageOf(SmallContainer(), 0);
    for (std::size_t length = 0; length < image.size(); ++length) {
        // A copy of its own, not a shorter length over the full image, so that the bytes cut off
        // are really gone.
        const Bytes truncated(image.begin(), image.begin() + length);
        const CBinFile bin(truncated.data(), static_cast<std::uint32_t>(length));
        EXPECT_FALSE(bin.Validate()) << length;
    }
}

// Every byte under the header checksum or a stored checksum is caught, whatever the change.
TEST(BinFile, EverySingleByteChangeInACheckedRangeIsCaught) {
    const Bytes container = SmallContainer();
    for (std::uint32_t entry = 0; entry < 2; ++entry) {
        const Bytes image = ImageOf(container, entry);
        const CBinFile bin(image.data(), static_cast<std::uint32_t>(image.size()));
        // Taken from the intact image, so a change to the section table cannot shift the ranges
        // under test. The bytes before kChecksummed, where the checksum itself is stored, are left
        // out.
        std::vector<std::pair<std::size_t, std::size_t>> ranges = {
            {BinField::kChecksummed, kBinHeaderSize}};
        for (std::uint32_t i = 0; i < bin.SectionCount(); ++i) {
            const BinSection& s = bin.Section(i);
            ranges.emplace_back(s.offset, s.offset + s.StoredSize());
        }
        for (const auto& [first, end] : ranges) {
            // Steps by three, then by one near the end so that the last byte is reached: in a
            // range of 203 bytes it visits 0, 3 and so on to 201, then 202.
            for (std::size_t at = first; at < end; at += (at + 3 < end ? 3 : 1)) {
                // Changing one byte moves a byte sum by 1 to 255, which cannot cancel out in the
                // low 16 bits that are compared for a section.
                for (const std::uint8_t change : {0x01, 0x80, 0xFF}) {
                    Bytes changed = image;
                    changed[at] ^= change;
                    const CBinFile broken(changed.data(),
                                          static_cast<std::uint32_t>(changed.size()));
                    EXPECT_FALSE(broken.Validate()) << "image " << entry << " byte " << at;
                }
            }
        }
    }
}

TEST(BinFile, RandomImagesAreInvalid) {
    // A fixed seed gives the same images on each run, so a failing round number can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 0 to 2999, on both sides of the 724-byte header.
        Bytes image(random() % 3000);
        for (std::uint8_t& byte : image) {
            byte = static_cast<std::uint8_t>(random());
        }
        const CBinFile bin(image.data(), static_cast<std::uint32_t>(image.size()));
        EXPECT_FALSE(bin.Validate()) << round;
    }
}

// Random section ranges behind a matching header checksum, each with a stored checksum that
// matches wherever its bytes lie inside the image: the image is valid exactly when every range
// lies inside, and no range outside is read (ASan watches the exactly sized buffer).
TEST(BinFile, SectionRangesMustLieInsideTheImage) {
    const Bytes built = ImageOf(SmallContainer(), 0);
    const auto length = static_cast<std::uint32_t>(built.size());
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes image = built;
        bool allInside = true;
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Three offsets in four are drawn from the end of the header up to 7 bytes past the
            // image, so that ranges near the limit are common; the rest are any 32-bit value.
            BinSection s;
            // Behind the header, so that the checksums summed here stay as they are.
            s.offset = random() % 4 == 0
                           ? random()
                           : kBinHeaderSize + random() % (length - kBinHeaderSize + 8);
            s.size = random() % 2 == 0 ? random() : random() % (length + 8);
            // A packed size of 0 makes the section an unpacked one, whose stored size is then
            // size.
            s.packedSize = random() % 2 == 0 ? 0 : random() % (length + 8);
            SetSectionField(image, 0, i, BinSectionField::kOffset, s.offset);
            SetSectionField(image, 0, i, BinSectionField::kSize, s.size);
            SetSectionField(image, 0, i, BinSectionField::kPackedSize, s.packedSize);
            // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would end at 0x10 in 32 bits and
            // seem to lie inside. The end is exclusive, so it may equal length.
            const bool inside = std::uint64_t{s.offset} + s.StoredSize() <= length;
            // Summing a range that is outside would read past built. Its checksum can stay stale,
            // since the range alone makes the image invalid.
            if (inside) {
                SetSectionField(image, 0, i,
                                s.IsPacked() ? BinSectionField::kPackedChecksum
                                             : BinSectionField::kChecksum,
                                ComplementSum32(&built[s.offset], s.StoredSize()));
            }
            allInside = allInside && inside;
        }
        // Done after all three entries are written; otherwise the header checksum would fail and
        // hide the result of the ranges.
        ResealHeader(image, 0);
        const CBinFile bin(image.data(), length);
        // Ranges may overlap and packed sections may hold arbitrary bytes here, so Validate must
        // neither refuse overlaps nor depend on the data unpacking.
        EXPECT_EQ(bin.Validate(), allInside) << round;
    }
}

} // namespace
