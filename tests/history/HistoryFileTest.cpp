/*
 * Stores JSON records, one to a line, and reads them back through ReadLast or as raw lines. Tests
 * that touch the disk each work in a temporary directory of their own, so they share no files. The
 * cases cover the default location's dependence on the environment, replacement by id, the order
 * and number of records read, trimming to a byte limit, stores from several processes at once and
 * a directory that cannot be made. Operations report failure by returning false and filling a
 * reason string.
 */
#include "history/HistoryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace History {
namespace {

// A directory of the test's own, removed with what is left in it.
class CTempDirectory {
public:
    CTempDirectory() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "vela-history-XXXXXX");
        path = mkdtemp(pattern.data());
    }
    ~CTempDirectory() { std::filesystem::remove_all(path); }
    std::string path;
};

// Sets or removes an environment variable for the test's lifetime, then puts the old value back.
class CEnvironment {
public:
    CEnvironment(const char* name, const std::optional<std::string>& value) : name(name) {
        // The old value is copied before Set runs, because setenv and unsetenv may invalidate the
        // pointer getenv returned. A variable that was not set leaves saved empty, and the
        // destructor then removes it again.
        if (const char* old = std::getenv(name)) {
            saved = old;
        }
        Set(value);
    }
    ~CEnvironment() { Set(saved); }

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            // No value and an empty value differ: nullopt removes the variable, while "" leaves it
            // set to nothing.
            unsetenv(name);
        }
    }
    // The pointer is kept, not the characters, so the name must outlive this object, as a string
    // literal does.
    const char* name;
    std::optional<std::string> saved;
};

// Shows the file as it lies on disk, without the parsing and skipping that ReadLast does. A file
// that cannot be opened gives an empty list.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The id is what Store matches on to replace a record; the payload serves to tell versions apart
// or to give the record a wanted size.
nlohmann::json Record(const std::string& id, const std::string& payload = {}) {
    return {{"id", id}, {"payload", payload}};
}

// For both variables nullopt means unset, which is a different case from an empty string.
struct SDirectoryCase {
    std::optional<std::string> stateHome;
    std::optional<std::string> home;
    std::string expected;
};

class DefaultDirectoryTest : public testing::TestWithParam<SDirectoryCase> {};

TEST_P(DefaultDirectoryTest, FollowsTheStateHomeRule) {
    const CEnvironment state("XDG_STATE_HOME", GetParam().stateHome);
    const CEnvironment home("HOME", GetParam().home);
    EXPECT_EQ(DefaultHistoryDirectory(), GetParam().expected);
}

// A relative or empty XDG_STATE_HOME is no state directory: the home's default holds.
INSTANTIATE_TEST_SUITE_P(
    Rule, DefaultDirectoryTest,
    testing::Values(SDirectoryCase{"/s/state", "/h/ann", "/s/state/vela-os-update"},
                    SDirectoryCase{std::nullopt, "/h/ann", "/h/ann/.local/state/vela-os-update"},
                    SDirectoryCase{"", "/h/ann", "/h/ann/.local/state/vela-os-update"},
                    SDirectoryCase{"state", "/h/ann", "/h/ann/.local/state/vela-os-update"}));

TEST(HistoryFileTest, AMissingFileHasNoRecordsAndAStoreCreatesItsDirectories) {
    const CTempDirectory temp;
    const CHistoryFile file(temp.path + "/a/b");
    std::vector<nlohmann::json> records;
    std::string reason;
    // A count of 0 asks for all records, not for none: the same call returns the one record after
    // the store below. A missing file is a success with nothing in it, not an error.
    ASSERT_TRUE(file.ReadLast(0, records, reason)) << reason;
    EXPECT_TRUE(records.empty());

    ASSERT_TRUE(file.Store(Record("one"), reason)) << reason;
    ASSERT_TRUE(file.ReadLast(0, records, reason)) << reason;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], "one");
    // The mask keeps the nine permission bits, so this demands exactly 0700 on the intermediate
    // directory: the group and others get no access.
    EXPECT_EQ(std::filesystem::status(temp.path + "/a").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(HistoryFileTest, ARecordStoredAgainReplacesItsLineInPlace) {
    const CTempDirectory temp;
    const CHistoryFile file(temp.path);
    std::string reason;
    ASSERT_TRUE(file.Store(Record("a", "first"), reason));
    ASSERT_TRUE(file.Store(Record("b"), reason));
    // Appending would give three lines, and removing then appending would give b, a. Replacing in
    // place gives a, b with the second payload.
    ASSERT_TRUE(file.Store(Record("a", "second"), reason));

    std::vector<nlohmann::json> records;
    ASSERT_TRUE(file.ReadLast(0, records, reason));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["id"], "a");
    EXPECT_EQ(records[0]["payload"], "second");
    EXPECT_EQ(records[1]["id"], "b");
}

TEST(HistoryFileTest, ReadLastGivesTheNewestOldestFirstAndSkipsBrokenLines) {
    const CTempDirectory temp;
    const CHistoryFile file(temp.path);
    std::string reason;
    for (const char* id : {"1", "2", "3", "4"}) {
        ASSERT_TRUE(file.Store(Record(id), reason));
    }
    // The first line does not parse; the second is valid JSON but an array, not a record. Both lie
    // after record 4, so a reader that counted lines before skipping broken ones would return
    // nothing when asked for two.
    std::ofstream(file.Path(), std::ios::app) << "{broken\n[1,2]\n";

    std::vector<nlohmann::json> records;
    ASSERT_TRUE(file.ReadLast(2, records, reason));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["id"], "3");
    EXPECT_EQ(records[1]["id"], "4");
}

// Every record here is about 110 bytes: a 1000-byte limit keeps the newest eight or nine.
TEST(HistoryFileTest, TheOldestRecordsGoPastTheSizeLimit) {
    const CTempDirectory temp;
    const CHistoryFile file(temp.path, 1000);
    std::string reason;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(file.Store(Record(std::to_string(i), std::string(80, 'x')), reason));
    }
    EXPECT_LE(std::filesystem::file_size(file.Path()), 1000u);
    std::vector<nlohmann::json> records;
    ASSERT_TRUE(file.ReadLast(0, records, reason));
    // A loose lower bound, so that trimming far more than the limit requires fails too.
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(records.back()["id"], "39");
    // Consecutive ids ending in 39 prove that records were dropped from the old end alone, with no
    // gap among those kept.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(std::stoi(records[i]["id"].get<std::string>()),
                  std::stoi(records[i - 1]["id"].get<std::string>()) + 1);
    }
}

TEST(HistoryFileTest, ARecordLargerThanTheLimitStillStays) {
    const CTempDirectory temp;
    // The big record alone exceeds 100 bytes, so the limit cannot be met. The older record goes
    // and the newest is kept whole.
    const CHistoryFile file(temp.path, 100);
    std::string reason;
    ASSERT_TRUE(file.Store(Record("old"), reason));
    ASSERT_TRUE(file.Store(Record("big", std::string(500, 'y')), reason));
    const std::vector<std::string> lines = FileLines(file.Path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"big\""), std::string::npos);
}

// Without the lock, writers that read the file at the same time each write back their own
// version and the others' records are lost.
TEST(HistoryFileTest, WritersInSeveralProcessesLoseNoRecord) {
    const CTempDirectory temp;
    constexpr int kWriters = 6;
    constexpr int kRecordsEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Made after the fork, so that each writer has its own object, as separate programs
            // would.
            const CHistoryFile file(temp.path);
            std::string reason;
            bool good = true;
            for (int r = 0; r < kRecordsEach; ++r) {
                // Store stands before the && so that it runs for every record even after one has
                // failed.
                good =
                    file.Store(Record(std::to_string(w) + "-" + std::to_string(r)), reason) && good;
            }
            // The child must end here. Returning from the test body would run temp's destructor
            // and delete the directory under the other writers, then continue the suite in the
            // child.
            _exit(good ? 0 : 1);
        }
        children.push_back(child);
    }
    // All writers must have ended before the file is read, or records still on their way would
    // count as lost.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<nlohmann::json> records;
    std::string reason;
    ASSERT_TRUE(CHistoryFile(temp.path).ReadLast(0, records, reason));
    // Ids such as "3-17" are unique to a writer and a round, so 6 writers with 25 records each
    // must leave 150 distinct ones.
    std::set<std::string> ids;
    for (const nlohmann::json& record : records) {
        ids.insert(record["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kWriters * kRecordsEach));
}

TEST(HistoryFileTest, ADirectoryThatCannotBeMadeGivesAReasonNotACrash) {
    const CTempDirectory temp;
    // A plain file where a parent directory is needed makes creation fail for any user, root
    // included, which permissions would not.
    std::ofstream(temp.path + "/plain") << "a file, not a directory";
    const CHistoryFile file(temp.path + "/plain/history");
    std::string reason;
    EXPECT_FALSE(file.Store(Record("x"), reason));
    EXPECT_NE(reason.find(temp.path + "/plain"), std::string::npos) << reason;
}

} // namespace
} // namespace History
