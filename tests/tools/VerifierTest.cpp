/*
 * Checks the container verifier rule by rule, and the report that must agree with it. Tests start
 * from the small container, change a few bytes through the helpers here, and pass the result to
 * VerifyContainer, ReportContainer or both. Most helpers make the header checksum match again
 * after an edit, because otherwise that mismatch would be reported in place of the rule under
 * test. Offsets are read from the container itself, so an edit to the directory also changes where
 * later helper calls look. The last tests use cut and randomly changed containers to cover input
 * that no single case describes.
 */
#include "tools/cab/Verifier.h"

#include "tests/update/ContainerEdit.h"
#include "tools/cab/Report.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

namespace {

using namespace ContainerEdit;

// Section entries of image 0 and image 1 of the small container.
constexpr std::uint32_t kSra0 = 0;
// The packed section of image 0. It unpacks to 6000 bytes, as the expected messages show.
constexpr std::uint32_t kCode = 1;
constexpr std::uint32_t kSra1 = 2;
// Image 1 has its CODE section first, so kCode must not be used as an index there.
constexpr std::uint32_t kCode1 = 0;

// Reads the offset from the directory as it stands at the time of the call, so the entry must
// still be intact.
std::size_t ImageAt(const Bytes& container, std::uint32_t i) {
    return GetU32(container, i * kCabEntrySize + CabEntryField::kOffset);
}

// Changes the directory only. The image bytes stay where they are, and no header checksum needs to
// follow.
void SetEntry(Bytes& container, std::uint32_t i, std::uint32_t offset, std::uint32_t length) {
    SetU32(container, i * kCabEntrySize + CabEntryField::kOffset, offset);
    SetU32(container, i * kCabEntrySize + CabEntryField::kLength, length);
}

// The field is a byte offset within the section entry, and the result is the raw 32-bit value.
std::uint32_t SectionField(const Bytes& container, std::uint32_t image, std::uint32_t i,
                           std::uint32_t field) {
    return GetU32(container, SectionAt(ImageAt(container, image), i) + field);
}

// Sets a field of a section entry and makes the header checksum match again.
void EditSection(Bytes& container, std::uint32_t image, std::uint32_t i, std::uint32_t field,
                 std::uint32_t value) {
    // The edit has to come before the reseal, since the checksum covers the section table too.
    SetSectionField(container, ImageAt(container, image), i, field, value);
    ResealHeader(container, ImageAt(container, image));
}

// The position counts from the start of the image. With the checksum made good, the verifier gets
// as far as the rule about the changed byte.
void EditHeaderByte(Bytes& container, std::uint32_t image, std::uint32_t at, std::uint8_t value) {
    container[ImageAt(container, image) + at] = value;
    ResealHeader(container, ImageAt(container, image));
}

// Gives the packed section a new stored size with a matching packed checksum.
void SetPackedSize(Bytes& container, std::uint32_t image, std::uint32_t i, std::uint32_t size) {
    // A section's offset counts from its image, so the image's own offset is added to find the
    // stored bytes in the container.
    const std::size_t stored =
        ImageAt(container, image) + SectionField(container, image, i, BinSectionField::kOffset);
    // Leaves the header checksum stale for a moment: EditSection below writes the last field and
    // reseals both changes together. The new size must keep the summed range inside the container.
    SetSectionField(container, ImageAt(container, image), i, BinSectionField::kPackedSize, size);
    EditSection(container, image, i, BinSectionField::kPackedChecksum,
                ComplementSum32(&container[stored], size));
}

std::uint32_t CodeSize(const Bytes& container) {
    return SectionField(container, 0, kCode, BinSectionField::kSize);
}

// Image 0's three sections (203 + CODE + 35 bytes) made to claim total bytes unpacked.
void ClaimUnpacked(Bytes& container, std::uint64_t total) {
    // The other two sections take 203 + 35 = 238 bytes, and CODE claims the rest. A total of
    // 16777216 makes it claim 16776978, the number in the expected message.
    EditSection(container, 0, kCode, BinSectionField::kSize,
                static_cast<std::uint32_t>(total - 203 - 35));
}

struct VerifyCase {
    const char* name;
    // Changes a fresh small container in place. An edit that does nothing leaves it valid.
    std::function<void(Bytes&)> edit;
    std::string failure; // empty for a valid container
};

void PrintTo(const VerifyCase& c, std::ostream* out) {
    *out << c.name;
}

class VerifyContainerRules : public ::testing::TestWithParam<VerifyCase> {};

// The whole failure text is compared, so a case also fixes which rule is reported first when an
// edit breaks more than one. Validity must go together with an empty text.
TEST_P(VerifyContainerRules, NameTheFirstRuleThatFails) {
    const VerifyCase& c = GetParam();
    Bytes container = SmallContainer();
    c.edit(container);
    const CabTool::SVerifyResult result =
        CabTool::VerifyContainer(container.data(), static_cast<std::uint32_t>(container.size()));
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.valid, c.failure.empty());
}

// Each edit leaves the rules checked before its own intact. ImagesOverlap moves entry 1 to offset
// 33, inside image 0, which starts at 32. ContainerCut drops one byte, the last of image 1.
// BlankHeader does not reseal, so it also shows that a blank header is reported ahead of a
// checksum that does not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyContainerRules,
    ::testing::Values(
        VerifyCase{"AsBuilt", [](Bytes&) {}, ""},
        VerifyCase{"Empty", [](Bytes& c) { c.clear(); },
                   "directory: the container is shorter than its 32-byte directory"},
        VerifyCase{"NoEntryUsed", [](Bytes& c) { std::fill_n(c.begin(), kCabDirectorySize, 0); },
                   "directory: no entry is used"},
        VerifyCase{"ImagesOverlap", [](Bytes& c) { SetEntry(c, 1, kCabDirectorySize + 1, 800); },
                   "directory: entry 1 overlaps an earlier entry"},
        VerifyCase{"ContainerCut", [](Bytes& c) { c.pop_back(); },
                   "directory: entry 1 reaches past the end of the container"},
        VerifyCase{"OsEntryUnused", [](Bytes& c) { SetEntry(c, 0, 0, 0); },
                   "directory: entry 0, the OS image, is not used"},
        VerifyCase{"OsEntryAtOffsetZero", [](Bytes& c) { SetEntry(c, 0, 0, kCabDirectorySize); },
                   "directory: entry 0, the OS image, starts at offset 0"},
        VerifyCase{"SecondHeaderChanged",
                   [](Bytes& c) { c[ImageAt(c, 1) + BinField::kChecksummed] ^= 1; },
                   "image 1: the header checksum does not match"},
        VerifyCase{"BlankHeader", [](Bytes& c) { std::fill_n(c.begin() + ImageAt(c, 0), 8, 0xFF); },
                   "image 0: the header is blank (its first 8 bytes are 0xFF)"},
        VerifyCase{"Format", [](Bytes& c) { EditHeaderByte(c, 0, BinField::kFormat, 2); },
                   "image 0: format 2 is not 1"},
        VerifyCase{"SectionCount",
                   [](Bytes& c) { EditHeaderByte(c, 0, BinField::kSectionCount, 17); },
                   "image 0: sectionCount 17 exceeds the 16 entries of the table"},
        VerifyCase{"NoCode",
                   [](Bytes& c) {
                       // The first character of a tag is the highest byte of the value. Only the
                       // last letter differs from CODE, which is enough to leave image 0 without a
                       // CODE section.
                       EditSection(c, 0, kCode, BinSectionField::kTag, 0x434F4446); // "CODF"
                   },
                   "image 0: there is not exactly one CODE section with an address other than "
                   "0xFFFFFFFF"},
        VerifyCase{"TagCharacter",
                   [](Bytes& c) { EditSection(c, 0, kSra0, BinSectionField::kTag, 0x53521F30); },
                   "image 0: section 0 \"SR\\x1F0\": a tag byte lies outside 0x20 to 0x7E"},
        VerifyCase{"SectionOutside",
                   [](Bytes& c) { EditSection(c, 0, kSra1, BinSectionField::kSize, 36); },
                   "image 0: section 2 \"SRA1\": its stored bytes reach past the image"},
        VerifyCase{"SectionsShareStoredBytes",
                   [](Bytes& c) {
                       // With offset, size and checksum all copied, SRA1 describes the bytes of
                       // SRA0 correctly. Sharing them is then the only thing left to object to.
                       for (std::uint32_t field : {BinSectionField::kOffset, BinSectionField::kSize,
                                                   BinSectionField::kChecksum}) {
                           EditSection(c, 0, kSra1, field, SectionField(c, 0, kSra0, field));
                       }
                   },
                   "image 0: section 2 \"SRA1\": its stored bytes overlap those of section 0 "
                   "\"SRA0\""},
        VerifyCase{"OneStreamNamedSixteenTimes",
                   [](Bytes& c) { NameOneStreamSixteenTimes(c, ImageAt(c, 0), kCode); },
                   "image 0: section 1 \"CODE\": its stored bytes overlap those of section 0 "
                   "\"PAKA\""},
        VerifyCase{"MoreThanAnInstrumentHolds",
                   [](Bytes& c) { ClaimUnpacked(c, CabTool::kInstrumentMemorySize + 1); },
                   "image 0: its sections unpack to 16777217 bytes, more than the 16777216 an "
                   "instrument holds"},
        VerifyCase{"AllAnInstrumentHoldsIsUnpacked",
                   [](Bytes& c) { ClaimUnpacked(c, CabTool::kInstrumentMemorySize); },
                   "image 0: section 1 \"CODE\": unpacks to 6000 bytes, not 16776978"},
        VerifyCase{"PackedByteChanged",
                   [](Bytes& c) {
                       // No reseal is needed: the byte belongs to the stored content, which has a
                       // checksum of its own, and the header stays as it was.
                       c[ImageAt(c, 1) + SectionField(c, 1, kCode1, BinSectionField::kOffset)] ^= 1;
                   },
                   "image 1: section 0 \"CODE\": the stored checksum does not match"},
        VerifyCase{
            "UnpackedSizeTooLarge",
            [](Bytes& c) { EditSection(c, 0, kCode, BinSectionField::kSize, CodeSize(c) + 1); },
            "image 0: section 1 \"CODE\": unpacks to 6000 bytes, not 6001"},
        VerifyCase{
            "UnpackedSizeTooSmall",
            [](Bytes& c) { EditSection(c, 0, kCode, BinSectionField::kSize, CodeSize(c) - 1); },
            "image 0: section 1 \"CODE\": unpacks to more than 5999 bytes"},
        VerifyCase{"UnpackedChecksum",
                   [](Bytes& c) {
                       // Flips the lowest bit of the expected sum while the stored bytes stay
                       // intact, so the stream still unpacks and the mismatch shows only
                       // afterwards.
                       EditSection(c, 0, kCode, BinSectionField::kChecksum,
                                   SectionField(c, 0, kCode, BinSectionField::kChecksum) ^ 1);
                   },
                   "image 0: section 1 \"CODE\": the checksum of the unpacked bytes does not "
                   "match"},
        VerifyCase{"UnpackedChecksumHighBitsIgnored",
                   [](Bytes& c) {
                       // Only the upper 16 bits are flipped, so 0x00001234 would become
                       // 0xFFFF1234. The container stays valid because just the lower 16 bits are
                       // compared.
                       EditSection(c, 0, kCode, BinSectionField::kChecksum,
                                   SectionField(c, 0, kCode, BinSectionField::kChecksum) ^
                                       0xFFFF0000);
                   },
                   ""},
        VerifyCase{"NotAZlibStream",
                   [](Bytes& c) {
                       const std::size_t stored =
                           ImageAt(c, 0) + SectionField(c, 0, kCode, BinSectionField::kOffset);
                       // A zlib stream opens with two bytes that, read as one big-endian number,
                       // must be a multiple of 31. 0x5555 is 21845, which leaves 21, hence the
                       // header error.
                       std::fill_n(c.begin() + stored, 16, 0x55);
                       // The size stays the same. The call is there to recompute the stored
                       // checksum over the new bytes, which would otherwise fail first.
                       SetPackedSize(c, 0, kCode,
                                     SectionField(c, 0, kCode, BinSectionField::kPackedSize));
                   },
                   "image 0: section 1 \"CODE\": the stored bytes are not a zlib stream "
                   "(incorrect header check)"},
        VerifyCase{"StreamCut",
                   [](Bytes& c) {
                       // A zlib stream ends with a 4-byte checksum, so this cut removes just that
                       // and the stream never reaches its end.
                       SetPackedSize(c, 0, kCode,
                                     SectionField(c, 0, kCode, BinSectionField::kPackedSize) - 4);
                   },
                   "image 0: section 1 \"CODE\": the stored bytes end before the zlib stream "
                   "does"},
        VerifyCase{"BytesAfterTheStream",
                   [](Bytes& c) {
                       // SRA1 out of use, so that the byte after the stream is no section's.
                       EditHeaderByte(c, 0, BinField::kSectionCount, 2);
                       // The stored checksum is recomputed with the extra byte included, so the
                       // verifier gets as far as unpacking and finds one byte left over.
                       SetPackedSize(c, 0, kCode,
                                     SectionField(c, 0, kCode, BinSectionField::kPackedSize) + 1);
                   },
                   "image 0: section 1 \"CODE\": bytes follow the end of the zlib stream"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

// The account of a container whose sections cannot be held says why and unpacks none of them.
TEST(ReportContainer, UnpacksNothingOfSectionsThatCannotBeHeld) {
    Bytes container = SmallContainer();
    // The sixteen entries name the same stored bytes, so unpacking them all would repeat the same
    // work sixteen times. The report must refuse before that.
    NameOneStreamSixteenTimes(container, ImageAt(container, 0), kCode);
    std::ostringstream out;
    CabTool::ReportContainer(container.data(), static_cast<std::uint32_t>(container.size()), out);
    const std::string text = out.str();
    const std::size_t image0 = text.find("image 0:");
    // Image 1 is untouched and its section is checked as usual, so its lines are cut away. They
    // would otherwise upset the searches below for text that must be absent.
    const std::string image = text.substr(image0, text.find("image 1:") - image0);
    EXPECT_NE(image.find("  not holdable: section 1 \"CODE\": its stored bytes overlap"),
              std::string::npos)
        << text;
    EXPECT_EQ(image.find("unpacked bytes: good"), std::string::npos) << text;
    EXPECT_EQ(image.find("unpacked bytes: bad"), std::string::npos) << text;
    // The line about the unpacked bytes is still printed, with a third outcome beside good and
    // bad.
    EXPECT_NE(image.find("of the unpacked bytes: not checked"), std::string::npos) << text;
}

// Every cut of a valid container fails somewhere, and none is read past its end.
TEST(VerifyContainer, EveryTruncatedContainerFails) {
    const Bytes container = SmallContainer();
    // Steps of 7 bytes keep the number of runs low. The full length is never tried, since that
    // container is valid.
    for (std::size_t length = 0; length < container.size(); length += 7) {
        // Each cut gets a buffer of its own, so a read past its end leaves the vector instead of
        // landing in the rest of the container.
        const Bytes cut(container.begin(), container.begin() + length);
        EXPECT_FALSE(CabTool::VerifyContainer(cut.data(), static_cast<std::uint32_t>(length)).valid)
            << length;
    }
}

// Containers with a few random bytes changed anywhere, directory and table entries included,
// some with the header checksums made to match again: the inspector reads them all without
// leaving the buffer and ends with the verifier's verdict.
TEST(ReportContainer, ReadsChangedContainersAndGivesTheVerdict) {
    const Bytes built = SmallContainer();
    // The fixed seed gives the same changes on every run, so the round number printed on failure
    // is enough to find the case again.
    std::mt19937 random(99);
    for (int round = 0; round < 400; ++round) {
        Bytes container = built;
        for (int changes = 1 + random() % 4; changes > 0; --changes) {
            // Half of the changes land anywhere and half within the first 32 + 1500 = 1532 bytes,
            // which gives the directory and the first header more weight. The container must be at
            // least that long.
            const std::size_t at = random() % 2 == 0 ? random() % container.size()
                                                     : random() % (kCabDirectorySize + 1500);
            container[at] = static_cast<std::uint8_t>(random());
        }
        if (random() % 2 == 0) {
            // The image offsets come from the unchanged container, because a changed directory
            // entry could point outside the buffer.
            ResealHeader(container, ImageAt(built, 0));
            ResealHeader(container, ImageAt(built, 1));
        }
        std::ostringstream out;
        const auto size = static_cast<std::uint32_t>(container.size());
        const CabTool::SVerifyResult inspected =
            CabTool::ReportContainer(container.data(), size, out);
        const CabTool::SVerifyResult verified = CabTool::VerifyContainer(container.data(), size);
        // The changes may leave a container valid, for example when a byte gets its old value
        // again. The two results are therefore compared with each other and not with a fixed
        // outcome.
        EXPECT_EQ(inspected.failure, verified.failure) << round;
        const std::string verdict =
            "verdict: " + (verified.valid ? "valid" : "invalid, " + verified.failure) + "\n";
        const std::string text = out.str();
        // Compares the tail of the report, so the verdict must be its last line with nothing after
        // it.
        EXPECT_EQ(text.substr(text.size() - verdict.size()), verdict) << round;
    }
}

} // namespace
