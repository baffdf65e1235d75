/*
 * Checks how the instrument answers control messages and how it restarts. A test sends queries,
 * lets link.DeliverAll() carry the messages, and then reads the replies collected on the host's
 * side. The program tests run once with an operating system installed and once without. The reboot
 * tests keep two steps apart: the request, which is only noted when delivered, and the restart,
 * which CompleteReboot or an unplug carries out.
 */
#include "tests/instrument/InstrumentFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Instrument::kNotListed;
using Instrument::SInstrumentConfig;
using Instrument::SVersion;
using Tarn::Protocol::Ctrl::CRpyVersionSpec;
using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;
using VelaTest::InstrumentTest;

// A mode code that names no program.
constexpr int kNoSuchMode = 1;

// With no operating system installed the update program runs from the start, so mode and running
// follow from the first choice.
struct SProgramCase {
    const char* name;
    std::optional<SVersion> operatingSystem; // installed at the start
    int mode;                                // of the program that then runs
    SVersion running;
};

void PrintTo(const SProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class InstrumentProgramTest : public InstrumentTest,
                              public testing::WithParamInterface<SProgramCase> {
protected:
    void SetUp() override {
        SInstrumentConfig config;
        config.operatingSystem = GetParam().operatingSystem;
        // Fixed here so that the tests can compare with 38 and 56 whatever the default
        // configuration holds.
        config.updateProgram = SVersion{38, 56};
        Start(config);
    }
};

TEST_P(InstrumentProgramTest, VersionReplyCarriesTheRunningProgramsMode) {
    control.QueryVersion();
    link.DeliverAll();
    ASSERT_EQ(control.versions.size(), 1u);
    EXPECT_EQ(control.versions[0].mode, GetParam().mode);
    // The reply and the instrument's own state are checked separately, so an error in the message
    // is told apart from a wrong program.
    EXPECT_EQ(instrument->Mode(), GetParam().mode);
    EXPECT_EQ(instrument->RunningVersion(), GetParam().running.version);
    EXPECT_EQ(instrument->RunningBuild(), GetParam().running.build);
}

TEST_P(InstrumentProgramTest, VersionSpecRepliesDescribeBothPrograms) {
    // The replies are expected in the order of the queries: index 0 is the operating system, 1 the
    // update program, 2 the unknown mode.
    control.QueryVersionSpec(kModeOperatingSystem);
    control.QueryVersionSpec(kModeUpdate);
    control.QueryVersionSpec(kNoSuchMode);
    link.DeliverAll();
    ASSERT_EQ(control.versionSpecs.size(), 3u);
    const CRpyVersionSpec& os = control.versionSpecs[0];
    // What counts is whether a system is installed, not which program is running. Without one, the
    // reply still comes, with the unavailable status and 0xFFFF in both number fields.
    if (GetParam().operatingSystem) {
        EXPECT_EQ(os.status, 0);
        EXPECT_EQ(os.versionNumber, GetParam().operatingSystem->version);
        EXPECT_EQ(os.build, GetParam().operatingSystem->build);
    } else {
        EXPECT_EQ(os.status, CRpyVersionSpec::kVersionUnavailable);
        EXPECT_EQ(os.versionNumber, 0xFFFF);
        EXPECT_EQ(os.build, 0xFFFF);
    }
    // The update program is described in both cases, also while the operating system is the one
    // running.
    EXPECT_EQ(control.versionSpecs[1].status, 0);
    EXPECT_EQ(control.versionSpecs[1].versionNumber, 38);
    EXPECT_EQ(control.versionSpecs[1].build, 56);
    // An unknown mode is answered as unavailable rather than met with silence; the count of three
    // above relies on that.
    EXPECT_EQ(control.versionSpecs[2].status, CRpyVersionSpec::kVersionUnavailable);
}

TEST_P(InstrumentProgramTest, ProtocolReplyListsTheRunningProgramsProtocols) {
    // A default configuration will do for comparison, because SetUp changes only the two program
    // versions and leaves the protocol tables alone.
    const SInstrumentConfig config;
    const Instrument::ProtocolVersions& expected = GetParam().mode == kModeUpdate
                                                       ? config.updateProgramProtocols
                                                       : config.operatingSystemProtocols;
    control.QueryProtocols();
    link.DeliverAll();
    ASSERT_EQ(control.protocols.size(), 1u);
    for (size_t number = 0; number < expected.size(); ++number) {
        // The index is the protocol's number. An entry of kNotListed must be reported as
        // unsupported, and its version is then not compared.
        EXPECT_EQ(control.protocols[0].supported[number], expected[number] != kNotListed) << number;
        if (expected[number] != kNotListed) {
            EXPECT_EQ(control.protocols[0].versions[number], expected[number]) << number;
        }
    }
}

TEST_P(InstrumentProgramTest, IdentificationAndTheHostsDeviceRecordDescribeTheRunningProgram) {
    const Instrument::SIdentification identity = instrument->Identification();
    // Product id, kind and name are the same for both programs, so the host's filter (34, 0)
    // matches in either mode. Version and build are what tell the two apart.
    EXPECT_EQ(identity.productId, 34);
    EXPECT_EQ(identity.programKind, 0);
    EXPECT_EQ(identity.productName, "Vela Sonet 2");
    EXPECT_EQ(identity.version, GetParam().running.version);
    EXPECT_EQ(identity.build, GetParam().running.build);
    EXPECT_EQ(identity.maxMessageSize, SInstrumentConfig{}.maxMessageSize);

    const CUSBDeviceInfo* record = link.Host().GetDeviceInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->Matches(CDeviceFilter(34, 0)));
    EXPECT_EQ(record->GetProductName(), "Vela Sonet 2");
    EXPECT_EQ(record->GetVersion(), GetParam().running.version);
    EXPECT_EQ(record->GetBuild(), GetParam().running.build);
    // The size limit is followed from the instrument's identification to the device record and on
    // to the limit the host applies.
    EXPECT_EQ(record->GetMaxMessageSize(), identity.maxMessageSize);
    EXPECT_EQ(static_cast<uint32_t>(link.Host().MaxMessageSize()), identity.maxMessageSize);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InstrumentProgramTest,
    testing::Values(SProgramCase{"OperatingSystem", SVersion{118, 214}, kModeOperatingSystem,
                                 SVersion{118, 214}},
                    SProgramCase{"NoOperatingSystem", std::nullopt, kModeUpdate, SVersion{38, 56}}),
    [](const testing::TestParamInfo<SProgramCase>& info) { return info.param.name; });

class InstrumentRebootTest : public InstrumentTest {
protected:
    void SetUp() override { Start(); }

    // The events of an instrument that has connected once and not left since.
    std::vector<std::string> Connected() { return {"connect"}; }
};

TEST_F(InstrumentRebootTest, RebootWaitsForTheDriverThenLeavesAndComesBackInUpdateMode) {
    // With no reboot requested there is nothing to complete, and the call changes nothing.
    EXPECT_FALSE(instrument->CompleteReboot());
    control.Reboot(kModeUpdate);
    link.DeliverAll();
    // Delivery only notes the request: the old program's mode still stands, and no disconnect is
    // seen until CompleteReboot.
    EXPECT_EQ(instrument->PendingReboot(), kModeUpdate);
    EXPECT_EQ(instrument->Mode(), kModeOperatingSystem);
    // Restarting: a query now is lost.
    control.QueryVersion();
    link.DeliverAll();
    EXPECT_TRUE(control.versions.empty());
    EXPECT_EQ(control.events, Connected());

    EXPECT_TRUE(instrument->CompleteReboot());
    EXPECT_EQ(control.events, (std::vector<std::string>{"connect", "disconnect", "connect"}));
    EXPECT_FALSE(instrument->PendingReboot());
    EXPECT_EQ(link.Host().GetDeviceInfo()->GetVersion(), SInstrumentConfig{}.updateProgram.version);
    control.QueryVersion();
    link.DeliverAll();
    // Exactly one reply also shows that the query sent during the restart was dropped, not held
    // back and answered late.
    ASSERT_EQ(control.versions.size(), 1u);
    EXPECT_EQ(control.versions[0].mode, kModeUpdate);
}

TEST_F(InstrumentRebootTest, RebootIntoTheSystemWithUntouchedFlashRestartsTheSameSystem) {
    // Entering update mode erases nothing by itself, so the way back finds the same system.
    Reboot(kModeUpdate);
    Reboot(kModeOperatingSystem);
    EXPECT_EQ(instrument->Mode(), kModeOperatingSystem);
    EXPECT_EQ(instrument->RunningVersion(), SInstrumentConfig{}.operatingSystem->version);
    EXPECT_EQ(instrument->RunningBuild(), SInstrumentConfig{}.operatingSystem->build);
}

TEST_F(InstrumentRebootTest, ARebootIntoAModeThatNamesNoProgramIsIgnored) {
    // The message is dropped when delivered: nothing is left pending, so CompleteReboot has no
    // work and the connection is never broken.
    control.Reboot(kNoSuchMode);
    link.DeliverAll();
    EXPECT_FALSE(instrument->PendingReboot());
    EXPECT_FALSE(instrument->CompleteReboot());
    EXPECT_EQ(control.events, Connected());
}

TEST_F(InstrumentRebootTest, AnUnpluggedInstrumentRebootsAllTheSame) {
    control.Reboot(kModeUpdate);
    link.DeliverAll();
    // Unplugging carries out the pending reboot without CompleteReboot. The new mode holds at
    // once, but no connect is seen until Plug.
    instrument->Unplug();
    EXPECT_EQ(control.events, (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_EQ(instrument->Mode(), kModeUpdate);
    EXPECT_FALSE(instrument->PendingReboot());
    instrument->Plug();
    control.QueryVersion();
    link.DeliverAll();
    ASSERT_EQ(control.versions.size(), 1u);
    EXPECT_EQ(control.versions[0].mode, kModeUpdate);
}

TEST_F(InstrumentRebootTest, TheOperatingSystemServesOnlyTheControlProtocol) {
    // These two go unanswered. After the reboot the same queries get one reply each, which shows
    // that the earlier ones were discarded and not queued for the update program.
    transfer.QueryInfo();
    display.QueryInfo();
    link.DeliverAll();
    EXPECT_TRUE(transfer.infos.empty());
    EXPECT_TRUE(display.infos.empty());
    Reboot(kModeUpdate);
    transfer.QueryInfo();
    display.QueryInfo();
    link.DeliverAll();
    EXPECT_EQ(transfer.infos.size(), 1u);
    EXPECT_EQ(display.infos.size(), 1u);
}

} // namespace
