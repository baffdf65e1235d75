/*
 * Checks how description text becomes images and sections, and that generated section content is
 * repeatable and packs like real code. Parse feeds the text to the parser through a string stream,
 * so only content named by file= needs the disk. One test reads a full description, and a table of
 * bad texts then expects an XCabError for each, compared by the start of its message. The
 * generator has tests of its own, and the parser test also calls it to get the bytes it expects
 * for a seed.
 */
#include "tools/cab/Description.h"

#include "tests/tools/TempFolder.h"
#include "tools/cab/CabError.h"
#include "tools/cab/CodeGenerator.h"
#include "tools/cab/Packing.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using CabTool::SDescription;
using CabTool::XCabError;

// The folder is where file= names are looked up. Its default of "." shows in the MissingFile case,
// whose message names './missing.bin'.
SDescription Parse(const std::string& text, const std::filesystem::path& folder = ".") {
    std::istringstream stream(text);
    return CabTool::ParseDescription(stream, folder);
}

std::string Repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

const std::string kImage = "image version=1 build=2 format=1\n";
const std::string kSection = "section tag=CODE address=0 size=4 seed=1\n";

TEST(Description, ReadsImagesAndSections) {
    CTempFolder folder;
    folder.Write("boot.bin", std::vector<std::uint8_t>{0xDE, 0xAD, 0x00, 0x01, 0x02});
    // CTempFolder keeps its path private, so folder / "" is the way to hand the folder itself to
    // the parser.
    const SDescription description = Parse("# a comment line\n"
                                           "\n"
                                           "image version=120 build=0xE2 format=1  # trailing\n"
                                           "section tag=SRA0 address=0x20000000 file=boot.bin\n"
                                           "section tag=CODE address=805307392 size=4099 "
                                           "seed=0x2A packed\n"
                                           "image version=38 build=56 format=255\n",
                                           folder / "");
    ASSERT_EQ(description.images.size(), 2u);
    const CabTool::SImageDescription& os = description.images[0];
    EXPECT_EQ(os.version, 120);
    // The text gives 0xE2, which is 14 * 16 + 2 = 226. Numbers may be hexadecimal or decimal.
    EXPECT_EQ(os.build, 226);
    EXPECT_EQ(os.format, 1);
    ASSERT_EQ(os.sections.size(), 2u);
    EXPECT_EQ(std::string(os.sections[0].tag.begin(), os.sections[0].tag.end()), "SRA0");
    EXPECT_EQ(os.sections[0].address, 0x20000000u);
    EXPECT_FALSE(os.sections[0].packed);
    // The zero byte in the middle must survive, so the file has to be read as binary and not as
    // text that ends at a zero.
    EXPECT_EQ(os.sections[0].content, (std::vector<std::uint8_t>{0xDE, 0xAD, 0x00, 0x01, 0x02}));
    // Written in decimal in the text: 805307392 is 0x30000400.
    EXPECT_EQ(os.sections[1].address, 0x30000400u);
    EXPECT_TRUE(os.sections[1].packed);
    // The seed 0x2A is 42. Size 4099 is no multiple of 4, so the content must not be rounded to
    // whole words.
    EXPECT_EQ(os.sections[1].content, CabTool::GenerateCode(42, 4099));
    // 255 is the largest format the parser accepts. This image has no section line, which is no
    // error at this stage.
    EXPECT_EQ(description.images[1].format, 255);
    EXPECT_TRUE(description.images[1].sections.empty());
}

struct BadCase {
    const char* name;
    std::string text;
    std::string message; // the start of the error text
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class DescriptionErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(DescriptionErrors, NameTheLineAndTheFault) {
    const BadCase& c = GetParam();
    try {
        Parse(c.text);
        // Reached only when Parse returns, which means a bad text was accepted. An exception of
        // another type is not caught below and fails the test through GoogleTest.
        FAIL() << "no error";
    } catch (const XCabError& error) {
        // Compares only as many characters as the expected text has, so the real message may go on
        // after it.
        EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionErrors,
    ::testing::Values(
        BadCase{"NoImage", "# nothing\n", "the description holds no image"},
        BadCase{"MissingKey", "image version=1 build=2\n", "line 1: 'format=' is missing"},
        BadCase{"UnknownKey", "image version=1 build=2 format=1 colour=red\n",
                "line 1: 'colour' is not known here"},
        BadCase{"KeyTwice", "image version=1 version=2 build=2 format=1\n",
                "line 1: 'version' is given twice"},
        BadCase{"EmptyValue", "image version= build=2 format=1\n",
                "line 1: 'version=' is not of the form key=value"},
        BadCase{"UnknownStatement", "\n\nfolder x=1\n",
                "line 3: 'folder' is neither 'image' nor 'section'"},
        BadCase{"SectionFirst", kSection, "line 1: a section must follow an image line"},
        BadCase{"VersionOutOfRange", "image version=70000 build=2 format=1\n",
                "line 1: version=70000 is out of range (0 to 65535)"},
        BadCase{"FormatOutOfRange", "image version=1 build=2 format=0x100\n",
                "line 1: format=0x100 is out of range (0 to 255)"},
        BadCase{"AddressOutOfRange",
                kImage + "section tag=CODE address=0x100000000 size=4 seed=1\n",
                "line 2: address=0x100000000 is out of range (0 to 4294967295)"},
        BadCase{"NotANumber", "image version=12x build=2 format=1\n",
                "line 1: version=12x is not a number"},
        BadCase{"NegativeNumber", "image version=-1 build=2 format=1\n",
                "line 1: version=-1 is not a number"},
        BadCase{"EmptyHex", "image version=0x build=2 format=1\n",
                "line 1: version=0x is not a number"},
        BadCase{"TagTooLong", kImage + "section tag=CODEX address=0 size=4 seed=1\n",
                "line 2: tag=CODEX is not 4 printable characters"},
        BadCase{"TagTooShort", kImage + "section tag=COD address=0 size=4 seed=1\n",
                "line 2: tag=COD is not 4 printable characters"},
        BadCase{"TagNotPrintable",
                kImage + "section tag=CO\x7F"
                         "D address=0 size=4 seed=1\n",
                "line 2: tag=CO\x7F"
                "D is not 4 printable characters"},
        BadCase{"FileAndSeed", kImage + "section tag=CODE address=0 file=a size=4 seed=1\n",
                "line 2: a section takes either file= or both seed= and size="},
        BadCase{"SeedWithoutSize", kImage + "section tag=CODE address=0 seed=1\n",
                "line 2: a section takes either file= or both seed= and size="},
        BadCase{"NoContent", kImage + "section tag=CODE address=0\n",
                "line 2: a section takes either file= or both seed= and size="},
        BadCase{"MissingFile", kImage + "section tag=CODE address=0 file=missing.bin\n",
                "line 2: cannot read './missing.bin'"},
        BadCase{"PackedWithValue", kImage + "section tag=CODE address=0 size=4 seed=1 packed=no\n",
                "line 2: 'packed' takes no value"},
        BadCase{"FiveImages", Repeat(kImage, 5), "line 5: a container holds at most 4 images"},
        BadCase{"SeventeenSections", kImage + Repeat(kSection, 17),
                "line 18: an image holds at most 16 sections"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(CodeGenerator, GivesTheSameBytesForTheSameSeed) {
    EXPECT_EQ(CabTool::GenerateCode(5, 1001), CabTool::GenerateCode(5, 1001));
    EXPECT_NE(CabTool::GenerateCode(5, 1001), CabTool::GenerateCode(6, 1001));
    // 0 and 1 are the edge sizes. 203 is no multiple of 4 while 2036 is, so rounding of the size
    // would show.
    for (const std::uint32_t size : {0u, 1u, 203u, 2036u}) {
        EXPECT_EQ(CabTool::GenerateCode(9, size).size(), size);
    }
}

// Packed, generated content keeps about a third of its size, as code does: neither the near
// nothing of repeated bytes nor the full size of noise.
TEST(CodeGenerator, PacksLikeCode) {
    // For 256 * 1024 = 262144 bytes, the limits below allow a packed size from 52429 to 117964
    // bytes.
    const std::vector<std::uint8_t> code = CabTool::GenerateCode(11, 256 * 1024);
    const double ratio = static_cast<double>(CabTool::Pack(code).size()) / code.size();
    EXPECT_GT(ratio, 0.2);
    EXPECT_LT(ratio, 0.45);
}

} // namespace
