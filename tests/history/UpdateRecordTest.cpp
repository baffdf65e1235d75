/*
 * Follows an update's record from its creation to its outcome by reading the history file back.
 * The fixture ties together a temporary directory, a history file in it and one instrument; a
 * CUpdateRecord writes through that file and Stored() shows what has reached the disk. Further
 * cases check the text helpers: Latin-1 conversion, telling errors from stages, and the time
 * format.
 */
#include "history/UpdateRecord.h"
#include "history/Latin1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace History {
namespace {

struct SLatin1Case {
    std::string latin1;
    std::string utf8;
};

class Latin1Test : public testing::TestWithParam<SLatin1Case> {};

TEST_P(Latin1Test, EachByteBecomesItsCharacter) {
    EXPECT_EQ(Latin1ToUtf8(GetParam().latin1), GetParam().utf8);
}

// From 0x80 up a byte becomes two: 0xE4 gives 0xC0 | (0xE4 >> 6) = 0xC3 and 0x80 | (0xE4 & 0x3F) =
// 0xA4. The pair 0x7F, 0x80 sits on that border. The last case passes its length because a plain
// literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Latin1Test,
    testing::Values(SLatin1Case{"VS2-0001", "VS2-0001"}, SLatin1Case{"Kl\xE4ng", "Kl\xC3\xA4ng"},
                    SLatin1Case{"\x7F\x80", "\x7F\xC2\x80"}, SLatin1Case{"\xFF", "\xC3\xBF"},
                    SLatin1Case{std::string("a\0b", 3), std::string("a\0b", 3)}));

std::string MakeDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vela-record-XXXXXX");
    return mkdtemp(pattern.data());
}

class UpdateRecordTest : public testing::Test {
protected:
    ~UpdateRecordTest() override { std::filesystem::remove_all(directory); }

    // Uses EXPECT_TRUE because the ASSERT macros return without a value and so work only in void
    // functions.
    std::vector<nlohmann::json> Stored() const {
        std::vector<nlohmann::json> records;
        std::string reason;
        EXPECT_TRUE(file.ReadLast(0, records, reason)) << reason;
        return records;
    }

    // Must be declared before file: members are initialised in order of declaration, and file is
    // built from this path.
    const std::string directory = MakeDirectory();
    CHistoryFile file{directory};
    // The serial ends in the single Latin-1 byte 0xE9, which is not valid UTF-8 by itself, so the
    // stored form shows whether it was converted.
    const SInstrument sonet{"/bus/0001#a", "VS2-\xE9", "Vela Sonet 2"};
};

TEST_F(UpdateRecordTest, TheRecordIsStoredAtTheStartAndCompletedAtTheOutcome) {
    CUpdateRecord record(file, "vela-os-update-cli", sonet, SVersion{118, 214});
    // Nothing has been called on the record yet, so what is found here was written by its
    // constructor.
    std::vector<nlohmann::json> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["outcome"], "running");
    EXPECT_TRUE(stored[0]["end"].is_null());
    EXPECT_EQ(stored[0]["before"]["version"], 118);
    EXPECT_EQ(stored[0]["before"]["build"], 214);
    EXPECT_EQ(stored[0]["instrument"]["serial"], "VS2-\xC3\xA9");
    EXPECT_EQ(stored[0]["instrument"]["path"], "/bus/0001#a");

    // The flag marks an error. Both texts go into "texts", and the one marked true goes into
    // "errors" as well, hence two and one below.
    record.AddText("Sending update...", false);
    record.AddText("ERROR: Lost contact with instrument", true);
    record.Finish(EOutcome::Failed, std::nullopt);
    // The first Finish is final: this text is not added, and the second outcome and its version do
    // not replace "failed" and the null "after".
    record.AddText("after the end", false);
    record.Finish(EOutcome::Succeeded, SVersion{120, 226});

    stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    const nlohmann::json& r = stored[0];
    EXPECT_EQ(r["outcome"], "failed");
    EXPECT_TRUE(r["end"].is_string());
    EXPECT_TRUE(r["after"].is_null());
    ASSERT_EQ(r["texts"].size(), 2u);
    EXPECT_EQ(r["texts"][0]["text"], "Sending update...");
    EXPECT_TRUE(r["texts"][0]["time"].is_string());
    ASSERT_EQ(r["errors"].size(), 1u);
    EXPECT_EQ(r["errors"][0]["text"], "ERROR: Lost contact with instrument");
    EXPECT_EQ(r["program"], "vela-os-update-cli");
    EXPECT_TRUE(record.WriteProblem().empty());
}

TEST_F(UpdateRecordTest, TwoUpdatesOfOneProcessKeepTwoRecords) {
    // Both records are open at once with the same program and instrument. Were their ids equal,
    // the second store would replace the first record.
    CUpdateRecord first(file, "vela-os-update", sonet, std::nullopt);
    CUpdateRecord second(file, "vela-os-update", sonet, std::nullopt);
    first.Finish(EOutcome::Succeeded, SVersion{120, 226});
    second.Finish(EOutcome::UpToDate, SVersion{120, 226});
    const std::vector<nlohmann::json> stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0]["id"], stored[1]["id"]);
    EXPECT_EQ(stored[0]["outcome"], "succeeded");
    EXPECT_EQ(stored[1]["outcome"], "up to date");
    EXPECT_EQ(stored[1]["after"]["version"], 120);
}

// A program that ends in the middle of an update (a crash, a kill) leaves what it had seen.
TEST_F(UpdateRecordTest, AProgramThatEndsMidUpdateLeavesItsRecord) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CUpdateRecord record(file, "vela-os-update", sonet, SVersion{118, 214});
        record.AddText("Sending update...", false);
        // Skips the destructors. The fixture's would delete the directory that the parent is about
        // to read.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::vector<nlohmann::json> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["outcome"], "running");
    EXPECT_EQ(stored[0]["pid"], child);
    // Finish never ran, so AddText itself must have written the text to the file.
    EXPECT_EQ(stored[0]["texts"].back()["text"], "Sending update...");
}

TEST_F(UpdateRecordTest, AnUnwritableHistoryKeepsTheReasonAndGoesOn) {
    // /proc accepts no new directories, even from root, so each write fails whoever runs the test.
    const CHistoryFile nowhere("/proc/vela-no-such-place");
    CUpdateRecord record(nowhere, "vela-os-update", sonet, std::nullopt);
    record.AddText("Sending update...", false);
    record.Finish(EOutcome::Succeeded, std::nullopt);
    // The record counts as finished though nothing could be stored; the failure shows only in
    // WriteProblem.
    EXPECT_TRUE(record.IsFinished());
    EXPECT_NE(record.WriteProblem().find("/proc/vela-no-such-place"), std::string::npos);
}

struct SErrorCase {
    std::string text;
    bool isError;
};

class ErrorTextTest : public testing::TestWithParam<SErrorCase> {};

TEST_P(ErrorTextTest, KnowsAFailureFromAStage) {
    EXPECT_EQ(IsErrorText(GetParam().text), GetParam().isError) << GetParam().text;
}

// The second text does not begin with "ERROR:" and the third does not contain the word at all, so
// looking for that prefix alone would miss both.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorTextTest,
    testing::Values(SErrorCase{"ERROR: Lost contact with instrument", true},
                    SErrorCase{"CtrlProtocol::OnError 2 (Message CRC error)", true},
                    SErrorCase{"Unexpected CRpyVersion message. State seems broken (5).", true},
                    SErrorCase{"Sending update...", false},
                    SErrorCase{"Update completed successfully.", false},
                    SErrorCase{"Vela Sonet 2 disconnected.", false}));

TEST(FormatTimeTest, IsUtcWithMilliseconds) {
    // 1781561402 seconds are 20619 whole days, which lead to 2026-06-15, and 79802 seconds, which
    // are 22:10:02; the remaining 123 are the milliseconds. The result must not depend on the
    // machine's time zone.
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1781561402123));
    EXPECT_EQ(FormatTime(time), "2026-06-15T22:10:02.123Z");
}

} // namespace
} // namespace History
