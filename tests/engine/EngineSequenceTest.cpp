// Whole updates against the virtual instrument: the normal sequence, an update that runs again
// after an interruption, and the instrument's display.
#include "tests/engine/EngineFixture.h"
#include "tests/engine/EngineTestApp.h"

#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ItMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Instrument::SInstrumentConfig;
using Tarn::Port::kProtocolControl;
using Tarn::Port::kProtocolDisplay;
using Tarn::Protocol::Ctrl::CReqReboot;
using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;
using VelaTest::EngineTest;
using VelaTest::TestApp;
using Texts = std::vector<std::string>;
using Values = std::vector<int>;

constexpr int kHalfway = 50;
constexpr int kComplete = 100;

// Rises from 0 through 50 to 100 and never falls.
void ExpectWholeProgress(const Values& values) {
    // Ends this helper before front() and back() are called on an empty vector, which would be
    // undefined.
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), kComplete);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // The value 50 itself must be reported; a jump from 49 to 51 would fail.
    EXPECT_NE(std::find(values.begin(), values.end(), kHalfway), values.end());
}

using EngineSequenceTest = EngineTest;

// The update program may take smaller frames than the operating system: the data blocks follow
// the frames of the program that receives them.
TEST_F(EngineSequenceTest, SizesTheTransferForTheUpdateProgramsFrames) {
    // A data frame spends 22 bytes on other than data: 1,046 - 22 = 1,024.
    constexpr int kUpdateProgramFrame = 1046; // 1,024 data bytes a frame
    StartConnected();
    ASSERT_TRUE(StartUpdate());
    DeliverAll();
    ASSERT_TRUE(instrument->CompleteReboot());
    // Set after the reboot and before any frame of the new connection is delivered, so the engine
    // meets the small size before it starts the transfer.
    link.Host().SetMaxMessageSize(kUpdateProgramFrame);
    RunToQuiet();
    EXPECT_EQ(progress.Messages().back(), "Update completed successfully.");
    // 702,506 bytes of container in blocks of 1,024.
    ASSERT_EQ(firmware.size, 702506u);
    // 686 whole blocks hold 702,464 bytes and the last one carries the remaining 42, which makes
    // 687. Another firmware container needs new counts here and in the next test.
    EXPECT_EQ(CountSent(Tarn::Port::kProtocolImageTransfer, Tarn::Protocol::IT::CReqXfrData::kId),
              687);
}

// Whatever the update program announces, no frame is larger than the transport carries.
TEST_F(EngineSequenceTest, CapsTheTransferAtTheTransportsFrames) {
    StartConnected();
    ASSERT_TRUE(StartUpdate());
    DeliverAll();
    ASSERT_TRUE(instrument->CompleteReboot());
    // Taken at its word, this limit would let the whole container go in one frame; the count of 15
    // below shows that the transport's 49,152 bytes win.
    link.Host().SetMaxMessageSize(std::numeric_limits<int>::max());
    RunToQuiet();
    EXPECT_EQ(progress.Messages().back(), "Update completed successfully.");
    // 702,506 bytes in blocks of 49,152 - 22 = 49,130 bytes: 14 whole and one part.
    EXPECT_EQ(CountSent(Tarn::Port::kProtocolImageTransfer, Tarn::Protocol::IT::CReqXfrData::kId),
              15);
}

TEST_F(EngineSequenceTest, UpdatesFromConnectToTheCarriedVersion) {
    // The application's counters are not reset by the fixture, so the test compares them with
    // their values at its start.
    const int completions = TestApp().completions;
    const int failures = TestApp().failures;
    Start();
    instrument->Plug();
    EXPECT_EQ(State(), CUpdateEngine::AwaitOsVersion);
    // Two deliveries carry one exchange, the engine's query and the instrument's reply. The engine
    // changes state on the reply, so a single delivery would be too early for the check below. The
    // same pairing is used for the later states.
    DeliverOne();
    DeliverOne();
    EXPECT_EQ(State(), CUpdateEngine::AwaitBootVersion);
    DeliverAll();
    EXPECT_EQ(State(), CUpdateEngine::Idle);

    ASSERT_TRUE(StartUpdate());
    EXPECT_EQ(State(), CUpdateEngine::AwaitVersion);
    EXPECT_TRUE(engine->IsRunning());
    // The timer guards the wait for a reply. While the engine waits for a reconnect the interval
    // is 30000 instead, as AwayTest checks.
    EXPECT_EQ(engine->GetInterval(), 20000);
    DeliverAll();
    EXPECT_EQ(State(), CUpdateEngine::RebootingToUpdateMode);
    // The engine has asked for the reboot, but the instrument stays connected until
    // CompleteReboot, which lets the test look at the state in between.
    EXPECT_EQ(instrument->PendingReboot(), kModeUpdate);
    ASSERT_TRUE(instrument->CompleteReboot());
    // The version is asked for again after the reboot. This time the instrument answers from its
    // update program, so the engine goes on to the protocols instead of rebooting.
    EXPECT_EQ(State(), CUpdateEngine::AwaitVersion);
    DeliverOne();
    DeliverOne();
    EXPECT_EQ(State(), CUpdateEngine::AwaitProtocols);
    DeliverOne();
    DeliverOne();
    EXPECT_EQ(State(), CUpdateEngine::Transferring);
    EXPECT_TRUE(engine->IsBusy());
    // Carries the erasing and all the data, up to the request to restart; the link then falls
    // quiet because the reboot is still pending.
    DeliverAll();
    EXPECT_EQ(State(), CUpdateEngine::Restarting);
    EXPECT_EQ(instrument->PendingReboot(), kModeOperatingSystem);
    ASSERT_TRUE(instrument->CompleteReboot());

    EXPECT_EQ(State(), CUpdateEngine::Idle);
    EXPECT_FALSE(engine->IsBusy());
    EXPECT_FALSE(engine->IsRunning());
    // The numbers are engine states after each event: 6 is AwaitOsVersion, 8 the wait for the
    // reconnect in update mode, 7 AwaitVersion, 16 the wait for the reconnect after the restart,
    // and 0 Idle. Renumbering the enum breaks this list though the behaviour is the same.
    EXPECT_EQ(observer.events,
              (Texts{"connect: 6", "disconnect: 8", "connect: 7", "disconnect: 16", "connect: 0"}));
    EXPECT_EQ(progress.Texts(),
              (Texts{"os: v1.20", "enable: 1", "status: Your current OS is v1.18.",
                     "message: Rebooting to update mode...", "message: Freeing space for update...",
                     "message: Sending update...", "message: Restarting...",
                     "message: Waiting for reboot to complete...",
                     "message: Update completed successfully."}));
    ExpectWholeProgress(progress.percents);
    EXPECT_EQ(TestApp().completions, completions + 1);
    EXPECT_EQ(TestApp().failures, failures);

    const Instrument::SDisplayRecord& display = instrument->Displays().records[0];
    // Each text is padded with spaces to 16 characters, so "Erasing..." is followed by six and
    // "Receiving..." by four.
    EXPECT_EQ(display.texts, (Texts{"Erasing...      ", "Receiving...    "}));
    ASSERT_FALSE(display.progress.empty());
    EXPECT_EQ(display.progress.front(), 0);
    EXPECT_EQ(display.progress.back(), kComplete);
    EXPECT_TRUE(std::is_sorted(display.progress.begin(), display.progress.end()));
    EXPECT_FALSE(instrument->Displays().takenOver);

    const Instrument::CFlash& flash = instrument->Flash();
    // Compares the whole container, directory included, with the flash from the start of its
    // layout, not just the OS image.
    EXPECT_TRUE(
        std::equal(firmware.data, firmware.data + firmware.size, flash.At(flash.Layout().address)));
    EXPECT_EQ(instrument->Mode(), kModeOperatingSystem);
    EXPECT_EQ(instrument->RunningVersion(), 120);
    EXPECT_EQ(instrument->RunningBuild(), 226);
}

// An instrument found in its update program when Update is pressed.
struct SInUpdateProgramCase {
    const char* name;
    // The previous update was cut off during its transfer; otherwise the instrument starts
    // without an operating system.
    bool interrupted;
    Texts onConnect;
};

void PrintTo(const SInUpdateProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class InUpdateProgramTest : public EngineTest,
                            public testing::WithParamInterface<SInUpdateProgramCase> {};

// Both branches must end alike: the instrument unplugged and in its update program, with the
// records cleared. The common part then plugs it in and updates it.
TEST_P(InUpdateProgramTest, UpdatesWithoutRebootingIntoUpdateMode) {
    SInstrumentConfig config;
    if (GetParam().interrupted) {
        StartConnected(config);
        ASSERT_TRUE(StartUpdate());
        // On into the data, then the cable is pulled.
        while (progress.percents.empty() || progress.percents.back() <= kHalfway) {
            // An empty queue here means that the instrument is waiting to reboot. If no reboot is
            // pending either, the assertion ends the test instead of letting the loop spin for
            // ever.
            if (!DeliverOne()) {
                ASSERT_TRUE(instrument->CompleteReboot());
            }
        }
        instrument->Unplug();
        EXPECT_EQ(progress.Messages().back(), "ERROR: Lost contact with instrument");
        EXPECT_FALSE(engine->IsBusy());
        // Both records are cleared because the interrupted run left its own messages and its own
        // reboot request, which would spoil the exact lists and the count of one reboot below.
        progress.Clear();
        sent.clear();
    } else {
        // With no operating system to boot, the instrument starts in its update program.
        config.operatingSystem.reset();
        Start(config);
        // Removes the version text that the container check in Start has shown.
        progress.Clear();
    }
    ASSERT_EQ(instrument->Mode(), kModeUpdate);

    instrument->Plug();
    DeliverAll();
    EXPECT_EQ(progress.Texts(), GetParam().onConnect);
    EXPECT_EQ(State(), CUpdateEngine::Idle);

    ASSERT_TRUE(StartUpdate());
    DeliverOne();
    DeliverOne();
    // One exchange is enough: the version reply already reports update mode, so the engine skips
    // RebootingToUpdateMode and asks for the protocols.
    EXPECT_EQ(State(), CUpdateEngine::AwaitProtocols);
    RunToQuiet();
    EXPECT_EQ(progress.Messages(),
              (Texts{"Freeing space for update...", "Sending update...", "Restarting...",
                     "Waiting for reboot to complete...", "Update completed successfully."}));
    // The one request is the restart into the operating system at the end; an update begun from
    // the operating system needs an earlier one as well.
    EXPECT_EQ(CountSent(kProtocolControl, CReqReboot::kId), 1);
    EXPECT_EQ(State(), CUpdateEngine::Idle);
    EXPECT_EQ(instrument->RunningVersion(), 120);
    EXPECT_EQ(instrument->RunningBuild(), 226);
}

// The lists are compared in order: with a known version the button is enabled before the status is
// set, without one it is enabled after.
INSTANTIATE_TEST_SUITE_P(
    Instruments, InUpdateProgramTest,
    testing::Values(
        // The model keeps reporting the old operating system until it boots again.
        SInUpdateProgramCase{
            "Interrupted", true, {"enable: 1", "status: Your current OS is v1.18."}},
        SInUpdateProgramCase{
            "WithoutOperatingSystem",
            false,
            {"status: Connected, but unable to get OS version and build.", "enable: 1"}}),
    [](const testing::TestParamInfo<SInUpdateProgramCase>& info) { return info.param.name; });

// The update program's display protocol and displays.
struct SDisplayCase {
    const char* name;
    void (*configure)(SInstrumentConfig& config);
    // Whether the engine sends any frame of the display protocol, even if nothing can be drawn.
    bool displayProtocolUsed;
    Texts texts;
    // Whether progress values reach the first display.
    bool values;
};

void PrintTo(const SDisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayTest : public EngineTest, public testing::WithParamInterface<SDisplayCase> {};

TEST_P(DisplayTest, DrivesTheDisplayOnlyWhereItCan) {
    SInstrumentConfig config;
    // The configuration must be changed before StartConnected, which builds the instrument from
    // it.
    GetParam().configure(config);
    StartConnected(config);
    ASSERT_TRUE(StartUpdate());
    RunToQuiet();
    // The update has to succeed in every case, since a missing or unsuitable display must not stop
    // it. It is also asserted first, because the display checks below mean little after a failed
    // run.
    ASSERT_EQ(progress.Messages().back(), "Update completed successfully.");
    ExpectWholeProgress(progress.percents);
    // CountSent needs a message id as well, whereas here a frame with any message of the display
    // protocol counts.
    const auto displayFrames =
        std::count_if(sent.begin(), sent.end(), [](const VelaTest::SSentFrame& frame) {
            return frame.protocolId == static_cast<uint32_t>(kProtocolDisplay);
        });
    EXPECT_EQ(displayFrames > 0, GetParam().displayProtocolUsed);
    const Instrument::SDisplayRecord& display = instrument->Displays().records[0];
    EXPECT_EQ(display.texts, GetParam().texts);
    EXPECT_EQ(!display.progress.empty(), GetParam().values);
}

// The cases part two decisions. With no display, or with one of another kind, the protocol is
// still used: the first gets nothing, the second gets values but no texts. With protocol version 2
// the engine sends no display frames at all.
INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayTest,
    testing::Values(SDisplayCase{"TextDisplay", [](SInstrumentConfig&) {}, true,
                                 Texts{"Erasing...      ", "Receiving...    "}, true},
                    SDisplayCase{"ProgressOnlyDisplay",
                                 [](SInstrumentConfig& c) {
                                     c.displays[0].kind = Tarn::Protocol::UI::kTextDisplayKind + 1;
                                 },
                                 true, Texts{}, true},
                    SDisplayCase{"NoDisplay", [](SInstrumentConfig& c) { c.displayCount = 0; },
                                 true, Texts{}, false},
                    SDisplayCase{"DisplayProtocolVersion2",
                                 [](SInstrumentConfig& c) {
                                     c.updateProgramProtocols[kProtocolDisplay] = 2;
                                 },
                                 false, Texts{}, false}),
    [](const testing::TestParamInfo<SDisplayCase>& info) { return info.param.name; });

} // namespace

namespace {

// The instrument stays away after leaving for a reboot: past the time a reboot can take the user
// is asked to reconnect it where it was, and the update goes on once it is back.
struct SAwayCase {
    const char* name;
    // Plain ints take the engine's state constants by implicit conversion and compare directly
    // with State().
    int leavesIn; // the state that waits for it to leave
    int waitsIn;  // the state that waits for it to come back
    // The message that must be the last one shown once the instrument has left.
    const char* leaving;
};

class AwayTest : public EngineTest, public testing::WithParamInterface<SAwayCase> {};

TEST_P(AwayTest, AskToReconnectAndWaitOn) {
    const int completions = TestApp().completions;
    StartConnected();
    ASSERT_TRUE(StartUpdate());
    EXPECT_TRUE(link.Host().IsFollowing());
    // Goes forward frame by frame to the state under test. For the restart case the queue runs
    // empty once on the way, at the reboot into update mode, which is completed here; the reboot
    // under test is left pending.
    while (State() != GetParam().leavesIn) {
        if (!DeliverOne()) {
            ASSERT_TRUE(instrument->CompleteReboot());
        }
    }
    DeliverAll();
    // Pulls the instrument off in place of CompleteReboot, so it leaves as for a reboot but does
    // not come back by itself.
    instrument->Unplug();
    ASSERT_EQ(State(), GetParam().waitsIn);
    EXPECT_EQ(progress.Messages().back(), GetParam().leaving);
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_EQ(engine->GetInterval(), 30000);
    progress.Clear();

    // Called directly in place of the timer running out, so the test does not have to wait.
    engine->Notify();
    EXPECT_EQ(progress.Messages(),
              Texts{"Still waiting for your Vela Sonet 2. Please reconnect it to the same USB "
                    "port."});
    // The expired wait is not a failure: the state, the busy flag and the following of the port
    // stay as they were, and only the message is new.
    EXPECT_EQ(State(), GetParam().waitsIn);
    EXPECT_TRUE(engine->IsBusy());
    EXPECT_TRUE(link.Host().IsFollowing());

    instrument->Plug();
    // In the first case the transfer and the restart are still to come, so reboots have to be
    // completed here as well as frames delivered.
    RunToQuiet();
    EXPECT_EQ(progress.Messages().back(), "Update completed successfully.");
    // The long wait must lead to exactly one completion, with the timer and the following of the
    // port both ended.
    EXPECT_EQ(TestApp().completions, completions + 1);
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_FALSE(link.Host().IsFollowing());
}

// One row for each of the two reboots in an update. Each pairs the state before the instrument
// leaves with the one entered when it has gone.
INSTANTIATE_TEST_SUITE_P(
    States, AwayTest,
    testing::Values(SAwayCase{"RebootIntoUpdateMode", CUpdateEngine::RebootingToUpdateMode,
                              CUpdateEngine::WaitUpdateModeReconnect,
                              "Rebooting to update mode..."},
                    SAwayCase{"RestartIntoTheOs", CUpdateEngine::Restarting,
                              CUpdateEngine::WaitRestartReconnect,
                              "Waiting for reboot to complete..."}),
    [](const testing::TestParamInfo<SAwayCase>& info) { return info.param.name; });

} // namespace
