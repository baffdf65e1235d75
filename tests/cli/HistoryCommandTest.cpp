// The history command reads what the front ends wrote.
#include "history/UpdateRecord.h"
#include "tests/cli/CliProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VelaTest {
namespace {

class HistoryCommandTest : public testing::Test {
protected:
    CStateHome state;
    // The path must be the one the program derives from XDG_STATE_HOME, or the command would find
    // no records. state is declared first because this initialiser uses it.
    History::CHistoryFile file{state.Path() + "/vela-os-update"};

    // Stores one finished update that started from v1.18 build 214; a null error adds no text to
    // it.
    void Write(const std::string& serial, History::EOutcome outcome, const char* error) {
        History::CUpdateRecord record(file, "vela-os-update-cli",
                                      {"/bus/" + serial, serial, "Vela Sonet 2"},
                                      History::SVersion{118, 214});
        if (error != nullptr) {
            record.AddText(error, true);
        }
        // Only a success gets a version afterwards. Any other outcome passes none, which the
        // command shows as "?".
        record.Finish(outcome, outcome == History::EOutcome::Succeeded
                                   ? std::optional<History::SVersion>({120, 226})
                                   : std::nullopt);
    }
};

TEST_F(HistoryCommandTest, ShowsTheLastUpdatesOldestFirstWithTheirErrors) {
    Write("VS2-a", History::EOutcome::Succeeded, nullptr);
    Write("VS2-b", History::EOutcome::Failed, "ERROR: Lost contact with instrument");
    Write("VS2-c", History::EOutcome::Succeeded, nullptr);

    const SCliRun run = RunCli({"history", "2"}, state);
    ASSERT_EQ(run.status, 0) << run.err;
    // Three updates are stored and two asked for, so the oldest must be missing.
    EXPECT_EQ(run.out.find("VS2-a"), std::string::npos) << run.out;
    const size_t b = run.out.find("VS2-b");
    const size_t c = run.out.find("VS2-c");
    ASSERT_NE(b, std::string::npos) << run.out;
    ASSERT_NE(c, std::string::npos) << run.out;
    EXPECT_LT(b, c);
    EXPECT_NE(run.out.find("v1.18 build 214 -> ?  failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    ERROR: Lost contact with instrument\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("v1.18 build 214 -> v1.20 build 226  succeeded"), std::string::npos)
        << run.out;
}

TEST_F(HistoryCommandTest, AnUpdateWhoseProgramEndedFirstIsShownAsSuch) {
    // The record is made in a child process so that its program has really ended by the time the
    // command reads it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        History::CUpdateRecord record(file, "vela-os-update", {"/bus/x", "VS2-x", "Vela Sonet 2"},
                                      std::nullopt);
        // _exit runs no destructors, so the record gets no chance to store an outcome as it goes
        // away.
        _exit(0);
    }
    // Waits until the child is gone; otherwise the command could run before the record is written
    // or while its program still lives.
    waitpid(child, nullptr, 0);
    const SCliRun run = RunCli({"history"}, state);
    EXPECT_NE(run.out.find("ended without an outcome"), std::string::npos) << run.out;
}

TEST_F(HistoryCommandTest, JsonGivesTheRecordsAsTheyAreStored) {
    // The byte E9 is é in Latin-1 but is not valid UTF-8 on its own. The stored serial must hold
    // the same character as the two bytes C3 A9, or the output would not be valid JSON.
    Write("VS2-\xE9", History::EOutcome::UpToDate, nullptr);
    const SCliRun run = RunCli({"history", "--json"}, state);
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole output parses as one JSON object because exactly one record was written.
    const nlohmann::json record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["outcome"], "up to date");
    EXPECT_EQ(record["instrument"]["serial"], "VS2-\xC3\xA9");
}

TEST_F(HistoryCommandTest, AnEmptyHistorySaysSo) {
    const SCliRun run = RunCli({"history"}, state);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No update recorded yet.\n");
}

} // namespace
} // namespace VelaTest
