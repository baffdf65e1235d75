/*
 * Drives a running instrument process over its bus socket and checks what it does against both its
 * replies and its event log. One test reboots into update mode, sends a container, reboots into
 * the operating system and expects the new version under the same path. The other compares the
 * modelled time in the log with a sum worked out from the timing profile. A session does not
 * outlive a reboot: the old one is dropped and a new one opened once the log shows another attach.
 */
#include "tests/instrument/InstrumentFixture.h"
#include "tests/instrument/bus/BusFixture.h"

#include "instrument/bus/TimingProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;
using Tarn::Protocol::IT::CAckXfrEnd;
using VelaTest::BusInstrumentTest;
using VelaTest::CBusPort;
using VelaTest::SToolSession;

// The modelled seconds the last event line showing them shows; -1 when none does.
double LastModelledSeconds(const std::string& events) {
    // The array's size counts the terminating null, so the field is 11 characters but sizeof gives
    // 12; taking one off lands on the first digit. strtod then stops at the first character that
    // is not part of the number.
    constexpr const char kField[] = ", modelled ";
    const size_t field = events.rfind(kField);
    return field == std::string::npos ? -1
                                      : std::strtod(&events[field + sizeof kField - 1], nullptr);
}

// The vendor requests of the version and build of the running program.
constexpr uint8_t kVendorToDevice = 0xC0;
constexpr uint8_t kVersionRequest = 4;
constexpr uint8_t kBuildRequest = 5;

class BusUpdateTest : public BusInstrumentTest {
protected:
    // Asks for a reboot and waits for the instrument to leave and come back under its path.
    std::unique_ptr<SToolSession> Reboot(std::unique_ptr<SToolSession> session, int mode) {
        // Taken before the request: the log keeps the earlier attach lines, and a count read
        // afterwards could already include the new one, leaving the wait below to run out.
        const int attached = process.CountEvents(" attach ");
        session->control.Reboot(mode);
        EXPECT_TRUE(session->host.WaitClosed());
        // The old session goes before the wait, so nothing of it is left when the new one is
        // opened.
        session.reset();
        EXPECT_TRUE(process.WaitForEvents(" attach ", attached + 1));
        return OpenSession();
    }

    void ExpectRunning(SToolSession& session, uint16_t version, uint16_t build) {
        const auto value = [&session](uint8_t request) {
            const VelaTest::Bytes data =
                session.host.ControlTransfer(kVendorToDevice, request, 0, 0, 2).data;
            // The low byte comes first: 226 arrives as E2 00. A reply of another size gives -1,
            // which no 16-bit version or build can equal.
            return data.size() == 2 ? data[0] | data[1] << 8 : -1;
        };
        EXPECT_EQ(value(kVersionRequest), version);
        EXPECT_EQ(value(kBuildRequest), build);
    }

    void SendImage(SToolSession& session, const std::vector<uint8_t>& image) {
        VelaTest::SendImageThrough(session.transfer, image, CBusPort::kReadSize,
                                   [&session] { ASSERT_TRUE(session.port.Pump()); });
    }
};

TEST_F(BusUpdateTest, AWholeUpdateBootsTheReceivedSystemUnderTheSamePath) {
    ASSERT_TRUE(process.Start());
    const std::string path = process.SocketPath();
    std::unique_ptr<SToolSession> session = OpenSession();
    ExpectRunning(*session, 118, 214);

    session = Reboot(std::move(session), kModeUpdate);
    EXPECT_EQ(process.SocketPath(), path);
    // Update mode runs a program with its own version, so 38 and 56 show that the reboot changed
    // the program; 118 and 214 would mean it had come back as it was.
    ExpectRunning(*session, 38, 56);
    SendImage(*session, VelaTest::EmbeddedContainer());
    for (const VelaTest::SAck& ack : session->transfer.acks) {
        EXPECT_EQ(ack.result, 0u) << "message " << ack.id;
    }
    EXPECT_EQ(session->transfer.acks.back().id, CAckXfrEnd::kId);

    session = Reboot(std::move(session), kModeOperatingSystem);
    ExpectRunning(*session, 120, 226);
    // Asks for the version a second way, through the control protocol, which must agree with the
    // vendor requests just checked.
    session->control.QueryVersionSpec(kModeOperatingSystem);
    ASSERT_TRUE(session->port.Pump());
    EXPECT_EQ(session->control.versionSpecs.back().versionNumber, 120);
    EXPECT_EQ(session->control.versionSpecs.back().build, 226);

    // Nothing but the two reboots takes the instant instrument time.
    EXPECT_DOUBLE_EQ(LastModelledSeconds(process.Events()),
                     2 * std::chrono::duration<double>(Instrument::kMinRebootTime).count());
    EXPECT_EQ(process.CountEvents("reboot into "), 2);
    EXPECT_EQ(process.CountEvents("detach"), 2);
    EXPECT_EQ(process.CountEvents("flash written: 702506 bytes"), 1);
    EXPECT_EQ(process.CountEvents("boot check: the received container is valid"), 1);
    // Closed before the stop, so that the process ends without a connected host. A normal end must
    // also take its socket off the bus.
    session.reset();
    EXPECT_EQ(process.Stop(), 0);
    EXPECT_FALSE(process.SocketExists());
}

// The modelled time of one exchange is the link time of the request, the reply latency and the
// link time of the reply, at each profile's rates.
TEST_F(BusUpdateTest, ModelledTimeCountsTheLinkBothWaysAndTheReplyLatency) {
    constexpr uint32_t kQuerySize = 19;
    constexpr uint32_t kReplySize = 23;
    for (const char* name : {"full-speed", "high-speed"}) {
        SCOPED_TRACE(name);
        VelaTest::CInstrumentProcess instrument;
        // Start already passes "--profile instant" and puts these options after it, so the test
        // relies on the later profile taking effect.
        ASSERT_TRUE(instrument.Start({"--profile", name}));
        // Zero and not -1: a line with the field must already be there, and starting up must add
        // no modelled time that would spoil the sum below.
        EXPECT_EQ(LastModelledSeconds(instrument.Events()), 0);
        {
            // A scope of its own closes the session before the log is read.
            SToolSession session(instrument.SocketPath());
            ASSERT_EQ(session.host.Open(), 0u);
            session.control.QueryVersionSpec(kModeOperatingSystem);
            ASSERT_TRUE(session.port.Pump());
        }
        const Instrument::STimingProfile profile = *Instrument::FindTimingProfile(name);
        const Instrument::Duration exchange =
            profile.LinkTime(kQuerySize) + profile.replyLatency + profile.LinkTime(kReplySize);
        // These two lines confirm the message sizes the expected time was built from; if a size
        // changed, they would show why the sum no longer fits.
        EXPECT_EQ(instrument.CountEvents("in  ctrl.QryVersionSpec, 19 bytes"), 1);
        EXPECT_EQ(instrument.CountEvents("out ctrl.RpyVersionSpec, 23 bytes"), 1);
        EXPECT_DOUBLE_EQ(LastModelledSeconds(instrument.Events()),
                         std::chrono::duration<double>(exchange).count());
    }
}

} // namespace
