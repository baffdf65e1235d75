// Runs the built vela-cab program as a person or the build would.
#include "firmware/EmbeddedFirmware.h"
#include "tests/tools/TempFolder.h"
#include "tests/update/ContainerEdit.h"
#include "tools/cab/Builder.h"
#include "tools/cab/FileBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <sys/wait.h>

namespace {

// Holds what one run left behind. A status of -1 means the command did not exit normally, so it
// cannot be mistaken for the program's own 0, 1 or 2.
struct SRun {
    int status;
    std::string out;
    std::string err;
};

// Single quotes make the shell pass blanks and special characters through as part of one argument.
// The path itself must hold no single quote, as that would end the quoting early.
std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// A file that cannot be opened yields an empty string rather than an error.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the program through the shell with both streams redirected into the folder. The arguments
// reach the shell as they are, so callers quote the paths in them. A second run in the same folder
// overwrites out.txt and err.txt, so their text is read before returning.
SRun RunCab(const CTempFolder& folder, const std::string& arguments) {
    const std::string command = std::string(VELA_CAB_PATH) + " " + arguments + " >" +
                                Quoted(folder / "out.txt") + " 2>" + Quoted(folder / "err.txt");
    const int raw = std::system(command.c_str());
    // The value from system is a wait status, not the exit code. WEXITSTATUS takes the code out of
    // it and has a meaning only when WIFEXITED holds.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(folder / "out.txt"),
            ReadText(folder / "err.txt")};
}

TEST(VelaCab, VerifiesTheEmbeddedContainer) {
    CTempFolder folder;
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    const auto path =
        folder.Write("os.cab", ContainerEdit::Bytes(firmware.data, firmware.data + firmware.size));
    const SRun run = RunCab(folder, "verify " + Quoted(path));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path.string() + ": valid\n");
}

TEST(VelaCab, DescriptionRoundTripsThroughBuildAndInspect) {
    CTempFolder folder;
    // The description names this file without a folder, so the build finds it only by looking in
    // the description's folder instead of the working directory.
    folder.Write("sra0.bin", ContainerEdit::Counting(203, 1));
    const auto description =
        folder.Write("os.cabdesc", "image version=121 build=7 format=1\n"
                                   "section tag=SRA0 address=0x20000000 file=sra0.bin\n"
                                   "section tag=CODE address=0x30000400 size=40000 seed=3 packed\n"
                                   "image version=38 build=56 format=1\n"
                                   "section tag=CODE address=0x30000400 size=2000 seed=4\n");
    const SRun build =
        RunCab(folder, "build " + Quoted(description) + " " + Quoted(folder / "os.cab"));
    ASSERT_EQ(build.status, 0) << build.err;
    // The library, called in this process, must give the same bytes as the program wrote. This
    // also needs generated content and packing to be repeatable.
    EXPECT_EQ(CabTool::ReadFileBytes(folder / "os.cab"),
              CabTool::BuildContainer(CabTool::ReadDescription(description)));

    const SRun inspect = RunCab(folder, "inspect " + Quoted(folder / "os.cab"));
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    // Section offsets count from the start of their image, so both images show 724. Section 0 ends
    // at 724 + 203 = 927, and the next one starts at 928, a multiple of 4. The expected texts stop
    // short of the lengths that depend on packing.
    for (const char* expected :
         {"entry 0: offset 32, length ", "entry 2: offset 0, length 0 (unused)",
          "version 121, build 7, format 1, spare 0", "version 38, build 56, format 1",
          "section 0 \"SRA0\": address 0x20000000, offset 724, size 203, unpacked",
          "section 1 \"CODE\": address 0x30000400, offset 928, size 40000, packed to ",
          "section 0 \"CODE\": address 0x30000400, offset 724, size 2000, unpacked",
          " of the unpacked bytes: good", "verdict: valid"}) {
        EXPECT_NE(inspect.out.find(expected), std::string::npos) << expected << "\n" << inspect.out;
    }
    // The searches above are content with a first match, so one good line could hide a bad one.
    // This one covers the whole report.
    EXPECT_EQ(inspect.out.find("bad"), std::string::npos) << inspect.out;
}

struct FailureCase {
    const char* name;
    // A function rather than a string, because the folder it writes to exists only once the test
    // body runs.
    std::function<std::string(const CTempFolder&)> arguments; // prepares files, gives arguments
    int status;
    std::string error; // expected on standard error
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// A container whose image 0 has a changed header byte.
std::string BrokenContainer(const CTempFolder& folder) {
    ContainerEdit::Bytes container = ContainerEdit::SmallContainer();
    // The XOR changes the byte whatever its value, and the header checksum is not made to match
    // again. Image 0 follows the directory directly, so its header starts at kCabDirectorySize.
    container[kCabDirectorySize + BinField::kChecksummed] ^= 1;
    return Quoted(folder.Write("broken.cab", container));
}

std::string Build(const CTempFolder& folder, const std::string& description) {
    return "build " + Quoted(folder.Write("d.cabdesc", description)) + " " +
           Quoted(folder / "out.cab");
}

class VelaCabFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VelaCabFailures, ExitNonZeroWithAClearError) {
    const FailureCase& c = GetParam();
    CTempFolder folder;
    const SRun run = RunCab(folder, c.arguments(folder));
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // Build names out.cab as its output, so a build that fails must leave no file of that name.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.cab"));
}

// Status 2 goes with a command line the program cannot use, status 1 with a command that was
// understood but failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, VelaCabFailures,
    ::testing::Values(
        FailureCase{"NoCommand", [](const CTempFolder&) { return ""; }, 2,
                    "usage: vela-cab build DESCRIPTION OUT"},
        FailureCase{"UnknownCommand", [](const CTempFolder&) { return "pack a b"; }, 2,
                    "usage: vela-cab"},
        FailureCase{"MissingArgument", [](const CTempFolder&) { return "verify"; }, 2,
                    "usage: vela-cab"},
        FailureCase{"MissingFile",
                    [](const CTempFolder& f) { return "verify " + Quoted(f / "none.cab"); }, 1,
                    "vela-cab: cannot read '"},
        FailureCase{"MissingDescription",
                    [](const CTempFolder& f) {
                        return "build " + Quoted(f / "none") + " " + Quoted(f / "out.cab");
                    },
                    1, "vela-cab: cannot read '"},
        FailureCase{"BadLine",
                    [](const CTempFolder& f) {
                        return Build(f, "image version=1 build=2 format=1\nsection tag=CODE\n");
                    },
                    1, "vela-cab: line 2: 'address=' is missing"},
        FailureCase{
            "OutOfRange",
            [](const CTempFolder& f) { return Build(f, "image version=70000 build=2 format=1\n"); },
            1, "vela-cab: line 1: version=70000 is out of range"},
        FailureCase{"DescribesAnInvalidContainer",
                    [](const CTempFolder& f) {
                        // Both lines parse, but the image has no CODE section, so the error comes
                        // from validating the built container and not from the parser.
                        return Build(f, "image version=1 build=2 format=1\n"
                                        "section tag=SRA0 address=0 size=10 seed=1\n");
                    },
                    1,
                    "describes a container that does not validate: image 0: there is not "
                    "exactly one CODE section"},
        FailureCase{"VerifyBroken",
                    [](const CTempFolder& f) { return "verify " + BrokenContainer(f); }, 1,
                    "does not validate: image 0: the header checksum does not match"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(VelaCab, InspectMarksWhatIsBroken) {
    CTempFolder folder;
    // Inspect gives its account on standard output even for a broken container, so the checks read
    // run.out, while the exit status still tells of the failure.
    const SRun run = RunCab(folder, "inspect " + BrokenContainer(folder));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(": bad\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verdict: invalid, image 0: the header checksum does not match"),
              std::string::npos)
        << run.out;
}

} // namespace
