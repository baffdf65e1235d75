/*
 * Writes small container directories into memory and checks how CCabFile reads and judges them. A
 * table of cases gives four entries, a container size and the expected fault; Container turns them
 * into bytes, and one parameterized test compares the result of Check and Validate. Further tests
 * cover byte order, directories cut short, and when an entry counts as used. The entries' contents
 * stay zero, because the rules concern ranges alone.
 */
#include "update/CabFile.h"

#include "update/BigEndian.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// One row of the rule table. When two entries overlap, entry is the later of the pair; it is 0
// when no single entry is to blame.
struct DirectoryCase {
    const char* name;
    std::array<CabEntry, kCabEntryCount> entries;
    std::uint32_t size;
    CabFault fault;
    std::uint32_t entry;
};

// A container of exactly size bytes (so that ASan sees any read past it) holding the entries.
std::vector<std::uint8_t> Container(const DirectoryCase& c) {
    // The size must cover the whole 32-byte directory, because the loop stores all four entries
    // without checking it.
    std::vector<std::uint8_t> bytes(c.size);
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        StoreU32BE(&bytes[i * kCabEntrySize + CabEntryField::kOffset], c.entries[i].offset);
        StoreU32BE(&bytes[i * kCabEntrySize + CabEntryField::kLength], c.entries[i].length);
    }
    return bytes;
}

// Lets GoogleTest print a failing case by its name instead of its raw bytes.
void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.name;
}

class CabFileRules : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(CabFileRules, ReportsTheFirstFailingRule) {
    const DirectoryCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = Container(c);
    const CCabFile directory(bytes.data(), c.size);
    const CabCheck check = directory.Check();
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.entry, c.entry);
    // Validate must be true exactly where Check finds no fault.
    EXPECT_EQ(directory.Validate(), c.fault == CabFault::None);
}

// Either field holding this value makes the entry unused, whatever the other one says.
constexpr std::uint32_t kUnset = kCabUnset;

// Ends are exclusive: 32 + 100 is 132, so an entry starting at 132 merely touches, while one
// starting at 131 shares a byte. In EmbeddedLayout, 32 + 476530 is 476562, where the second entry
// starts, and adding 196076 gives the full size of 672638. In the last case 0xFFFFFF00 + 0x100 is
// exactly 2 to the power of 32, which would be 0 in 32 bits and appear to fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CabFileRules,
    ::testing::Values(
        DirectoryCase{"EmbeddedLayout",
                      {{{32, 476530}, {476562, 196076}, {0, 0}, {0, 0}}},
                      672638,
                      CabFault::None,
                      0},
        DirectoryCase{
            "TouchingEntries", {{{32, 100}, {132, 50}, {0, 0}, {0, 0}}}, 182, CabFault::None, 0},
        DirectoryCase{
            "OneSharedByte", {{{32, 100}, {131, 50}, {0, 0}, {0, 0}}}, 181, CabFault::Overlap, 1},
        DirectoryCase{
            "ContainedRange", {{{32, 100}, {0, 0}, {50, 10}, {0, 0}}}, 132, CabFault::Overlap, 2},
        DirectoryCase{"LaterPairOverlaps",
                      {{{32, 10}, {100, 10}, {200, 10}, {205, 10}}},
                      300,
                      CabFault::Overlap,
                      3},
        DirectoryCase{
            "AllUnused", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 64, CabFault::NoUsedEntry, 0},
        DirectoryCase{"EveryLengthZero",
                      {{{32, 0}, {40, 0}, {48, 0}, {56, 0}}},
                      64,
                      CabFault::NoUsedEntry,
                      0},
        DirectoryCase{"UnsetOffsets",
                      {{{kUnset, 10}, {kUnset, 10}, {kUnset, 10}, {kUnset, 10}}},
                      64,
                      CabFault::NoUsedEntry,
                      0},
        DirectoryCase{"UnsetLengths",
                      {{{32, kUnset}, {40, kUnset}, {0, 0}, {0, 0}}},
                      64,
                      CabFault::NoUsedEntry,
                      0},
        DirectoryCase{"UnusedEntriesOverlapNothing",
                      {{{32, 100}, {kUnset, 50}, {40, 0}, {50, kUnset}}},
                      132,
                      CabFault::None,
                      0},
        DirectoryCase{
            "EndsAtTheLastByte", {{{0, 0}, {32, 68}, {0, 0}, {0, 0}}}, 100, CabFault::None, 0},
        DirectoryCase{"OneBytePastTheEnd",
                      {{{0, 0}, {32, 69}, {0, 0}, {0, 0}}},
                      100,
                      CabFault::OutsideContainer,
                      1},
        // In 32 bits the first range would wrap round to end at 15 and seem to hit the second.
        DirectoryCase{"RangeDoesNotWrap",
                      {{{0xFFFFFFF0, 0x20}, {8, 0x10}, {0, 0}, {0, 0}}},
                      64,
                      CabFault::OutsideContainer,
                      0},
        DirectoryCase{"RangeToTheTopOfTheAddressSpace",
                      {{{0xFFFFFF00, 0x100}, {0xFFFFFE00, 0x100}, {0, 0}, {0, 0}}},
                      64,
                      CabFault::OutsideContainer,
                      0}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

TEST(CabFile, ReadsEntriesBigEndian) {
    std::vector<std::uint8_t> bytes(kCabDirectorySize);
    // Eight different bytes, so that a swapped byte order or swapped fields would give another
    // value.
    const std::uint8_t entry3[] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    // Entry 3 starts at byte 24 and fills the directory to its end; the entries before it stay
    // zero.
    std::copy(std::begin(entry3), std::end(entry3), bytes.begin() + 3 * kCabEntrySize);
    const CCabFile directory(bytes.data(), kCabDirectorySize);
    EXPECT_EQ(directory.Offset(3), 0x01020304u);
    EXPECT_EQ(directory.Length(3), 0xA0B0C0D0u);
    EXPECT_EQ(directory.Offset(0), 0u);
    EXPECT_EQ(directory.Data(), bytes.data());
    EXPECT_EQ(directory.Size(), kCabDirectorySize);
    // The valid indices are 0 to 3, so 4 is the first one refused.
    EXPECT_THROW(directory.Entry(kCabEntryCount), std::out_of_range);
}

TEST(CabFile, ShortDirectoryIsInvalidAndNotRead) {
    for (std::uint32_t size = 0; size < kCabDirectorySize; ++size) {
        // Non-zero bytes would read as used entries if the reader looked at them.
        const std::vector<std::uint8_t> bytes(size, 0x01);
        const CCabFile directory(bytes.data(), size);
        EXPECT_EQ(directory.Check().fault, CabFault::ShortDirectory) << size;
        // From size 8 on, entry 0 would fit completely, yet it must still read as unused: a short
        // directory is refused as a whole.
        EXPECT_FALSE(directory.Entry(0).IsUsed()) << size;
    }
}

TEST(CabEntry, IsUsedOnlyWithASetOffsetAndAProperLength) {
    // Offset 0 counts as set. The extra parentheses keep the preprocessor from splitting the macro
    // argument at the comma inside the braces.
    EXPECT_TRUE((CabEntry{0, 1}.IsUsed()));
    // One below the unset value is an ordinary number. The range would end far beyond 32 bits, but
    // whether it fits is for Check to decide, not IsUsed.
    EXPECT_TRUE((CabEntry{0xFFFFFFFE, 0xFFFFFFFE}.IsUsed()));
    EXPECT_FALSE((CabEntry{kCabUnset, 1}.IsUsed()));
    EXPECT_FALSE((CabEntry{32, 0}.IsUsed()));
    EXPECT_FALSE((CabEntry{32, kCabUnset}.IsUsed()));
}

} // namespace
