/*
 * Checks through its return values that SetThreadExecutionState keeps a state per thread; each
 * test ends by setting ES_CONTINUOUS alone, so that the next one on this thread starts from that
 * state.
 */
#include "platform/Win32.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ExecutionStateTest, ReturnsThePreviousStateAndKeepsContinuousStates) {
    const EXECUTION_STATE start = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(start, ES_CONTINUOUS);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
    // Without ES_CONTINUOUS a call only resets the idle timer: the state stays.
    EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
}

TEST(ExecutionStateTest, RefusesUnknownFlagsWithoutChangingTheState) {
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    // A refused call returns 0 instead of the previous state, so the next call has to show that
    // nothing changed.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | 0x40), 0u);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

TEST(ExecutionStateTest, EachThreadHasItsOwnState) {
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXECUTION_STATE other = 0;
    // The new thread gets plain ES_CONTINUOUS back although this one requires the system. The join
    // comes before other is read.
    std::thread([&other] { other = SetThreadExecutionState(ES_CONTINUOUS); }).join();
    EXPECT_EQ(other, ES_CONTINUOUS);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

} // namespace
