// How an update ends when something goes wrong, and what the engine refuses.
#include "tests/engine/EngineFixture.h"
#include "tests/engine/EngineTestApp.h"

#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ItMessages.h"
#include "protocol/ui/UiMessages.h"
#include "update/BigEndian.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Instrument::EReplyFault;
using Instrument::SInstrumentConfig;
using Instrument::SReplyFault;
using Instrument::SRequestMatch;
using Tarn::Port::kProtocolControl;
using Tarn::Port::kProtocolImageTransfer;
using Tarn::Protocol::Ctrl::CQryProtocol;
using Tarn::Protocol::Ctrl::CQryVersion;
using Tarn::Protocol::Ctrl::CQryVersionSpec;
using Tarn::Protocol::Ctrl::CReqReboot;
using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using VelaTest::EngineTest;
using VelaTest::TestApp;
using Texts = std::vector<std::string>;
using EngineState = CUpdateEngine::State;

constexpr const char* kQueriedAgain[] = {"enable: 1", "status: Your current OS is v1.18."};
constexpr int kMessageCrc = 2;
constexpr int kBulkReadFailed = 19;
constexpr int kBulkWriteFailed = 20;
constexpr int kInterruptReadFailed = 21;

template <class TCase> std::string CaseName(const testing::TestParamInfo<TCase>& info) {
    return info.param.name;
}

// A reply the instrument drops or holds back.
struct STimeoutCase {
    const char* name;
    EReplyFault kind;
    SRequestMatch request;
    bool update;
    EngineState waiting;
};

void PrintTo(const STimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeoutTest : public EngineTest, public testing::WithParamInterface<STimeoutCase> {};

TEST_P(TimeoutTest, FailsOnceAndStartsAfreshAfterReconnect) {
    SInstrumentConfig config;
    config.faults.replies.push_back(SReplyFault{GetParam().kind, GetParam().request});
    const int failures = TestApp().failures;
    Start(config);
    instrument->Plug();
    if (GetParam().update) {
        DeliverAll();
        ASSERT_TRUE(StartUpdate());
    }
    RunToQuiet();
    ASSERT_EQ(State(), GetParam().waiting);
    EXPECT_TRUE(engine->IsRunning());
    progress.Clear();

    engine->Notify();
    // A reply that comes too late is no second failure.
    instrument->ReleaseDelayedReplies();
    DeliverAll();
    EXPECT_EQ(progress.calls, Texts{"message: ERROR: Timeout: No reply from synth"});
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsBusy());
    EXPECT_FALSE(engine->IsRunning());
    // Only an update that was started has an outcome for the application.
    EXPECT_EQ(TestApp().failures, failures + (GetParam().update ? 1 : 0));

    progress.Clear();
    instrument->Unplug();
    EXPECT_EQ(progress.calls, Texts{});
    EXPECT_EQ(State(), CUpdateEngine::Idle);
    instrument->Plug();
    DeliverAll();
    EXPECT_EQ(progress.calls, Texts(std::begin(kQueriedAgain), std::end(kQueriedAgain)));
    EXPECT_EQ(State(), CUpdateEngine::Idle);
}

INSTANTIATE_TEST_SUITE_P(Replies, TimeoutTest,
                         testing::Values(STimeoutCase{"OsVersionDropped",
                                                      EReplyFault::Drop,
                                                      {kProtocolControl, CQryVersionSpec::kId, 1},
                                                      false,
                                                      CUpdateEngine::AwaitOsVersion},
                                         STimeoutCase{"OsVersionLate",
                                                      EReplyFault::Delay,
                                                      {kProtocolControl, CQryVersionSpec::kId, 1},
                                                      false,
                                                      CUpdateEngine::AwaitOsVersion},
                                         STimeoutCase{"BootVersionDropped",
                                                      EReplyFault::Drop,
                                                      {kProtocolControl, CQryVersionSpec::kId, 2},
                                                      false,
                                                      CUpdateEngine::AwaitBootVersion},
                                         STimeoutCase{"VersionDropped",
                                                      EReplyFault::Drop,
                                                      {kProtocolControl, CQryVersion::kId, 1},
                                                      true,
                                                      CUpdateEngine::AwaitVersion},
                                         STimeoutCase{"ProtocolsDropped",
                                                      EReplyFault::Drop,
                                                      {kProtocolControl, CQryProtocol::kId, 1},
                                                      true,
                                                      CUpdateEngine::AwaitProtocols}),
                         CaseName<STimeoutCase>);

// A port error reported at some point of the sequence.
struct SPortErrorCase {
    const char* name;
    int code;
    EngineState at;
    Texts calls;
    EngineState after;
};

void PrintTo(const SPortErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class PortErrorTest : public EngineTest, public testing::WithParamInterface<SPortErrorCase> {};

// Failed is reached by a time-out; the other states by running the update up to them.
TEST_P(PortErrorTest, IsReportedOnlyWhileAReplyIsAwaited) {
    StartConnected();
    link.Host().SetErrorText("read failed");
    if (GetParam().at != CUpdateEngine::Idle) {
        ASSERT_TRUE(StartUpdate());
    }
    if (GetParam().at == CUpdateEngine::Failed) {
        engine->Notify();
    }
    while (State() != GetParam().at) {
        if (!DeliverOne()) {
            ASSERT_TRUE(instrument->CompleteReboot());
        }
    }
    progress.Clear();
    link.Host().InjectError(GetParam().code, 0);
    EXPECT_EQ(progress.calls, GetParam().calls);
    EXPECT_EQ(State(), GetParam().after);
    // No time-out is left to report a second failure.
    EXPECT_FALSE(engine->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PortErrorTest,
    testing::Values(
        SPortErrorCase{
            "BulkReadWhenIdle", kBulkReadFailed, CUpdateEngine::Idle, {}, CUpdateEngine::Idle},
        SPortErrorCase{"InterruptReadWhenIdle",
                       kInterruptReadFailed,
                       CUpdateEngine::Idle,
                       {},
                       CUpdateEngine::Idle},
        SPortErrorCase{"BulkReadWhenFailed",
                       kBulkReadFailed,
                       CUpdateEngine::Failed,
                       {},
                       CUpdateEngine::Failed},
        // After a failure nothing adds a second text.
        SPortErrorCase{"WriteWhenFailed", 45, CUpdateEngine::Failed, {}, CUpdateEngine::Failed},
        SPortErrorCase{"BulkReadWhileRebootingToUpdateMode",
                       kBulkReadFailed,
                       CUpdateEngine::RebootingToUpdateMode,
                       {},
                       CUpdateEngine::RebootingToUpdateMode},
        SPortErrorCase{"InterruptReadWhileRestarting",
                       kInterruptReadFailed,
                       CUpdateEngine::Restarting,
                       {},
                       CUpdateEngine::Restarting},
        // Nothing is awaited while the instrument reboots: the check after it returns decides.
        SPortErrorCase{"CrcWhileRestarting",
                       kMessageCrc,
                       CUpdateEngine::Restarting,
                       {},
                       CUpdateEngine::Restarting},
        SPortErrorCase{"WriteWhileRebootingToUpdateMode",
                       kBulkWriteFailed,
                       CUpdateEngine::RebootingToUpdateMode,
                       {},
                       CUpdateEngine::RebootingToUpdateMode},
        SPortErrorCase{"CrcAwaitingVersion",
                       kMessageCrc,
                       CUpdateEngine::AwaitVersion,
                       {"message: CtrlProtocol::OnError 2 (Message CRC error)"},
                       CUpdateEngine::Failed},
        SPortErrorCase{"BulkReadAwaitingVersion",
                       kBulkReadFailed,
                       CUpdateEngine::AwaitVersion,
                       {"message: CtrlProtocol::OnError 19 (read failed)"},
                       CUpdateEngine::Failed},
        SPortErrorCase{"InterruptReadAwaitingVersion",
                       kInterruptReadFailed,
                       CUpdateEngine::AwaitVersion,
                       {"message: CtrlProtocol::OnError 21 (read failed)"},
                       CUpdateEngine::Failed}),
    CaseName<SPortErrorCase>);

// A fault while the transfer client runs: one text, the client's, and no time-out left anywhere.
enum class ETransferFault { PortError, TimeOut, Connect, StrayVersionReply };

struct STransferFaultCase {
    const char* name;
    ETransferFault fault;
    Texts messages;
};

void PrintTo(const STransferFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferFaultTest : public EngineTest,
                          public testing::WithParamInterface<STransferFaultCase> {};

TEST_P(TransferFaultTest, EndsWithOneTextAndNothingLeftRunning) {
    SInstrumentConfig config;
    config.faults.replies.push_back(SReplyFault{
        EReplyFault::Drop, {kProtocolImageTransfer, Tarn::Protocol::IT::CReqErase::kId, 2}});
    StartConnected(config);
    ASSERT_TRUE(StartUpdate());
    RunToQuiet();
    ASSERT_EQ(State(), CUpdateEngine::Transferring);
    ASSERT_NE(transferClient, nullptr);
    ASSERT_TRUE(transferClient->IsRunning());
    progress.Clear();
    link.Host().SetErrorText("write failed");
    const int failures = TestApp().failures;

    switch (GetParam().fault) {
    case ETransferFault::PortError:
        link.Host().InjectError(45, 0);
        break;
    case ETransferFault::TimeOut:
        transferClient->Notify();
        break;
    case ETransferFault::Connect:
        link.Connect();
        break;
    case ETransferFault::StrayVersionReply:
        stray.SendVersion(kModeOperatingSystem);
        DeliverAll();
        break;
    }
    // A late report of the client's adds nothing either.
    engine->ITProtocolFinished(false);
    EXPECT_EQ(progress.Messages(), GetParam().messages);
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_FALSE(transferClient->IsRunning());

    instrument->Unplug();
    EXPECT_EQ(progress.Messages(), GetParam().messages);
    EXPECT_EQ(State(), CUpdateEngine::Idle);
    EXPECT_EQ(TestApp().failures, failures + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFaultTest,
    testing::Values(
        STransferFaultCase{
            "PortError", ETransferFault::PortError, {"CITProtocol::OnError 45 (write failed)"}},
        STransferFaultCase{
            "TimeOut", ETransferFault::TimeOut, {"ERROR: Timeout: No reply from synth"}},
        STransferFaultCase{"Connect", ETransferFault::Connect, {}},
        STransferFaultCase{"StrayVersionReply",
                           ETransferFault::StrayVersionReply,
                           {"Unexpected CRpyVersion message. State seems broken (12)."}}),
    CaseName<STransferFaultCase>);

// An instrument that does not come back as it should.
struct SComebackCase {
    const char* name;
    void (*configure)(SInstrumentConfig& config);
    const char* message;
    long reboots;
};

void PrintTo(const SComebackCase& c, std::ostream* os) {
    *os << c.name;
}

class ComebackTest : public EngineTest, public testing::WithParamInterface<SComebackCase> {};

TEST_P(ComebackTest, FailsWithoutSuccessOrAnotherReboot) {
    const int completions = TestApp().completions;
    const int failures = TestApp().failures;
    SInstrumentConfig config;
    GetParam().configure(config);
    StartConnected(config);
    ASSERT_TRUE(StartUpdate());
    RunToQuiet();
    EXPECT_EQ(progress.Messages().back(), GetParam().message);
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_EQ(CountSent(kProtocolControl, CReqReboot::kId), GetParam().reboots);
    EXPECT_FALSE(instrument->PendingReboot().has_value());
    EXPECT_EQ(TestApp().completions, completions);
    EXPECT_EQ(TestApp().failures, failures + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, ComebackTest,
    testing::Values(
        SComebackCase{"AnotherBuild", [](SInstrumentConfig& c) { c.faults.installedBuild = 7; },
                      "ERROR: Update seems to have failed. Vela Sonet 2 has version 120, build 7",
                      2},
        // The image's build under another version.
        SComebackCase{
            "AnotherVersion", [](SInstrumentConfig& c) { c.faults.installedVersion = 119; },
            "ERROR: Update seems to have failed. Vela Sonet 2 has version 119, build 226", 2},
        SComebackCase{"StillInOperatingSystem",
                      [](SInstrumentConfig& c) { c.faults.stayInOperatingSystem = true; },
                      "ERROR: Synth is still not in update mode after reboot.", 1},
        SComebackCase{"NoTransferProtocol",
                      [](SInstrumentConfig& c) {
                          c.updateProgramProtocols[kProtocolImageTransfer] = Instrument::kNotListed;
                      },
                      "ERROR: Instrument does not support IT-protocol.", 1}),
    CaseName<SComebackCase>);

// An event the engine does not expect in its state.
enum class EStray { VersionReply, ProtocolReply, TransferFinished };

struct SStrayCase {
    const char* name;
    EStray stray;
    bool update;
    const char* message;
};

void PrintTo(const SStrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayEventTest : public EngineTest, public testing::WithParamInterface<SStrayCase> {};

TEST_P(StrayEventTest, FailsNamingTheState) {
    StartConnected();
    switch (GetParam().stray) {
    case EStray::VersionReply:
        stray.SendVersion(kModeOperatingSystem);
        break;
    case EStray::ProtocolReply:
        stray.SendProtocols();
        break;
    case EStray::TransferFinished:
        break;
    }
    if (GetParam().update) {
        ASSERT_TRUE(StartUpdate());
    }
    if (GetParam().stray == EStray::TransferFinished) {
        engine->ITProtocolFinished(true);
    } else {
        // The stray reply went out before the engine's query.
        DeliverOne();
    }
    EXPECT_EQ(progress.calls, Texts{std::string("message: ") + GetParam().message});
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Events, StrayEventTest,
    testing::Values(SStrayCase{"VersionReplyWhenIdle", EStray::VersionReply, false,
                               "Unexpected CRpyVersion message. State seems broken (0)."},
                    SStrayCase{"ProtocolReplyAwaitingVersion", EStray::ProtocolReply, true,
                               "Unexpected CRpyProtocol message. State seems broken (7)."},
                    SStrayCase{"TransferFinishedWhenIdle", EStray::TransferFinished, false,
                               "Unexpected ITProtocolFinished. State seems broken (0)."},
                    SStrayCase{"TransferFinishedAwaitingVersion", EStray::TransferFinished, true,
                               "Unexpected ITProtocolFinished. State seems broken (7)."}),
    CaseName<SStrayCase>);

// The instrument unplugged at some point of the sequence.
struct SUnplugCase {
    const char* name;
    bool update;
    EngineState at;
    bool inData; // on into the transfer's data
    Texts calls;
};

void PrintTo(const SUnplugCase& c, std::ostream* os) {
    *os << c.name;
}

class UnplugTest : public EngineTest, public testing::WithParamInterface<SUnplugCase> {};

TEST_P(UnplugTest, LeavesTheEngineReadyForTheNextConnect) {
    Start();
    instrument->Plug();
    if (GetParam().update) {
        DeliverAll();
        ASSERT_TRUE(StartUpdate());
    }
    while (State() != GetParam().at ||
           (GetParam().inData && (progress.percents.empty() || progress.percents.back() <= 50))) {
        if (!DeliverOne()) {
            ASSERT_TRUE(instrument->CompleteReboot());
        }
    }
    progress.Clear();
    link.Host().SetErrorText("read failed");
    const int failures = TestApp().failures;

    instrument->Unplug();
    EXPECT_EQ(progress.calls, GetParam().calls);
    EXPECT_EQ(TestApp().failures, failures + (GetParam().update ? 1 : 0));
    EXPECT_EQ(State(), CUpdateEngine::Idle);
    EXPECT_FALSE(engine->IsRunning());
    // The reads fail once the instrument is gone: nothing more to say.
    link.Host().InjectError(kBulkReadFailed, 0);
    EXPECT_EQ(progress.calls, GetParam().calls);
    EXPECT_EQ(State(), CUpdateEngine::Idle);

    progress.Clear();
    instrument->Plug();
    DeliverAll();
    EXPECT_EQ(progress.calls, Texts(std::begin(kQueriedAgain), std::end(kQueriedAgain)));
    EXPECT_EQ(State(), CUpdateEngine::Idle);
}

const Texts kLostContact{"message: ERROR: Lost contact with instrument", "enable: 0"};

INSTANTIATE_TEST_SUITE_P(
    Points, UnplugTest,
    testing::Values(
        SUnplugCase{"Idle",
                    false,
                    CUpdateEngine::Idle,
                    false,
                    {"message: Please connect your Vela Sonet 2 to the USB port.", "enable: 0"}},
        SUnplugCase{"AwaitingOsVersion", false, CUpdateEngine::AwaitOsVersion, false, kLostContact},
        SUnplugCase{"AwaitingVersion", true, CUpdateEngine::AwaitVersion, false, kLostContact},
        SUnplugCase{"AwaitingProtocols", true, CUpdateEngine::AwaitProtocols, false, kLostContact},
        SUnplugCase{"Transferring", true, CUpdateEngine::Transferring, true, kLostContact}),
    CaseName<SUnplugCase>);

// A request of the transfer that the instrument refuses.
struct SRefusedCase {
    const char* name;
    uint32_t messageId;
    const char* message;
};

void PrintTo(const SRefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferFailureTest : public EngineTest, public testing::WithParamInterface<SRefusedCase> {};

TEST_P(TransferFailureTest, EndsTheUpdateAfterTheClientsText) {
    SInstrumentConfig config;
    config.faults.replies.push_back(
        SReplyFault{EReplyFault::FailResult, {kProtocolImageTransfer, GetParam().messageId, 1}, 1});
    StartConnected(config);
    const int failures = TestApp().failures;
    ASSERT_TRUE(StartUpdate());
    RunToQuiet();
    EXPECT_EQ(progress.Messages().back(), GetParam().message);
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsBusy());
    EXPECT_EQ(CountSent(kProtocolControl, CReqReboot::kId), 1);
    EXPECT_EQ(TestApp().failures, failures + 1);

    // Unplugging ends the failed sequence; the read error that follows says nothing more.
    instrument->Unplug();
    link.Host().InjectError(19, 0);
    EXPECT_EQ(progress.Messages().back(), GetParam().message);
    EXPECT_EQ(State(), CUpdateEngine::Idle);
    EXPECT_EQ(TestApp().failures, failures + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TransferFailureTest,
    testing::Values(SRefusedCase{"Erase", Tarn::Protocol::IT::CReqErase::kId,
                                 "ERROR: Instrument could not erase its flash (result 1)."},
                    SRefusedCase{"End", Tarn::Protocol::IT::CReqXfrEnd::kId,
                                 "ERROR: Instrument rejected the update checksum (result 1)."}),
    CaseName<SRefusedCase>);

// The display's reply to its end request arrives broken: the display is given up, the engine asks
// for the restart, and the port's report of the broken frame, which reaches the engine after that,
// leaves the outcome to the instrument that comes back.
TEST_F(EngineTest, ABrokenReplyWhileRestartingLeavesTheOutcomeToTheReturn) {
    SInstrumentConfig config;
    config.faults.replies.push_back(
        SReplyFault{EReplyFault::CorruptCrc,
                    {Tarn::Port::kProtocolDisplay, Tarn::Protocol::UI::CReqEnd::kId, 1}});
    StartConnected(config);
    const int completions = TestApp().completions;
    const int failures = TestApp().failures;
    ASSERT_TRUE(StartUpdate());
    RunToQuiet();
    EXPECT_EQ(progress.Messages(),
              (Texts{"Rebooting to update mode...", "Freeing space for update...",
                     "Sending update...", "Restarting...", "Waiting for reboot to complete...",
                     "Update completed successfully."}));
    EXPECT_EQ(State(), CUpdateEngine::Idle);
    EXPECT_EQ(TestApp().completions, completions + 1);
    EXPECT_EQ(TestApp().failures, failures);
}

// Update pressed when it cannot run.
enum class ERefusal { Busy, Unplugged, NullContainer, ContainerFailedItsCheck, SmallFrames };

struct SRefusalCase {
    const char* name;
    ERefusal refusal;
    Texts calls;
};

void PrintTo(const SRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public EngineTest, public testing::WithParamInterface<SRefusalCase> {};

TEST_P(RefusalTest, ChangesNothing) {
    SInstrumentConfig config;
    if (GetParam().refusal == ERefusal::SmallFrames) {
        config.maxMessageSize = 18;
    }
    Start(config);
    if (GetParam().refusal != ERefusal::Unplugged) {
        instrument->Plug();
        DeliverAll();
    }
    std::vector<uint8_t> container = VelaTest::EmbeddedCopy();
    const uint8_t* data = container.data();
    switch (GetParam().refusal) {
    case ERefusal::Busy:
        ASSERT_TRUE(StartUpdate());
        break;
    case ERefusal::NullContainer:
        data = nullptr;
        container.clear();
        break;
    case ERefusal::ContainerFailedItsCheck:
        container[LoadU32BE(&container[CabEntryField::kOffset]) + BinField::kHeaderChecksum] ^=
            0xFF;
        ASSERT_FALSE(engine->CheckImage(data, static_cast<uint32_t>(container.size())));
        break;
    default:
        break;
    }
    const EngineState before = engine->GetState();
    const size_t queued = link.Queue().size();
    const int failures = TestApp().failures;
    progress.Clear();

    EXPECT_FALSE(engine->StartUpdate(data, static_cast<uint32_t>(container.size())));
    EXPECT_EQ(progress.calls, GetParam().calls);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(link.Queue().size(), queued);
    // A refused press starts no update: the window knows of the refusal from the call's result.
    EXPECT_EQ(TestApp().failures, failures);
}

const Texts kInvalidHeader{"status: ERROR: CAB-file header is invalid.",
                           "message: ERROR: CAB-file header is invalid."};

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(
        SRefusalCase{"Busy", ERefusal::Busy, {"message: Cannot process files if not idle."}},
        SRefusalCase{
            "Unplugged", ERefusal::Unplugged, {"message: ERROR: No Vela Sonet 2 connected."}},
        SRefusalCase{"NullContainer", ERefusal::NullContainer, kInvalidHeader},
        SRefusalCase{"ContainerFailedItsCheck", ERefusal::ContainerFailedItsCheck, kInvalidHeader},
        SRefusalCase{"SmallFrames",
                     ERefusal::SmallFrames,
                     {"message: ERROR: Instrument takes messages of only 18 bytes, too short for "
                      "the update."}}),
    CaseName<SRefusalCase>);

// The largest frame the instrument takes, and whether the connect still queries its versions.
struct SFrameSizeCase {
    uint32_t size;
    bool queries;
};

void PrintTo(const SFrameSizeCase& c, std::ostream* os) {
    *os << c.size;
}

class FrameSizeTest : public EngineTest, public testing::WithParamInterface<SFrameSizeCase> {};

TEST_P(FrameSizeTest, TheConnectQueriesOnlyWhenAQueryFits) {
    SInstrumentConfig config;
    config.maxMessageSize = GetParam().size;
    Start(config);
    progress.Clear();
    instrument->Plug();
    EXPECT_EQ(link.Queue().size(), GetParam().queries ? 1u : 0u);
    EXPECT_EQ(State(), GetParam().queries ? CUpdateEngine::AwaitOsVersion : CUpdateEngine::Idle);
    const Texts refusal{"message: ERROR: Instrument takes messages of only 18 bytes, too short "
                        "for the update."};
    EXPECT_EQ(progress.calls, GetParam().queries ? Texts{} : refusal);
}

// 19 bytes: a CQryVersionSpec, the largest control query.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizeTest,
                         testing::Values(SFrameSizeCase{18, false}, SFrameSizeCase{19, true}));

// The update program's frames, and whether the transfer (with the display, whose texts take 41
// bytes, or without) can start in them.
struct STransferFrameCase {
    const char* name;
    int size;
    bool display;
};

void PrintTo(const STransferFrameCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferFrameTest : public EngineTest,
                          public testing::WithParamInterface<STransferFrameCase> {};

TEST_P(TransferFrameTest, TooSmallForTheTransferIsRefusedWhenItStarts) {
    SInstrumentConfig config;
    if (!GetParam().display) {
        config.updateProgramProtocols[Tarn::Port::kProtocolDisplay] = Instrument::kNotListed;
    }
    StartConnected(config);
    ASSERT_TRUE(StartUpdate());
    DeliverAll();
    ASSERT_TRUE(instrument->CompleteReboot());
    link.Host().SetMaxMessageSize(GetParam().size);
    RunToQuiet();
    EXPECT_EQ(progress.Messages().back(),
              wxString::Format("ERROR: Instrument takes messages of only %d bytes, too short for "
                               "the update.",
                               GetParam().size));
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_EQ(CountSent(kProtocolImageTransfer, Tarn::Protocol::IT::CQryInfo::kId), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferFrameTest,
                         testing::Values(STransferFrameCase{"NoRoomForTheBeginRequest", 29, false},
                                         STransferFrameCase{"NoRoomForTheDisplaysText", 40, true}),
                         CaseName<STransferFrameCase>);

// A boot CRpyVersionSpec without a version: the status says so, and the OS line follows.
TEST_F(EngineTest, BootVersionUnavailableIsSaidBeforeTheCurrentOs) {
    Start();
    instrument->Plug();
    DeliverOne();
    DeliverOne();
    ASSERT_EQ(State(), CUpdateEngine::AwaitBootVersion);
    // Ahead of the instrument's own reply to the boot query.
    stray.SendVersionSpec(Tarn::Protocol::Ctrl::CRpyVersionSpec::kVersionUnavailable);
    progress.Clear();
    DeliverAll();
    EXPECT_EQ(progress.calls, (Texts{"status: Connected, but unable to get boot version and build.",
                                     "enable: 1", "status: Your current OS is v1.18."}));
    EXPECT_EQ(State(), CUpdateEngine::Idle);
}

// A query whose send fails ends the sequence with the port's error, and no time-out is left to
// report a second failure after the user has reconnected.
TEST_F(EngineTest, AFailedSendLeavesNoTimeOutBehind) {
    StartConnected();
    link.Host().SetErrorText("write failed");
    link.Host().FailNextSend(45);
    ASSERT_TRUE(StartUpdate());
    EXPECT_EQ(progress.Messages().back(), "CtrlProtocol::OnError 45 (write failed)");
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsRunning());
}

// A reboot request has no time-out: a send that fails where the port's report is quiet (a read
// error while rebooting) must still end the sequence rather than leave it waiting for ever.
TEST_F(EngineTest, AFailedRebootRequestEndsTheSequence) {
    StartConnected();
    link.Host().SetErrorText("read failed");
    ASSERT_TRUE(StartUpdate());
    link.Host().FailNextSend(kBulkReadFailed);
    DeliverAll();
    EXPECT_EQ(progress.Messages(), Texts{"CtrlProtocol::OnError 6 (Send failed)"});
    EXPECT_EQ(State(), CUpdateEngine::Failed);
    EXPECT_FALSE(instrument->PendingReboot().has_value());
}

} // namespace
