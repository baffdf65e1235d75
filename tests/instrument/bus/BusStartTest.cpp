/*
 * Runs the instrument program with arguments that make it end at once, then checks its exit status
 * and what it printed. Each case gets a fresh bus directory with the mode it asks for, made before
 * the run and removed after it. RunInstrument returns once the program has ended, so the directory
 * is no longer in use at tear-down.
 */
#include "tests/instrument/bus/InstrumentProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

// A start that ends at once: its exit status and what it says.
struct SStartCase {
    const char* name;
    std::string arguments; // after the bus directory
    int mode;              // of the bus directory
    int status;
    const char* says;
};

// GoogleTest finds this overload through the argument's namespace and reports the case by name
// instead of by its raw bytes.
void PrintTo(const SStartCase& c, std::ostream* os) {
    *os << c.name;
}

class BusStartTest : public testing::TestWithParam<SStartCase> {
protected:
    void SetUp() override {
        char root[] = "/tmp/vela-instrument-start-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        m_bus = root;
        // mkdtemp makes the directory with mode 0700, so the OpenBus case gets its 0755 only
        // through this call.
        chmod(m_bus.c_str(), static_cast<mode_t>(GetParam().mode));
    }

    void TearDown() override { std::filesystem::remove_all(m_bus); }

    std::string m_bus;
};

TEST_P(BusStartTest, EndsWithItsStatusAndReason) {
    int status = -1;
    const std::string said =
        VelaTest::RunInstrument("--bus " + m_bus + " " + GetParam().arguments, status);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_THAT(said, testing::HasSubstr(GetParam().says));
}

// In these cases status 1 marks a refused device name or bus directory, 2 the other refusals and 0
// the help text. The case names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Starts, BusStartTest,
    testing::Values(SStartCase{"Help", "--help", 0700, 0, "--busy-ms MS"},
                    SStartCase{"UnknownOption", "--colour red", 0700, 2,
                               "unknown option '--colour'"},
                    SStartCase{"MissingArgument", "--name", 0700, 2, "--name needs NAME"},
                    SStartCase{"ShortReboot", "--reboot-ms 599", 0700, 2, "bad --reboot-ms '599'"},
                    SStartCase{"UnknownMessage", "--drop it.ReqNothing", 0700, 2, "bad --drop"},
                    SStartCase{"ZeroOccurrence", "--vanish it.ReqErase:0", 0700, 2, "bad --vanish"},
                    SStartCase{"BadName", "--name a/b", 0700, 1, "'a/b' is not a device name"},
                    SStartCase{"OpenBus", "--name sonet2", 0755, 1, "is not private"}),
    [](const testing::TestParamInfo<SStartCase>& info) { return info.param.name; });

} // namespace
