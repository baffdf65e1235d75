/*
 * Gives the virtual instrument a configured fault and checks what the tool's end sees and what
 * state the instrument is left in. A reply fault names a protocol, a message id and which
 * occurrence of that request it strikes, so the requests around it must behave normally. The
 * parameterised test runs three erases against each kind of fault. The single tests cover held
 * replies, a vanished instrument, reboots that end in an unexpected mode or build, and altered
 * protocol and display replies.
 */
#include "tests/instrument/InstrumentFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Instrument::ELinkState;
using Instrument::EReplyFault;
using Instrument::kErasedByte;
using Instrument::SFlashLayout;
using Instrument::SInstrumentConfig;
using Instrument::SReplyFault;
using Tarn::Port::kProtocolControl;
using Tarn::Port::kProtocolDisplay;
using Tarn::Port::kProtocolImageTransfer;
using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;
using Tarn::Protocol::IT::CAckErase;
using Tarn::Protocol::IT::CReqErase;
using VelaTest::EmbeddedContainer;
using VelaTest::InstrumentTest;

// Four blocks of 0x100 bytes, so block 3 is the last one that can be erased.
constexpr SFlashLayout kLayout{0x00200000, 0x100, 4};
// Differs from 0, the result of success, so a reply that carries it stands out.
constexpr uint32_t kFailingResult = 7;

// The instrument in its update program, with a reply fault.
SInstrumentConfig WithReplyFault(const SReplyFault& fault) {
    // Erase requests are answered by the update program, so the operating system is removed to
    // start there.
    SInstrumentConfig config;
    config.operatingSystem.reset();
    config.flash = kLayout;
    config.faults.replies.push_back(fault);
    return config;
}

// A fault on the reply to the second of three erase requests.
struct SReplyFaultCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only characters
    // that GoogleTest allows there.
    const char* name;
    EReplyFault kind;
    // Shorter than three when an acknowledgement did not arrive, so positions here are not block
    // numbers.
    std::vector<uint32_t> results;   // of the erase acknowledgements received
    std::vector<int> errors;         // reported by the tool's end
    std::vector<bool> erased;        // blocks 0 to 2 afterwards
    std::vector<std::string> events; // the tool's end: connects and disconnects
};

// GoogleTest finds this through the argument's namespace and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const SReplyFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class InstrumentReplyFaultTest : public InstrumentTest,
                                 public testing::WithParamInterface<SReplyFaultCase> {
protected:
    void SetUp() override {
        // The 2 picks the second erase request, which is the one for block 1. The failing result
        // is passed for every kind, but only the FailResult row expects to see it.
        Start(WithReplyFault(SReplyFault{
            GetParam().kind, {kProtocolImageTransfer, CReqErase::kId, 2}, kFailingResult}));
    }

    // True when every byte of the block holds the erased value; block 2, for example, covers
    // offsets 0x200 to 0x2FF. The flash starts out as zeros, so a block whose erase was not
    // carried out gives false.
    bool Erased(uint32_t block) const {
        const uint8_t* first = instrument->Flash().Bytes().data() + block * kLayout.blockSize;
        return std::all_of(first, first + kLayout.blockSize,
                           [](uint8_t byte) { return byte == kErasedByte; });
    }
};

TEST_P(InstrumentReplyFaultTest, StrikesOnlyTheMatchedRequest) {
    // One request at a time, as the tool sends them.
    for (uint32_t block = 0; block < 3; ++block) {
        transfer.Erase(block);
        // Delivering inside the loop finishes each exchange before the next request goes out, so a
        // fault on block 1 has taken effect before block 2 is asked for.
        link.DeliverAll();
    }
    EXPECT_EQ(ResultsOf(CAckErase::kId), GetParam().results);
    EXPECT_EQ(control.errors, GetParam().errors);
    // Looks at the flash itself, because a missing acknowledgement does not tell whether the erase
    // was done.
    EXPECT_EQ((std::vector<bool>{Erased(0), Erased(1), Erased(2)}), GetParam().erased);
    EXPECT_EQ(control.events, GetParam().events);
}

const std::vector<std::string> kStayed{"connect"};

// Drop, Delay and CorruptCrc touch only the reply: block 1 is erased although its acknowledgement
// does not get through. FailResult and Vanish leave block 1 as it was. After Vanish the third
// request finds no instrument, so block 2 stays unerased too and a disconnect is seen.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InstrumentReplyFaultTest,
    testing::Values(
        SReplyFaultCase{"Drop", EReplyFault::Drop, {0, 0}, {}, {true, true, true}, kStayed},
        SReplyFaultCase{"Delay", EReplyFault::Delay, {0, 0}, {}, {true, true, true}, kStayed},
        SReplyFaultCase{"FailResult",
                        EReplyFault::FailResult,
                        {0, kFailingResult, 0},
                        {},
                        {true, false, true},
                        kStayed},
        SReplyFaultCase{"CorruptCrc",
                        EReplyFault::CorruptCrc,
                        {0, 0},
                        {Tarn::Port::PORT_ERROR_CRC},
                        {true, true, true},
                        kStayed},
        SReplyFaultCase{"Vanish",
                        EReplyFault::Vanish,
                        {0},
                        {},
                        {true, false, false},
                        {"connect", "disconnect"}}),
    [](const testing::TestParamInfo<SReplyFaultCase>& info) { return info.param.name; });

TEST_F(InstrumentTest, ADelayedReplyGoesOutWhenReleased) {
    Start(WithReplyFault({EReplyFault::Delay, {kProtocolImageTransfer, CReqErase::kId, 1}}));
    transfer.Erase(3);
    link.DeliverAll();
    EXPECT_TRUE(transfer.acks.empty());
    // Returns how many replies were released. They still have to cross the link, so another
    // delivery is needed before the acknowledgement can be seen.
    EXPECT_EQ(instrument->ReleaseDelayedReplies(), 1);
    link.DeliverAll();
    EXPECT_EQ(ResultsOf(CAckErase::kId), std::vector<uint32_t>{0});
    // A released reply is no longer held, so a second release finds none.
    EXPECT_EQ(instrument->ReleaseDelayedReplies(), 0);
}

TEST_F(InstrumentTest, ADelayedReplyIsLostWithTheConnection) {
    Start(WithReplyFault({EReplyFault::Delay, {kProtocolImageTransfer, CReqErase::kId, 1}}));
    transfer.Erase(3);
    link.DeliverAll();
    // The disconnect discards the held reply; plugging in again must not bring it back into the
    // new connection.
    instrument->Unplug();
    instrument->Plug();
    EXPECT_EQ(instrument->ReleaseDelayedReplies(), 0);
    link.DeliverAll();
    EXPECT_TRUE(transfer.acks.empty());
}

TEST_F(InstrumentTest, AVanishedInstrumentStaysAwayUntilPluggedInAgain) {
    // The fault strikes the reboot request itself, so the instrument leaves the link instead of
    // going into a pending reboot.
    Start(WithReplyFault(
        {EReplyFault::Vanish, {kProtocolControl, Tarn::Protocol::Ctrl::CReqReboot::kId, 1}}));
    control.Reboot(kModeOperatingSystem);
    link.DeliverAll();
    EXPECT_EQ(instrument->LinkState(), ELinkState::Vanished);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(instrument->PendingReboot());
    // With no reboot pending there is nothing to complete, and the call must not bring the
    // instrument back.
    EXPECT_FALSE(instrument->CompleteReboot());
    EXPECT_EQ(control.events, (std::vector<std::string>{"connect", "disconnect"}));

    // The fault was for the first reboot request, so after plugging in the version query gets its
    // normal reply.
    instrument->Plug();
    control.QueryVersion();
    link.DeliverAll();
    EXPECT_EQ(control.versions.size(), 1u);
}

TEST_F(InstrumentTest, StayingInTheSystemAfterARebootIntoUpdateMode) {
    SInstrumentConfig config;
    config.faults.stayInOperatingSystem = true;
    Start(config);
    Reboot(kModeUpdate);
    control.QueryVersion();
    link.DeliverAll();
    // The link drops and returns as in a real reboot, so only the reported mode shows that the
    // update program was not entered.
    EXPECT_EQ(control.events, (std::vector<std::string>{"connect", "disconnect", "connect"}));
    ASSERT_EQ(control.versions.size(), 1u);
    EXPECT_EQ(control.versions[0].mode, kModeOperatingSystem);
}

TEST_F(InstrumentTest, ComingBackWithAnotherBuild) {
    SInstrumentConfig config;
    config.faults.installedBuild = 227;
    Start(config);
    // The image is taken by the update program, so this reboot comes first; the second one starts
    // the installed system.
    Reboot(kModeUpdate);
    SendImage(EmbeddedContainer());
    Reboot(kModeOperatingSystem);
    EXPECT_EQ(instrument->Mode(), kModeOperatingSystem);
    EXPECT_EQ(instrument->RunningVersion(), 120);
    EXPECT_EQ(instrument->RunningBuild(), 227);
    // The build must also reach the host through the device information of the link, not just
    // through the instrument's own state.
    EXPECT_EQ(link.Host().GetDeviceInfo()->GetBuild(), 227);
}

TEST_F(InstrumentTest, ListingTheDisplayProtocolWithVersionTwo) {
    SInstrumentConfig config;
    config.operatingSystem.reset();
    // Changes only the version listed for this protocol; it stays marked as supported, and so does
    // image transfer.
    config.updateProgramProtocols[kProtocolDisplay] = 2;
    Start(config);
    control.QueryProtocols();
    link.DeliverAll();
    ASSERT_EQ(control.protocols.size(), 1u);
    EXPECT_TRUE(control.protocols[0].supported[kProtocolDisplay]);
    EXPECT_EQ(control.protocols[0].versions[kProtocolDisplay], 2);
    EXPECT_TRUE(control.protocols[0].supported[kProtocolImageTransfer]);
}

TEST_F(InstrumentTest, FailingTheDisplayQuery) {
    Start(WithReplyFault({EReplyFault::FailResult,
                          {kProtocolDisplay, Tarn::Protocol::UI::CQryInfo::kId, 1},
                          kFailingResult}));
    // Both queries are queued before delivery. The fault takes the first, which reports the
    // failing result and no displays; the second lists the one display of the default
    // configuration.
    display.QueryInfo();
    display.QueryInfo();
    link.DeliverAll();
    ASSERT_EQ(display.infos.size(), 2u);
    EXPECT_EQ(display.infos[0].result, kFailingResult);
    EXPECT_EQ(display.infos[0].count, 0u);
    EXPECT_EQ(display.infos[1].result, 0u);
    EXPECT_EQ(display.infos[1].count, 1u);
}

} // namespace
