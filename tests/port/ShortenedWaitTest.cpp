/*
 * Checks that a wait time can be shortened, but never lengthened or broken, through an environment
 * variable. The parameterized cases set the variable and compare the wait that results from a
 * default of 5000 ms; the plain tests cover an unset variable and the reply time-out built on the
 * same rule.
 */
#include "port/ShortenedWait.h"
#include "port/TimeoutHandler.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace {

using Holm::Port::ShortenedInTests;
using VelaTest::CScopedVariable;

constexpr const char* kVariable = "VELA_TEST_SHORTENED_WAIT_MS";

struct SShortenCase {
    const char* value;
    int expected;
};

// The quotes keep the empty value visible in the test output.
void PrintTo(const SShortenCase& c, std::ostream* os) {
    *os << '"' << c.value << '"';
}

class ShortenedWaitTest : public testing::TestWithParam<SShortenCase> {};

TEST_P(ShortenedWaitTest, TakesOnlyAWholeShorterWait) {
    const CScopedVariable variable(kVariable, GetParam().value);
    EXPECT_EQ(ShortenedInTests(kVariable, 5000), GetParam().expected);
}

// A value counts if the whole string is a number from 1 up to the default. Zero, a negative
// number, a larger one, trailing text such as "20s" and a number too big for the type all leave
// the 5000 in place.
INSTANTIATE_TEST_SUITE_P(Values, ShortenedWaitTest,
                         testing::Values(SShortenCase{"250", 250}, SShortenCase{"1", 1},
                                         SShortenCase{"5000", 5000}, SShortenCase{"", 5000},
                                         SShortenCase{"0", 5000}, SShortenCase{"-1", 5000},
                                         SShortenCase{"5001", 5000}, SShortenCase{"20s", 5000},
                                         SShortenCase{"99999999999999999999", 5000},
                                         SShortenCase{"soon", 5000}));

// The parameterized tests run under the name Values/ShortenedWaitTest, so this plain suite does
// not clash with them.
TEST(ShortenedWaitTest, WithoutTheVariableTheShippedWaitHolds) {
    unsetenv(kVariable);
    EXPECT_EQ(ShortenedInTests(kVariable, 5000), 5000);
}

// The tool waits 20 s for every reply; only a test that asks waits less.
TEST(ShortenedWaitTest, TheReplyTimeOutIsTwentySecondsUnlessATestShortensIt) {
    // Clears a value that the surrounding environment may have set, since the default is checked
    // first.
    unsetenv(Holm::Port::kReplyTimeoutVariable);
    EXPECT_EQ(Holm::Port::ReplyTimeoutMs(), 20000);
    const CScopedVariable variable(Holm::Port::kReplyTimeoutVariable, "3000");
    // The second call sees the new value, so the time-out is read afresh rather than remembered
    // from the first call.
    EXPECT_EQ(Holm::Port::ReplyTimeoutMs(), 3000);
}

} // namespace
