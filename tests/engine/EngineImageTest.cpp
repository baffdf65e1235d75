// The version text, and the check of the carried container at start.
#include "tests/engine/EngineFixture.h"

#include "update/BigEndian.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using VelaTest::EmbeddedCopy;
using VelaTest::EngineTest;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

struct SVersionCase {
    uint16_t version;
    uint16_t build;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in its output,
// so it must stay in the namespace of the struct.
void PrintTo(const SVersionCase& c, std::ostream* os) {
    *os << c.version << "/" << c.build;
}

class FormatVersionTest : public testing::TestWithParam<SVersionCase> {};

TEST_P(FormatVersionTest, ShowsTheBuildOnlyForAnOddVersion) {
    EXPECT_EQ(CUpdateEngine::FormatVersion(GetParam().version, GetParam().build), GetParam().text);
}

// The last two digits of the version follow the point, padded with a zero: 120 gives 1.20 and 0
// gives 0.00. Build 226 is left out because 120 is even, while 121 is odd and shows its build.
INSTANTIATE_TEST_SUITE_P(Versions, FormatVersionTest,
                         testing::Values(SVersionCase{120, 226, "v1.20"},
                                         SVersionCase{121, 7, "v1.21, build 7"},
                                         SVersionCase{0, 0, "v0.00"}));

using CheckImageTest = EngineTest;

TEST_F(CheckImageTest, TheEmbeddedContainerShowsTheVersionItCarries) {
    Start();
    // Start has already run CheckImage, so the one recorded call is the version; a container that
    // passes sets no status and shows no message.
    EXPECT_EQ(progress.calls, Texts{"os: v1.20"});
    EXPECT_EQ(State(), CUpdateEngine::Idle);
}

TEST_F(CheckImageTest, AMissingContainerDoesNotValidate) {
    Start();
    progress.Clear();
    // The size is the real one, so the null pointer alone must cause the refusal.
    EXPECT_FALSE(engine->CheckImage(nullptr, firmware.size));
    EXPECT_EQ(progress.calls, (Texts{"status: ERROR: Resource CAB-file does not validate.",
                                     "message: ERROR: Resource CAB-file does note validate."}));
}

// The embedded container with one fault.
struct SBrokenCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*breakIt)(Bytes& container);
    Texts calls;
};

void PrintTo(const SBrokenCase& c, std::ostream* os) {
    *os << c.name;
}

// Where image 0 starts in the container.
uint32_t OsImageAt(const Bytes& container) {
    return LoadU32BE(&container[CabEntryField::kOffset]);
}

// EngineTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class BrokenImageTest : public EngineTest, public testing::WithParamInterface<SBrokenCase> {};

TEST_P(BrokenImageTest, IsRefusedWithItsReasonAndWithoutAVersion) {
    Start();
    // Drops the version shown by the good check in Start; an "os:" entry found later would come
    // from the broken container.
    progress.Clear();
    Bytes container = EmbeddedCopy();
    GetParam().breakIt(container);
    // The size is taken after the fault is made, so a shortened container is passed with its
    // shortened size.
    EXPECT_FALSE(engine->CheckImage(container.data(), static_cast<uint32_t>(container.size())));
    EXPECT_EQ(progress.calls, GetParam().calls);
    EXPECT_EQ(State(), CUpdateEngine::Idle);
}

// The faults go from the outside in: the directory, the place of the OS image, then the image's
// own header. One byte less than the directory size is the longest container that is still too
// short. Flipping a checksum byte with 0xFF changes it whatever its value, so that case does not
// depend on the embedded firmware.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenImageTest,
    testing::Values(
        SBrokenCase{"ShortDirectory",
                    [](Bytes& c) { c.resize(kCabDirectorySize - 1); },
                    {"status: ERROR: Resource CAB-file does not validate.",
                     "message: ERROR: Resource CAB-file does note validate."}},
        // Still a valid directory: the image it names starts at the directory itself.
        SBrokenCase{"OsImageAtOffsetZero",
                    [](Bytes& c) { StoreU32BE(&c[CabEntryField::kOffset], 0); },
                    {"status: ERROR: Resource CAB-file parse error.",
                     "message: ERROR: Resource CAB-file parse error."}},
        // Still a valid directory, as image 1 is used; entry 0 names no image.
        SBrokenCase{"OsEntryUnused",
                    [](Bytes& c) { StoreU32BE(&c[CabEntryField::kLength], 0xFFFFFFFF); },
                    {"status: ERROR: Resource CAB-file parse error.",
                     "message: ERROR: Resource CAB-file parse error."}},
        SBrokenCase{"OsImageChecksum",
                    [](Bytes& c) { c[OsImageAt(c) + BinField::kHeaderChecksum] ^= 0xFF; },
                    {"status: ERROR: OS BinFile seems broken. Checksum does not match.",
                     "message: ERROR: OS BinFile seems broken. Checksum does not match."}}),
    [](const testing::TestParamInfo<SBrokenCase>& info) { return info.param.name; });

} // namespace
