/*
 * Checks how the device treats connections and raw records: which bytes end a connection, who may
 * open the instrument and when, and what becomes of reads, writes and cancels. Malformed records
 * are put together byte by byte and sent past the codec, while valid ones go through CBusHost.
 * Many tests end by opening again or sending a further request, which shows that the device still
 * serves after the trouble. The last tests make the process die or garble an answer on a version
 * request and look at what is left on the bus.
 */
#include "tests/instrument/bus/BusFixture.h"
#include "tests/support/Frames.h"

#include "platform/bus/BusConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <vector>

namespace {

using VelaTest::BusInstrumentTest;
using VelaTest::Bytes;
using VelaTest::CBusHost;
using VelaTest::CInstrumentProcess;

// Record types, as raw bytes for records the codec would refuse to write.
constexpr uint8_t kOpen = 0x01, kIoctl = 0x02, kWrite = 0x03, kRead = 0x04, kOpened = 0x81;
constexpr uint32_t kDriverName = VirtualBus::kIoctlGetDriverName;
constexpr uint32_t kAccessDenied = VirtualBus::kStatusAccessDenied;
constexpr uint32_t kMoreData = VirtualBus::kStatusMoreData;
constexpr uint32_t kAborted = VirtualBus::kStatusOperationAborted;

// A control CQryVersion, the request the kill fault below strikes on.
Bytes QueryVersionFrame() {
    // The body is empty, so this is the smallest form of the request. Sending it raw lets a test
    // skip the wait for an answer the fault will not give.
    return VelaTest::MakeFrame(Tarn::Port::kProtocolControl, 0,
                               Tarn::Protocol::Ctrl::CQryVersion::kId, {});
}

// Takes the length apart from the payload, so that the two can disagree. The length goes out
// little-endian in four bytes before the type: 65601 becomes 0x41, 0x00, 0x01, 0x00.
Bytes Record(uint32_t length, uint8_t type, const Bytes& payload) {
    Bytes record{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24), type};
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

Bytes Record(uint8_t type, const Bytes& payload) {
    // The length counts the type byte but not its own four bytes, so a payload of 4 bytes gives 5.
    return Record(static_cast<uint32_t>(payload.size() + 1), type, payload);
}

// The device still serves: a new host opens it and has the driver's name.
void ExpectServing(const std::string& path) {
    CBusHost host(path);
    // A failed assertion leaves this helper only, and the calling test goes on. The host closes
    // its connection on return, which frees the instrument again.
    ASSERT_EQ(host.Open(), 0u);
    EXPECT_EQ(host.Ioctl(kDriverName, 255).status, 0u);
}

// Bytes that break the bus's rules: the device ends the connection and serves the next host.
struct SBrokenCase {
    const char* name;
    // False sends the bytes as the first thing on the connection, for rules about what may come
    // before an OPEN.
    bool open; // sent after a granted OPEN
    Bytes bytes;
};

// Makes GoogleTest print the row's name in place of its raw bytes.
void PrintTo(const SBrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BusBrokenRecordTest : public BusInstrumentTest,
                            public testing::WithParamInterface<SBrokenCase> {};

TEST_P(BusBrokenRecordTest, EndsTheConnectionOnly) {
    ASSERT_TRUE(process.Start());
    CBusHost host(process.SocketPath());
    if (GetParam().open) {
        ASSERT_EQ(host.Open(), 0u);
    }
    // SendBytes goes around the encoder, which would refuse some of these records.
    host.SendBytes(GetParam().bytes);
    EXPECT_TRUE(host.WaitClosed());
    // The first host object still exists here, so a granted open shows that the device itself let
    // go of the broken connection.
    ExpectServing(process.SocketPath());
}

// Payloads begin with a tag, {1, 0, 0, 0}, except in the OPEN and OPENED rows. A well-formed IOCTL
// follows it with a code and a capacity, as IoctlBeforeOpen does with 16. ShortIoctl leaves the
// capacity out, and IoctlCapacityPastTheLimit gives {1, 0, 1, 0}, which is 65537. LengthZero
// breaks the rule that a length covers at least the type byte.
INSTANTIATE_TEST_SUITE_P(
    Records, BusBrokenRecordTest,
    testing::Values(SBrokenCase{"LengthZero", true, {0, 0, 0, 0, kIoctl}},
                    SBrokenCase{"LengthPastTheLimit", true, Record(65601, kWrite, {1, 0, 0, 0})},
                    SBrokenCase{"UnknownType", true, Record(0x09, {})},
                    SBrokenCase{"DeviceRecordFromTheHost", true, Record(kOpened, {0, 0, 0, 0})},
                    SBrokenCase{"ShortIoctl", true,
                                Record(kIoctl, {1, 0, 0, 0, 0x80, 0x20, 0x22, 0})},
                    SBrokenCase{"IoctlCapacityPastTheLimit", true,
                                Record(kIoctl, {1, 0, 0, 0, 0x80, 0x20, 0x22, 0, 1, 0, 1, 0})},
                    SBrokenCase{"ReadOfNothing", true, Record(kRead, {1, 0, 0, 0, 0, 0, 0, 0})},
                    SBrokenCase{"WriteOfNothing", true, Record(kWrite, {1, 0, 0, 0})},
                    SBrokenCase{"SecondRead", true,
                                [] {
                                    // Both reads go out in one send. No frame is ready to answer
                                    // the first, so it is still outstanding when the second, with
                                    // tag 2, arrives.
                                    Bytes twice = Record(kRead, {1, 0, 0, 0, 16, 0, 0, 0});
                                    const Bytes second = Record(kRead, {2, 0, 0, 0, 16, 0, 0, 0});
                                    twice.insert(twice.end(), second.begin(), second.end());
                                    return twice;
                                }()},
                    SBrokenCase{"SecondOpen", true, Record(kOpen, {3, 0, 0, 0, 1, 0, 0, 0})},
                    SBrokenCase{"IoctlBeforeOpen", false,
                                Record(kIoctl, {1, 0, 0, 0, 0x80, 0x20, 0x22, 0, 16, 0, 0, 0})},
                    SBrokenCase{"ShortOpen", false, Record(kOpen, {3, 0, 0, 0})}),
    [](const testing::TestParamInfo<SBrokenCase>& info) { return info.param.name; });

// An OPEN the device cannot grant is answered, then the connection ends.
struct SRefusedOpenCase {
    const char* name;
    uint32_t access;
    uint32_t version;
    // Expected in the OPENED record, which must arrive before the connection ends.
    uint32_t status;
};

void PrintTo(const SRefusedOpenCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRefusedOpenTest : public BusInstrumentTest,
                           public testing::WithParamInterface<SRefusedOpenCase> {};

TEST_P(BusRefusedOpenTest, AnswersAndCloses) {
    ASSERT_TRUE(process.Start());
    CBusHost host(process.SocketPath());
    // Built by hand because CBusHost::Open sends version 1 and leaves no way to choose another.
    VirtualBus::SRecord open;
    open.type = VirtualBus::ERecordType::Open;
    open.access = GetParam().access;
    open.version = GetParam().version;
    host.Send(open);
    const std::optional<VelaTest::SBusRecord> opened = host.Next();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, VirtualBus::ERecordType::Opened);
    EXPECT_EQ(opened->status, GetParam().status);
    EXPECT_TRUE(host.WaitClosed());
}

// Each row spoils one field and keeps the other valid: access 3 with version 2, then access 2 with
// version 1.
INSTANTIATE_TEST_SUITE_P(Opens, BusRefusedOpenTest,
                         testing::Values(SRefusedOpenCase{"UnknownVersion", 3, 2, 87},
                                         SRefusedOpenCase{"UnknownAccess", 2, 1, 87}),
                         [](const testing::TestParamInfo<SRefusedOpenCase>& info) {
                             return info.param.name;
                         });

TEST_F(BusInstrumentTest, EveryOpenIsExclusive) {
    ASSERT_TRUE(process.Start());
    CBusHost silent(process.SocketPath()); // connects and never sends OPEN
    auto first = std::make_unique<CBusHost>(process.SocketPath());
    ASSERT_EQ(first->Open(), 0u);
    CBusHost second(process.SocketPath());
    // The silent connection did not stop the first open, but the granted one stops this one:
    // holding the instrument begins with OPEN, not with connecting.
    EXPECT_EQ(second.Open(), kAccessDenied);
    EXPECT_TRUE(second.WaitClosed());
    // The holder's end is looked at before refusing: a host that closes and opens again at once
    // finds the instrument free.
    first.reset();
    CBusHost third(process.SocketPath());
    EXPECT_EQ(third.Open(), 0u);
}

TEST_F(BusInstrumentTest, ConnectionsThatNeverOpenDoNotLockTheHostOut) {
    ASSERT_TRUE(process.Start());
    std::vector<std::unique_ptr<CBusHost>> silent;
    for (int i = 0; i < 40; ++i) {
        // The vector keeps all 40 connections open until the test ends, so the new host has to get
        // through beside them.
        silent.push_back(std::make_unique<CBusHost>(process.SocketPath()));
    }
    ExpectServing(process.SocketPath());
}

TEST_F(BusInstrumentTest, ABusyInstrumentRefusesOpens) {
    // 600000 ms is ten minutes, long enough that the busy period does not run out during the test.
    ASSERT_TRUE(process.Start({"--busy-ms", "600000"}));
    CBusHost host(process.SocketPath());
    EXPECT_EQ(host.Open(), kAccessDenied);
    EXPECT_TRUE(host.WaitClosed());
}

// The application that held it lets go (SIGUSR1): the next open is granted.
TEST_F(BusInstrumentTest, ABusyInstrumentThatIsFreedTakesTheNextOpen) {
    ASSERT_TRUE(process.Start({"--busy-ms", "600000"}));
    {
        CBusHost refused(process.SocketPath());
        ASSERT_EQ(refused.Open(), kAccessDenied);
    }
    process.Signal(SIGUSR1);
    // The signal is handled in another process, so the test waits for the logged event; opening at
    // once could still meet the busy state.
    ASSERT_TRUE(process.WaitForEvents("freed"));
    CBusHost host(process.SocketPath());
    EXPECT_EQ(host.Open(), 0u);
}

// A reboot attaches again: only with --busy-every-attach is it busy once more.
TEST_F(BusInstrumentTest, ABusyPeriodFollowsEveryAttachWhenAsked) {
    for (const bool everyAttach : {false, true}) {
        // Each round has a process of its own in place of the fixture's, so the second does not
        // inherit the first one's state.
        CInstrumentProcess instrument;
        std::vector<std::string> options{"--busy-ms", "600000"};
        if (everyAttach) {
            options.push_back("--busy-every-attach");
        }
        ASSERT_TRUE(instrument.Start(options));
        // Ends the first busy period early, so that a refusal after the reboot can come only from
        // a new one.
        instrument.Signal(SIGUSR1);
        ASSERT_TRUE(instrument.WaitForEvents("freed"));
        {
            VelaTest::SToolSession session(instrument.SocketPath());
            ASSERT_EQ(session.host.Open(), 0u);
            session.control.Reboot(Tarn::Protocol::Ctrl::kModeUpdate);
            EXPECT_TRUE(session.host.WaitClosed());
        }
        // The first attach is that of the start and the second that of the reboot. Waiting for
        // both keeps the open below from reaching the instrument before it is back.
        ASSERT_TRUE(instrument.WaitForEvents(" attach ", 2));
        CBusHost host(instrument.SocketPath());
        EXPECT_EQ(host.Open(), everyAttach ? kAccessDenied : 0u) << everyAttach;
    }
}

TEST_F(BusInstrumentTest, ReadAccessAllowsNoTransfers) {
    ASSERT_TRUE(process.Start());
    CBusHost host(process.SocketPath());
    ASSERT_EQ(host.Open(1), 0u);
    EXPECT_EQ(host.Write({1, 2, 3}).status, kAccessDenied);
    EXPECT_EQ(host.Read(16).status, kAccessDenied);
    // The refusals are answers, not broken rules, so the connection goes on and I/O controls still
    // work.
    EXPECT_EQ(host.Ioctl(kDriverName, 255).status, 0u);
}

TEST_F(BusInstrumentTest, ABulkReadShorterThanTheFrameGetsItsFirstBytes) {
    ASSERT_TRUE(process.Start());
    std::unique_ptr<VelaTest::SToolSession> session = OpenSession();
    session->control.QueryVersion();
    // The status tells the host that the frame was longer than the single byte it asked for.
    const VelaTest::SBusAnswer cut = session->host.Read(1);
    EXPECT_EQ(cut.status, kMoreData);
    EXPECT_EQ(cut.data, Bytes{0}); // the length field's first byte
}

TEST_F(BusInstrumentTest, GarbageFramesAreTakenAndIgnored) {
    ASSERT_TRUE(process.Start());
    std::unique_ptr<VelaTest::SToolSession> session = OpenSession();
    // One stray byte, 20 equal bytes and a write of the port's largest message size, all zero.
    for (const Bytes& garbage : {Bytes{0xFF}, Bytes(20, 0xA5), Bytes(49152, 0)}) {
        const VelaTest::SBusAnswer taken = session->host.Write(garbage);
        EXPECT_EQ(taken.status, 0u);
        EXPECT_EQ(taken.bytes, garbage.size());
    }
    session->control.QueryVersion();
    ASSERT_TRUE(session->port.Pump());
    // The count of one shows that the garbage neither produced a version reply nor kept the real
    // request from being answered.
    EXPECT_EQ(session->control.versions.size(), 1u);
}

TEST_F(BusInstrumentTest, CancelAnswersOnlyWhatIsOutstanding) {
    ASSERT_TRUE(process.Start());
    CBusHost host(process.SocketPath());
    ASSERT_EQ(host.Open(), 0u);
    // No request has this tag. If the device answered the cancel, AnswerTo would meet an
    // unexpected record and fail the test.
    host.Cancel(77);
    const uint32_t read = host.StartRead(16);
    host.Cancel(read);
    EXPECT_EQ(host.AnswerTo(VirtualBus::ERecordType::ReadDone, read).status, kAborted);
    // The read has been answered by now, so this cancel must be silent too; the I/O control below
    // would trip over a stray record.
    host.Cancel(read);
    EXPECT_EQ(host.Ioctl(kDriverName, 255).status, 0u);
}

TEST_F(BusInstrumentTest, AKilledInstrumentLeavesItsSocketRefusingConnections) {
    ASSERT_TRUE(process.Start({"--kill", "ctrl.QryVersion"}));
    CBusHost host(process.SocketPath());
    ASSERT_EQ(host.Open(), 0u);
    EXPECT_THAT(process.List(), testing::ContainsRegex("sonet2 +generic +answers"));
    // Sent without waiting, since the process dies on this request and Write would report a
    // missing answer as a failure.
    host.StartWrite(QueryVersionFrame());
    EXPECT_TRUE(host.WaitClosed());
    EXPECT_EQ(process.WaitExit(), 3);
    // The socket file outlives the process, but nothing listens on it any more, so the connection
    // below is refused and the listing changes to "does not answer".
    EXPECT_TRUE(process.SocketExists());
    EXPECT_FALSE(CBusHost(process.SocketPath()).Connected());
    EXPECT_THAT(process.List(), testing::ContainsRegex("sonet2 +generic +does not answer"));
}

// The request is lost on the way: the instrument neither takes it nor leaves the bus.
TEST_F(BusInstrumentTest, AGarbageFaultAnswersTheWriteWithAnUnknownRecord) {
    ASSERT_TRUE(process.Start({"--garbage", "ctrl.QryVersion"}));
    {
        CBusHost host(process.SocketPath());
        ASSERT_EQ(host.Open(), 0u);
        host.StartWrite(QueryVersionFrame());
        EXPECT_FALSE(host.Next());
        // Tells a garbled record from a closed connection or a timeout, which would also make Next
        // return nothing.
        EXPECT_EQ(host.DecodeError(), VirtualBus::EDecodeError::UnknownType);
    }
    ASSERT_TRUE(process.WaitForEvents("garbage: "));
    std::unique_ptr<VelaTest::SToolSession> session = OpenSession();
    session->control.QueryVersion();
    ASSERT_TRUE(session->port.Pump());
    EXPECT_EQ(session->control.versions.size(), 1u);
    ASSERT_TRUE(process.WaitForEvents("out ctrl.RpyVersion"));
    // The log shows both requests, the lost one and the answered one, but a single reply.
    EXPECT_EQ(process.CountEvents("in  ctrl.QryVersion"), 2);
    EXPECT_EQ(process.CountEvents("out ctrl.RpyVersion"), 1) << process.Events();
}

TEST_F(BusInstrumentTest, StaleSocketOfAKilledInstrumentIsReplaced) {
    ASSERT_TRUE(process.Start({"--kill", "ctrl.QryVersion"}));
    {
        CBusHost host(process.SocketPath());
        ASSERT_EQ(host.Open(), 0u);
        host.StartWrite(QueryVersionFrame());
        // The process must be gone before it is started again; its socket file is what the next
        // start finds.
        ASSERT_EQ(process.WaitExit(), 3);
    }
    // Started without the kill option, so the new instrument survives the requests that follow.
    ASSERT_TRUE(process.Start());
    ExpectServing(process.SocketPath());
}

} // namespace
