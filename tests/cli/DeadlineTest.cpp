// The update command's deadlines: an instrument that stays away after a reboot and one that never
// answers once chosen each fail with their own text, so that a script never waits forever. The
// tests shorten the deadlines (a test build reads the variables); the shipped ones are checked
// apart.
#include "cli/UpdateJob.h"
#include "history/HistoryFile.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>

namespace VelaTest {
namespace {

constexpr const char* kAwayText = "ERROR: The Vela Sonet 2 did not come back within 2 minutes of "
                                  "its reboot. Connect it to the same USB port and run update "
                                  "again.";
constexpr const char* kNoContactText =
    "ERROR: The Vela Sonet 2 did not answer within a minute of being chosen.";
// More than twice what the instrument beside the faulty one needs to come back from an instant
// reboot (600 ms away, the rescan 250 ms after), so that a loaded machine's sanitizers do not make
// it miss the deadline.
constexpr const char* kShortDeadlineMs = "2000";

// The program waits two minutes for a rebooting instrument and a minute for a chosen one to
// answer; only a test that asks waits less.
TEST(DeadlineTest, TheShippedDeadlinesAreTwoMinutesAndAMinuteUnlessATestShortensThem) {
    unsetenv(Cli::kAwayDeadlineVariable);
    unsetenv(Cli::kConnectDeadlineVariable);
    EXPECT_EQ(Cli::AwayDeadline(), std::chrono::minutes(2));
    EXPECT_EQ(Cli::ConnectDeadline(), std::chrono::minutes(1));
    const CScopedVariable away(Cli::kAwayDeadlineVariable, "1500");
    const CScopedVariable connect(Cli::kConnectDeadlineVariable, "2500");
    EXPECT_EQ(Cli::AwayDeadline(), std::chrono::milliseconds(1500));
    EXPECT_EQ(Cli::ConnectDeadline(), std::chrono::milliseconds(2500));
}

struct SDeadlineCase {
    const char* name;
    const char* variable;
    // vela-instrument's fault for the instrument that fails.
    std::vector<std::string> fault;
    const char* text;
};

void PrintTo(const SDeadlineCase& c, std::ostream* os) {
    *os << c.name;
}

class DeadlineTest : public testing::TestWithParam<SDeadlineCase> {
protected:
    CTempBus bus;
    CStateHome state;
};

// Beside one that succeeds, the faulty instrument fails on its deadline with its text, in its own
// line, the summary and its history record; the program ends with 1.
TEST_P(DeadlineTest, TheInstrumentFailsWithItsTextAndTheOthersGoOn) {
    const CScopedVariable shortened(GetParam().variable, kShortDeadlineMs);
    const CDeviceProcess fine(bus, "fine");
    const CDeviceProcess faulty(bus, "faulty", GetParam().fault);
    const SCliRun run = RunCli({"update", "--all"}, state);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string text = GetParam().text;
    EXPECT_NE(run.out.find("VS2-faulty: failed: " + text + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  VS2-faulty  failed: " + text + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  VS2-fine    succeeded: now on v1.20 build 226\n"), std::string::npos)
        << run.out;

    std::vector<nlohmann::json> records;
    std::string reason;
    ASSERT_TRUE(
        History::CHistoryFile(state.Path() + "/vela-os-update").ReadLast(0, records, reason))
        << reason;
    ASSERT_EQ(records.size(), 2u);
    for (const nlohmann::json& record : records) {
        if (record["instrument"]["path"] == faulty.DevicePath()) {
            EXPECT_EQ(record["outcome"], "failed") << record;
            ASSERT_FALSE(record["errors"].empty()) << record;
            EXPECT_EQ(record["errors"].back()["text"], text) << record;
        } else {
            EXPECT_EQ(record["outcome"], "succeeded") << record;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeadlineTest,
    testing::Values(
        // Killed as it reboots into its update program: it never comes back.
        SDeadlineCase{"KilledInItsReboot",
                      Cli::kAwayDeadlineVariable,
                      {"--kill", "ctrl.ReqReboot:1"},
                      kAwayText},
        // Leaves the bus for its reboot and stays away.
        SDeadlineCase{"GoneForGoodInItsReboot",
                      Cli::kAwayDeadlineVariable,
                      {"--vanish", "ctrl.ReqReboot:1"},
                      kAwayText},
        // Present, but its versions are never read: the reply to their request never comes.
        SDeadlineCase{"NeverAnswers",
                      Cli::kConnectDeadlineVariable,
                      {"--drop", "ctrl.QryVersionSpec:1"},
                      kNoContactText}),
    [](const testing::TestParamInfo<SDeadlineCase>& info) { return info.param.name; });

} // namespace
} // namespace VelaTest
