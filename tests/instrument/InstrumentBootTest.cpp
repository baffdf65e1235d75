/*
 * Checks which program the instrument runs after its operating system image has been replaced,
 * damaged or erased. Tests begin in update mode, send an image or erase the old one, then ask for
 * a reboot into the operating system and look at what runs. A valid image boots with its own
 * version and build; otherwise the update program stays in charge until a good image arrives.
 */
#include "tests/instrument/InstrumentFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Instrument::SInstrumentConfig;
using Tarn::Protocol::Ctrl::CRpyVersionSpec;
using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;
using Tarn::Protocol::IT::CAckXfrEnd;
using VelaTest::EmbeddedContainer;
using VelaTest::InstrumentTest;

using Bytes = std::vector<uint8_t>;

// The embedded container's operating system image.
constexpr uint16_t kImageVersion = 120;
constexpr uint16_t kImageBuild = 226;

// Starts in the operating system and reboots into update mode, as an update does.
class InstrumentBootTest : public InstrumentTest {
protected:
    void SetUp() override {
        Start();
        // Needed before any transfer, since the operating system does not answer the transfer
        // protocol.
        Reboot(kModeUpdate);
    }

    // Call after a reboot into the operating system was asked for. It checks the instrument's own
    // state first, then asks over the link, so that the host is also told that no system is
    // available.
    void ExpectUpdateProgramWithoutSystem() {
        EXPECT_EQ(instrument->Mode(), kModeUpdate);
        EXPECT_EQ(instrument->RunningVersion(), SInstrumentConfig{}.updateProgram.version);
        control.QueryVersionSpec(kModeOperatingSystem);
        link.DeliverAll();
        // Guards the back() below, which is undefined on an empty list if no reply came.
        ASSERT_FALSE(control.versionSpecs.empty());
        EXPECT_EQ(control.versionSpecs.back().status, CRpyVersionSpec::kVersionUnavailable);
    }
};

TEST_F(InstrumentBootTest, AValidContainerBootsAsTheNewSystemWithImageZerosVersionAndBuild) {
    SendImage(EmbeddedContainer());
    // Exactly one acknowledgement of the transfer's end, with result 0.
    EXPECT_EQ(ResultsOf(CAckXfrEnd::kId), std::vector<uint32_t>{0});
    Reboot(kModeOperatingSystem);
    EXPECT_EQ(instrument->Mode(), kModeOperatingSystem);
    EXPECT_EQ(instrument->RunningVersion(), kImageVersion);
    EXPECT_EQ(instrument->RunningBuild(), kImageBuild);
    // The host's device record must show the new system too, not the program that was connected
    // before the reboot.
    EXPECT_EQ(link.Host().GetDeviceInfo()->GetVersion(), kImageVersion);
    EXPECT_EQ(link.Host().GetDeviceInfo()->GetBuild(), kImageBuild);
    control.QueryVersion();
    control.QueryVersionSpec(kModeOperatingSystem);
    link.DeliverAll();
    EXPECT_EQ(control.versions.back().mode, kModeOperatingSystem);
    EXPECT_EQ(control.versionSpecs.back().status, 0);
    EXPECT_EQ(control.versionSpecs.back().versionNumber, kImageVersion);
    EXPECT_EQ(control.versionSpecs.back().build, kImageBuild);
}

// What the instrument received, which it must not boot.
struct SRejectedCase {
    const char* name;
    // Receives a copy of the valid container and returns the bytes to send, so a case can alter
    // them freely.
    std::function<Bytes(Bytes)> image;
    uint16_t sumError; // added to the closing checksum
};

// googletest finds this overload by argument type and prints the name instead of the raw bytes of
// the case.
void PrintTo(const SRejectedCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture takes no parameter, so WithParamInterface adds it while SetUp and the helper
// are inherited.
class InstrumentRejectTest : public InstrumentBootTest,
                             public testing::WithParamInterface<SRejectedCase> {};

TEST_P(InstrumentRejectTest, StaysInTheUpdateProgramWithoutSystem) {
    SendImage(GetParam().image(EmbeddedContainer()), GetParam().sumError);
    Reboot(kModeOperatingSystem);
    ExpectUpdateProgramWithoutSystem();
    // The first connect comes from the start, and each of the two reboots adds a disconnect and a
    // connect. The rejected image causes no further break in the connection.
    EXPECT_EQ(control.events, (std::vector<std::string>{"connect", "disconnect", "connect",
                                                        "disconnect", "connect"}));
}

INSTANTIATE_TEST_SUITE_P(Images, InstrumentRejectTest,
                         testing::Values(SRejectedCase{"CorruptedContainer",
                                                       [](Bytes image) {
                                                           // Flips a single bit in the middle and leaves the
                                                           // size as it was.
                                                           image[image.size() / 2] ^= 0x40;
                                                           return image;
                                                       },
                                                       0},
                                         SRejectedCase{"TruncatedContainer",
                                                       [](Bytes image) {
                                                           // Keeps the first half only. This case and the one
                                                           // before add nothing to the checksum; the last case
                                                           // does the reverse, sending a valid image with a sum
                                                           // that is off by one.
                                                           image.resize(image.size() / 2);
                                                           return image;
                                                       },
                                                       0},
                                         SRejectedCase{"ValidContainerClosedWithAnotherSum",
                                                       [](Bytes image) { return image; }, 1}),
                         [](const testing::TestParamInfo<SRejectedCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return info.param.name;
                         });

TEST_F(InstrumentBootTest, ErasingWithoutATransferLeavesNoSystem) {
    // Erasing is enough to lose the old system: no image has to follow for the next boot to fail.
    transfer.Erase(0);
    link.DeliverAll();
    Reboot(kModeOperatingSystem);
    ExpectUpdateProgramWithoutSystem();
}

TEST_F(InstrumentBootTest, RunningTheUpdateAgainRecoversTheInstrument) {
    Bytes broken = EmbeddedContainer();
    broken[broken.size() / 2] ^= 0x40;
    SendImage(broken);
    Reboot(kModeOperatingSystem);
    // The second transfer relies on this. After a failed boot the update program is already
    // running, so no reboot into update mode is needed before sending again.
    ASSERT_EQ(instrument->Mode(), kModeUpdate);
    SendImage(EmbeddedContainer());
    Reboot(kModeOperatingSystem);
    EXPECT_EQ(instrument->Mode(), kModeOperatingSystem);
    EXPECT_EQ(instrument->RunningVersion(), kImageVersion);
    EXPECT_EQ(instrument->RunningBuild(), kImageBuild);
}

} // namespace
