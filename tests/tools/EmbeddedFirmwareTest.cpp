/*
 * Checks the firmware container that is built into the program: its directory, its two images and
 * their sections. The tests get the container from GetEmbeddedFirmware and read it through
 * CCabFile, whose offsets and lengths give the range of each CBinFile. One test instead hands the
 * same bytes to the verifier and expects its verdict to be valid.
 */
#include "firmware/EmbeddedFirmware.h"

#include "tools/cab/Verifier.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Directory offsets count from the start of the container. The entry must be in use, as nothing is
// checked here.
CBinFile Image(const CCabFile& directory, std::uint32_t i) {
    return CBinFile(directory.Data() + directory.Offset(i), directory.Length(i));
}

TEST(EmbeddedFirmware, ValidatesWithOsVersion120Build226) {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    const CCabFile directory(firmware.data, firmware.size);
    // Stops the test on failure, because the offsets and lengths read below have no meaning in an
    // invalid directory.
    ASSERT_TRUE(directory.Validate());
    EXPECT_NE(directory.Offset(0), 0u);
    const CBinFile os = Image(directory, 0);
    EXPECT_TRUE(os.Validate());
    EXPECT_EQ(os.Version(), 120);
    EXPECT_EQ(os.Build(), 226);
    EXPECT_EQ(os.FindCodeSection(), 0x30000400u);
    const CBinFile second = Image(directory, 1);
    EXPECT_TRUE(second.Validate());
    EXPECT_EQ(second.Version(), 38);
    EXPECT_EQ(second.Build(), 56);
    for (const std::uint32_t unused : {2u, 3u}) {
        EXPECT_EQ(directory.Offset(unused), 0u);
        EXPECT_EQ(directory.Length(unused), 0u);
    }
}

TEST(EmbeddedFirmware, PassesTheInstrumentsCheck) {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    const CabTool::SVerifyResult result = CabTool::VerifyContainer(firmware.data, firmware.size);
    EXPECT_TRUE(result.valid) << result.failure;
}

struct SectionShape {
    std::string tag;
    std::uint32_t address;
    bool packed;
    std::uint32_t osSize; // in image 0; image 1 has its own sizes
};

TEST(EmbeddedFirmware, HasTheSectionsOfTheReference) {
    // Listed in table order, since section i of both images is compared with shapes[i].
    const SectionShape shapes[] = {{"SRA0", 0x20000000, false, 203},
                                   {"SRA1", 0x20000800, false, 2036},
                                   {"CODE", 0x30000400, true, 1552736}};
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    const CCabFile directory(firmware.data, firmware.size);
    for (std::uint32_t image = 0; image < 2; ++image) {
        const CBinFile bin = Image(directory, image);
        // The loop below reads three sections, so another count has to end the test here.
        ASSERT_EQ(bin.SectionCount(), 3) << image;
        for (std::uint32_t i = 0; i < 3; ++i) {
            const BinSection& section = bin.Section(i);
            EXPECT_EQ(std::string(section.tag.begin(), section.tag.end()), shapes[i].tag);
            EXPECT_EQ(section.address, shapes[i].address);
            EXPECT_EQ(section.IsPacked(), shapes[i].packed);
            if (image == 0) {
                EXPECT_EQ(section.size, shapes[i].osSize) << shapes[i].tag;
            }
        }
    }
    const CBinFile os = Image(directory, 0);
    const BinSection& code = os.Section(2);
    // For 1552736 unpacked bytes, the limits allow 310548 to 698731 packed bytes.
    const double packedShare = static_cast<double>(code.packedSize) / code.size;
    EXPECT_GT(packedShare, 0.2);
    EXPECT_LT(packedShare, 0.45);
}

} // namespace
