/*
 * Tests a one-shot time-out that can be armed, restarted, stopped and armed again from its own
 * expiry. No test waits: each calls Notify directly in place of a real expiry, and a small
 * subclass counts how often OnTimeout runs.
 */
#include "port/TimeoutHandler.h"

#include <gtest/gtest.h>

namespace {

// Counts expiries; optionally arms a new period from inside OnTimeout.
class CCountingTimeout : public Holm::Port::CTimeoutHandler {
public:
    void OnTimeout() override {
        ++expiries;
        if (rearm) {
            // Runs while Notify is still in progress, the case in which arming could be undone by
            // the clean-up of the old period.
            StartTimeout(20000);
        }
    }

    int expiries = 0;
    bool rearm = false;
};

TEST(TimeoutHandlerTest, StartArmsOneShotPeriod) {
    CCountingTimeout timeout;
    EXPECT_TRUE(timeout.StartTimeout(20000));
    EXPECT_TRUE(timeout.IsRunning());
    EXPECT_TRUE(timeout.IsOneShot());
    EXPECT_EQ(timeout.GetInterval(), 20000);
    EXPECT_EQ(timeout.expiries, 0);
}

TEST(TimeoutHandlerTest, ArmingAgainRestartsWithTheNewPeriodAndExpiresOnce) {
    CCountingTimeout timeout;
    timeout.StartTimeout(20000);
    // Arming while already running succeeds and replaces the old period, so 20000 is gone and a
    // single expiry follows.
    EXPECT_TRUE(timeout.StartTimeout(15000));
    EXPECT_TRUE(timeout.IsRunning());
    EXPECT_TRUE(timeout.IsOneShot());
    EXPECT_EQ(timeout.GetInterval(), 15000);
    timeout.Notify();
    EXPECT_EQ(timeout.expiries, 1);
    EXPECT_FALSE(timeout.IsRunning());
}

TEST(TimeoutHandlerTest, StopDisarmsAndIsHarmlessWhenIdle) {
    CCountingTimeout timeout;
    // Stopping before the first start must do nothing, as must the second stop further down.
    timeout.StopTimeout();
    EXPECT_FALSE(timeout.IsRunning());
    timeout.StartTimeout(20000);
    timeout.StopTimeout();
    EXPECT_FALSE(timeout.IsRunning());
    timeout.StopTimeout();
    EXPECT_EQ(timeout.expiries, 0);
}

TEST(TimeoutHandlerTest, ExpiryLeavesItIdleSoOnTimeoutMayArmAgain) {
    CCountingTimeout timeout;
    timeout.rearm = true;
    timeout.StartTimeout(20000);
    timeout.Notify();
    EXPECT_EQ(timeout.expiries, 1);
    // The handler goes idle before OnTimeout is called. If it did so afterwards, the period armed
    // inside would be lost and this would be false.
    EXPECT_TRUE(timeout.IsRunning());
    // Without rearming, the second expiry ends the period for good.
    timeout.rearm = false;
    timeout.Notify();
    EXPECT_EQ(timeout.expiries, 2);
    EXPECT_FALSE(timeout.IsRunning());
}

} // namespace
