/*
 * Checks the container builder by reading a small built container back and comparing it with its
 * description. The first three tests cover the placement of images and sections, the raw header
 * bytes, and the contents with their checksums; the last covers descriptions that must be refused.
 * They rely on SmallContainer being what SmallDescription describes, so the two helpers have to
 * change together.
 */
#include "tools/cab/Builder.h"

#include "tests/update/ContainerEdit.h"
#include "tools/cab/CabError.h"
#include "tools/cab/Verifier.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using namespace ContainerEdit;

Bytes Unpacked(const std::uint8_t* stored, std::uint32_t count, std::size_t size) {
    Bytes bytes(size);
    uLongf length = static_cast<uLongf>(size);
    // The buffer has exactly the stated size: a stream that holds more makes uncompress fail, and
    // one that holds less is caught by the length check below.
    EXPECT_EQ(uncompress(bytes.data(), &length, stored, count), Z_OK);
    EXPECT_EQ(length, size);
    return bytes;
}

// The layout of the reference container: images back to back at even offsets, sections in table
// order from the end of the header at even offsets, a zero pad byte after an odd size.
TEST(Builder, LaysOutTheContainerAsTheReference) {
    const Bytes container = SmallContainer();
    const CCabFile directory(container.data(), static_cast<std::uint32_t>(container.size()));
    const CabTool::SDescription description = SmallDescription();

    // Carries the offset at which the next image must start; expectedSection does the same for
    // sections, counted from the start of their image.
    std::size_t expectedImage = kCabDirectorySize;
    for (std::uint32_t i = 0; i < description.images.size(); ++i) {
        EXPECT_EQ(directory.Offset(i), expectedImage) << "image " << i;
        const CBinFile bin(container.data() + directory.Offset(i), directory.Length(i));
        std::size_t expectedSection = kBinHeaderSize;
        for (std::uint32_t s = 0; s < description.images[i].sections.size(); ++s) {
            const BinSection& section = bin.Section(s);
            EXPECT_EQ(section.offset, expectedSection) << "image " << i << " section " << s;
            expectedSection = section.offset + section.StoredSize();
            // Padding goes only between sections. One that ends at 231 is followed by a zero at
            // 231 and the next starts at 232, but a last section ending there leaves the image
            // length odd.
            if (expectedSection % 2 != 0 && s + 1 < description.images[i].sections.size()) {
                EXPECT_EQ(bin.Data()[expectedSection], 0) << "pad of section " << s;
                ++expectedSection;
            }
        }
        EXPECT_EQ(directory.Length(i), expectedSection) << "image " << i;
        expectedImage = directory.Offset(i) + directory.Length(i);
        if (expectedImage % 2 != 0 && i + 1 < description.images.size()) {
            EXPECT_EQ(container[expectedImage], 0) << "pad of image " << i;
            ++expectedImage;
        }
    }
    // No pad follows the last image, so the container ends exactly where that image does.
    EXPECT_EQ(container.size(), expectedImage);
    // Image 0 ends on an odd offset, so the pad byte was there to be checked.
    EXPECT_EQ(directory.Length(0) % 2, 1u);
    // Takes the small container to hold two images, so directory entries from 2 on are unused and
    // must be zero.
    for (std::uint32_t i = 2; i < kCabEntryCount; ++i) {
        EXPECT_EQ(GetU32(container, i * kCabEntrySize + CabEntryField::kOffset), 0u);
        EXPECT_EQ(GetU32(container, i * kCabEntrySize + CabEntryField::kLength), 0u);
    }
}

TEST(Builder, WritesTheHeaderBigEndianWithZeroReservedBytes) {
    const Bytes container = SmallContainer();
    const std::uint8_t* header = &container[kCabDirectorySize];
    const std::uint8_t start[] = {0x00, 0x78, 0x01, 0x00, 0x00, 0xE2}; // 120, format 1, 226
    EXPECT_TRUE(std::equal(std::begin(start), std::end(start), header));
    EXPECT_EQ(header[BinField::kSectionCount], 3);
    // Covers the bytes from the start of the checksummed part up to the section count.
    EXPECT_TRUE(std::all_of(header + BinField::kChecksummed, header + BinField::kSectionCount,
                            [](std::uint8_t b) { return b == 0; }));
    // The 3 is the section count checked above; a change to the first image's sections must change
    // both. From there to the end of the header the table must be empty.
    const std::uint8_t* unusedEntries = header + BinField::kSections + 3 * kBinSectionSize;
    EXPECT_TRUE(
        std::all_of(unusedEntries, header + kBinHeaderSize, [](std::uint8_t b) { return b == 0; }));
    const CBinFile bin(header, static_cast<std::uint32_t>(container.size() - kCabDirectorySize));
    EXPECT_TRUE(bin.HeaderChecksumMatches());
}

// Checksums are full 32-bit complements of byte sums; a packed section's stored bytes are a
// zlib stream of its content.
TEST(Builder, StoresEachSectionWithItsChecksums) {
    const Bytes container = SmallContainer();
    const CabTool::SDescription description = SmallDescription();
    const CCabFile directory(container.data(), static_cast<std::uint32_t>(container.size()));
    for (std::uint32_t i = 0; i < description.images.size(); ++i) {
        const CBinFile bin(container.data() + directory.Offset(i), directory.Length(i));
        for (std::uint32_t s = 0; s < description.images[i].sections.size(); ++s) {
            const CabTool::SSectionDescription& described = description.images[i].sections[s];
            const BinSection& section = bin.Section(s);
            const std::uint8_t* stored = bin.Data() + section.offset;
            EXPECT_EQ(section.tag, described.tag);
            EXPECT_EQ(section.address, described.address);
            EXPECT_EQ(section.size, described.content.size());
            // Taken over the unpacked content even when the section is stored packed;
            // packedChecksum covers the stored bytes.
            EXPECT_EQ(section.checksum,
                      ComplementSum32(described.content.data(), described.content.size()));
            EXPECT_EQ(section.IsPacked(), described.packed);
            if (described.packed) {
                EXPECT_EQ(section.packedChecksum, ComplementSum32(stored, section.packedSize));
                // Compares what the stream inflates to, not its bytes, so the test does not depend
                // on how well zlib packs.
                EXPECT_EQ(Unpacked(stored, section.packedSize, section.size), described.content);
            } else {
                EXPECT_EQ(section.packedChecksum, 0u);
                EXPECT_TRUE(std::equal(described.content.begin(), described.content.end(), stored));
            }
        }
    }
    // The verifier has to accept the same container, which ties its idea of the format to the
    // builder's.
    EXPECT_TRUE(
        CabTool::VerifyContainer(container.data(), static_cast<std::uint32_t>(container.size()))
            .valid);
}

TEST(Builder, RefusesWhatTheDirectoryOrTableCannotHold) {
    CabTool::SDescription none;
    EXPECT_THROW(CabTool::BuildContainer(none), CabTool::XCabError);
    CabTool::SDescription five = SmallDescription();
    // One more than the directory has entries. The extra images are copies of a good one, so only
    // their number can be the reason for the refusal.
    five.images.resize(kCabEntryCount + 1, five.images[0]);
    EXPECT_THROW(CabTool::BuildContainer(five), CabTool::XCabError);
    CabTool::SDescription seventeen = SmallDescription();
    // The same for the section table: copies of a good section, one past what it holds.
    seventeen.images[0].sections.resize(kBinSectionCount + 1, seventeen.images[0].sections[0]);
    EXPECT_THROW(CabTool::BuildContainer(seventeen), CabTool::XCabError);
}

} // namespace
