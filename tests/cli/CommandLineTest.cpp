// The arguments and their exit statuses, and the info command.
#include "tests/cli/CliProcess.h"

#include <gtest/gtest.h>

namespace VelaTest {
namespace {

struct SUsageCase {
    std::vector<std::string> arguments;
    int status;
    // A text the output (for 0) or the error output (otherwise) holds.
    std::string text;
};

void PrintTo(const SUsageCase& c, std::ostream* os) {
    for (const std::string& argument : c.arguments) {
        *os << argument << " ";
    }
}

class UsageTest : public testing::TestWithParam<SUsageCase> {
protected:
    CStateHome state;
};

// Every error of the arguments is a usage error (2), whichever part of the parser finds it;
// asking for help is none.
TEST_P(UsageTest, EndsWithItsStatus) {
    const SCliRun run = RunCli(GetParam().arguments, state);
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    const std::string& shown = GetParam().status == 0 ? run.out : run.err;
    EXPECT_NE(shown.find(GetParam().text), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Arguments, UsageTest,
                         testing::Values(SUsageCase{{}, 2, "A subcommand is required"},
                                         SUsageCase{{"frobnicate"}, 2, "subcommand"},
                                         SUsageCase{{"list", "--colour"}, 2, "--colour"},
                                         SUsageCase{{"history", "-3"}, 2, "-3"},
                                         SUsageCase{{"history", "many"}, 2, "many"},
                                         SUsageCase{{"history", "1", "2"}, 2, "2"},
                                         SUsageCase{{"--bus"}, 2, "--bus"},
                                         SUsageCase{{"--help"}, 0, "Subcommands:"},
                                         SUsageCase{{"list", "--help"}, 0, "--json"},
                                         SUsageCase{{"history", "--help"}, 0, "how many"}));

TEST(InfoTest, ShowsTheCarriedOsWithItsChecksumsVerified) {
    const CStateHome state;
    const SCliRun run = RunCli({"info"}, state);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("carried: v1.20 build 226"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("702506 bytes, 2 images"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Checksums: verified"), std::string::npos) << run.out;
}

} // namespace
} // namespace VelaTest
