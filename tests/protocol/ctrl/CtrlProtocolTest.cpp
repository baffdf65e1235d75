/*
 * Checks the control protocol's ten messages from field values to frame bytes and back. Messages
 * are written through a protocol object, whose port decides between the plain and the seven-bit
 * body form, and the frame is then given to that port's Receive. An echoing protocol records which
 * handler ran and writes the received message again, so equal bytes prove that the fields survived
 * the trip. Hand-made frames then cover replies with particular values, and frames that are well
 * formed but have to be dropped by the protocol.
 */
#include "port/LoopbackLink.h"
#include "protocol/ctrl/CtrlBase.h"
#include "tests/support/Frames.h"
#include "tests/support/SevenBitPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace Tarn::Protocol::Ctrl;
using Tarn::Port::CLoopbackLink;
using Tarn::Port::CLoopbackPort;
using Tarn::Port::CPortBase;
using Tarn::Port::CProtocolBase;
using Tarn::Port::SMsgHeader;
using VelaTest::BodyOf;
using VelaTest::Bytes;
using VelaTest::MakeFrame;

using VelaTest::CSevenBitPort;

// Records each handler call and writes the received message again, so that a round trip can be
// compared byte for byte with what was sent.
class CEchoCtrl : public CCtrlBase {
public:
    // The protocol number comes from the base class, so registration waits until the base is
    // built.
    explicit CEchoCtrl(CPortBase* port) : CCtrlBase(port), m_port(port) { port->Register(this); }
    // The port keeps a pointer to this object, so the slot must be emptied before the object goes
    // away. The port therefore has to outlive it.
    ~CEchoCtrl() { m_port->Unregister(this); }

    void OnReqSetSerial(const CReqSetSerial* m) override { Echo("OnReqSetSerial", m); }
    void OnQryVersionSpec(const CQryVersionSpec* m) override { Echo("OnQryVersionSpec", m); }
    void OnReqBoot(const CReqBoot* m) override { Echo("OnReqBoot", m); }
    void OnReqReboot(const CReqReboot* m) override { Echo("OnReqReboot", m); }
    void OnQryProtocol(const CQryProtocol* m) override { Echo("OnQryProtocol", m); }
    void OnQryVersion(const CQryVersion* m) override { Echo("OnQryVersion", m); }
    void OnAckSetSerial(const CAckSetSerial* m) override { Echo("OnAckSetSerial", m); }
    void OnRpyVersionSpec(const CRpyVersionSpec* m) override {
        // Keeps a copy because the tests look at the fields after Receive has returned.
        versionSpec = *m;
        Echo("OnRpyVersionSpec", m);
    }
    void OnRpyProtocol(const CRpyProtocol* m) override {
        protocols = *m;
        Echo("OnRpyProtocol", m);
    }
    void OnRpyVersion(const CRpyVersion* m) override {
        version = *m;
        Echo("OnRpyVersion", m);
    }

    std::vector<std::string> calls;
    Bytes echo;
    CRpyVersionSpec versionSpec{this};
    CRpyProtocol protocols{this};
    CRpyVersion version{this};

private:
    // A template keeps the concrete message type, so that the copy below holds all its fields.
    template <class TMessage> void Echo(const char* handler, const TMessage* message) {
        calls.push_back(handler);
        // Write is not const while the handlers receive const messages, so a copy is written
        // instead.
        TMessage copy = *message;
        // 64 bytes are enough: even a protocol reply listing all 15 slots takes 16 + 31 + 2 = 49.
        echo.assign(64, 0);
        CBitStream stream;
        stream.Attach(echo.data(), 64 * 8);
        // Cut to the size Write returns, so that comparing echoes compares lengths too.
        echo.resize(static_cast<size_t>(copy.Write(stream)));
    }

    CPortBase* m_port;
};

class CtrlProtocolTest : public testing::Test {
protected:
    // The message brings its protocol along, and with it the port that selects the body form.
    Bytes Write(Tarn::Port::CMsgBase& message) {
        Bytes frame(64);
        CBitStream stream;
        stream.Attach(frame.data(), 64 * 8);
        frame.resize(static_cast<size_t>(message.Write(stream)));
        return frame;
    }
    // Takes the frame by value; the stream covers exactly its bytes, so the size check sees the
    // real transfer size.
    int Receive(CPortBase& port, Bytes frame) {
        CBitStream stream;
        stream.Attach(frame.data(), static_cast<uint32_t>(frame.size() * 8));
        return port.Receive(stream);
    }

    // The order matters: the second port is built on the link, and both protocols unregister from
    // their ports when destroyed, so the ports must come first.
    CLoopbackLink link;
    CSevenBitPort sevenBitPort{link};
    CEchoCtrl plain{&link.Host()};
    // Has its own port and therefore its own slot 7; on the same port it would replace plain.
    CEchoCtrl sevenBit{&sevenBitPort};
};

// Every message of the protocol's list, numbered in order and written with its defaults in both
// body forms, reaches its handler and is written again to the same bytes; only the messages with
// seven-bit fields have a seven-bit form that differs from the plain one.
TEST_F(CtrlProtocolTest, EveryMessageRoundTripsInBothForms) {
    // These messages have fields wider than a byte, which take more bytes in the seven-bit form
    // even with default values. The others are made of single bytes.
    const std::set<uint32_t> sevenBitForms = {CRpyVersion::kId, CReqBoot::kId, CRpyVersionSpec::kId,
                                              CReqSetSerial::kId};
    uint32_t number = 0;
    // The callback gets a pointer merely to carry the message type; the pointer is never followed.
    Tarn::Port::ForEachMessage(CtrlMessages{}, [&](auto* type) {
        using TMessage = std::remove_pointer_t<decltype(type)>;
        SCOPED_TRACE(TMessage::kName);
        // Requires the list to be in id order without gaps, starting at 0. A new message therefore
        // belongs at the end, and the total below changes with it.
        EXPECT_EQ(TMessage::kId, number++);
        Bytes frames[2];
        for (bool seven : {false, true}) {
            CEchoCtrl& protocol = seven ? sevenBit : plain;
            TMessage message(&protocol);
            // The bool serves as index: 0 for the plain frame, 1 for the seven-bit one.
            frames[seven] = Write(message);
            // Both protocol objects are reused for all messages, so earlier calls have to go
            // before the count below means anything.
            protocol.calls.clear();
            // The frame must return to the kind of port that wrote it, because the reader takes
            // the body form from its port.
            EXPECT_EQ(
                Receive(seven ? static_cast<CPortBase&>(sevenBitPort) : link.Host(), frames[seven]),
                0);
            EXPECT_EQ(protocol.calls.size(), 1u);
            EXPECT_EQ(protocol.echo, frames[seven]);
        }
        // Holds in both directions: a listed message must differ, and one that is not listed must
        // be identical.
        EXPECT_EQ(frames[0] != frames[1], sevenBitForms.count(TMessage::kId) == 1);
    });
    EXPECT_EQ(number, 10u);
}

TEST_F(CtrlProtocolTest, VersionQueryIsTheFixedEighteenBytes) {
    CQryVersion query(&plain);
    // The filler would show through if Write left one of the 18 bytes unset.
    Bytes frame(64, 0xEE);
    CBitStream stream;
    stream.Attach(frame.data(), 64 * 8);
    EXPECT_EQ(query.Write(stream), 18);
    frame.resize(18);
    // With no body, the frame is the 16-byte header followed directly by the CRC. The first word
    // is the total length, 0x12 = 18.
    EXPECT_EQ(frame, (Bytes{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x47, 0xD3}));
}

struct SBodyCase {
    const char* name;
    bool sevenBit;
    uint32_t id;
    // Builds and writes the message when called. The table is set up before a fixture exists, so
    // the protocol can only be supplied later.
    std::function<int(CCtrlBase*, CBitStream&)> write;
    // The expected body alone; header and CRC are added by MakeFrame.
    Bytes body;
    const char* handler;
};

void PrintTo(const SBodyCase& c, std::ostream* os) {
    *os << c.name;
}

// Wraps a function that fills in the fields into one that creates, fills and writes a message. The
// message type has to be named at the call, since it cannot be deduced from a lambda.
template <class TMessage>
std::function<int(CCtrlBase*, CBitStream&)> Writes(std::function<void(TMessage&)> fill) {
    // Captures fill by copy because the returned function outlives this call.
    return [fill](CCtrlBase* protocol, CBitStream& stream) {
        TMessage message(protocol);
        fill(message);
        return message.Write(stream);
    };
}

template <class TMessage> std::function<int(CCtrlBase*, CBitStream&)> WritesDefault() {
    return Writes<TMessage>([](TMessage&) {});
}

class CtrlBodyTest : public CtrlProtocolTest, public testing::WithParamInterface<SBodyCase> {
protected:
    // Must agree with Port below: the protocol chosen here is registered on the port chosen there.
    CEchoCtrl& Protocol() { return GetParam().sevenBit ? sevenBit : plain; }
    CPortBase& Port() {
        // The cast gives both branches the common base type, which the conditional operator needs.
        return GetParam().sevenBit ? static_cast<CPortBase&>(sevenBitPort) : link.Host();
    }
    Bytes WriteCase() {
        Bytes frame(64);
        CBitStream stream;
        stream.Attach(frame.data(), 64 * 8);
        frame.resize(static_cast<size_t>(GetParam().write(&Protocol(), stream)));
        return frame;
    }
};

TEST_P(CtrlBodyTest, WritesTheBodyInItsFrame) {
    const Bytes frame = WriteCase();
    // The frame is built the same way for both forms, so nothing in the header tells them apart.
    // The bytes carry no hint for a reader that expects the wrong form.
    EXPECT_EQ(frame, MakeFrame(7, 0, GetParam().id, GetParam().body));
}

TEST_P(CtrlBodyTest, ReachesItsHandlerWithTheSameFields) {
    const Bytes frame = WriteCase();
    EXPECT_EQ(Receive(Port(), frame), 0);
    // Comparing the whole list also rules out a second handler being called.
    EXPECT_EQ(Protocol().calls, std::vector<std::string>{GetParam().handler});
    // Compares bytes, not the original fields. A value that loses its top bit on writing, such as
    // 0x81 sent as 0x01, therefore still passes.
    EXPECT_EQ(Protocol().echo, frame);
}

// Cases come in plain and seven-bit pairs where the form matters. In the seven-bit form a 16-bit
// field takes three bytes and a 32-bit field five: 0x1234 = 36 * 128 + 52 becomes 0x00, 0x24,
// 0x34. The cases named PlainWhenSevenBit show messages whose byte keeps its top bit even on a
// seven-bit port, so the port's form does not reach every field.
INSTANTIATE_TEST_SUITE_P(
    Messages, CtrlBodyTest,
    testing::Values(
        SBodyCase{"QryVersion", false, 0, WritesDefault<CQryVersion>(), {}, "OnQryVersion"},
        SBodyCase{
            "RpyVersion",
            false,
            1,
            Writes<CRpyVersion>([](CRpyVersion& m) {
                // The values differ and most have their top bit set, so swapped fields or a lost
                // bit would show in the bytes.
                m.firstByte = 0x81;
                m.secondByte = 0x82;
                m.firstWord = 0x1234;
                m.mode = kModeUpdate;
                m.fourthByte = 0x85;
                m.secondWord = 0x5678;
                m.thirdWord = 0x9ABC;
                m.longWord = 0xDEF01234;
            }),
            {0x81, 0x82, 0x12, 0x34, 0x04, 0x85, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34},
            "OnRpyVersion"},
        SBodyCase{"RpyVersionSevenBit",
                  true,
                  1,
                  Writes<CRpyVersion>([](CRpyVersion& m) {
                      // In this form the byte keeps its low seven bits and is sent as 0x01.
                      m.firstByte = 0x81;
                      m.secondByte = 0x02;
                      m.firstWord = 0x1234;
                      m.mode = kModeUpdate;
                      m.fourthByte = 0x05;
                      m.secondWord = 0x5678;
                      m.thirdWord = 0x9ABC;
                      m.longWord = 0xDEF01234;
                  }),
                  {0x01, 0x02, 0x00, 0x24, 0x34, 0x04, 0x05, 0x01, 0x2C, 0x78, 0x02, 0x35, 0x3C,
                   0x0D, 0x77, 0x40, 0x24, 0x34},
                  "OnRpyVersion"},
        SBodyCase{"QryProtocol", false, 2, WritesDefault<CQryProtocol>(), {}, "OnQryProtocol"},
        SBodyCase{
            "RpyProtocolNone", false, 3, WritesDefault<CRpyProtocol>(), {0x00}, "OnRpyProtocol"},
        SBodyCase{"RpyProtocolThree",
                  false,
                  3,
                  Writes<CRpyProtocol>([](CRpyProtocol& m) {
                      // Set out of order on purpose: the body lists a count and then number and
                      // version pairs in ascending order, 2, 6, 7. Protocol 7 gets no version here
                      // and is sent with 0.
                      m.supported[7] = true;
                      m.supported[2] = true;
                      m.versions[2] = 1;
                      m.supported[6] = true;
                      m.versions[6] = 1;
                  }),
                  {0x03, 0x02, 0x01, 0x06, 0x01, 0x07, 0x00},
                  "OnRpyProtocol"},
        SBodyCase{"ReqRebootUpdate",
                  false,
                  4,
                  Writes<CReqReboot>([](CReqReboot& m) { m.mode = kModeUpdate; }),
                  {0x04},
                  "OnReqReboot"},
        SBodyCase{"ReqRebootTopBitCleared",
                  false,
                  4,
                  Writes<CReqReboot>([](CReqReboot& m) { m.mode = 0x84; }),
                  {0x04},
                  "OnReqReboot"},
        SBodyCase{"ReqBoot",
                  false,
                  5,
                  Writes<CReqBoot>([](CReqBoot& m) { m.address = 0x12345678; }),
                  {0x12, 0x34, 0x56, 0x78},
                  "OnReqBoot"},
        SBodyCase{"ReqBootSevenBit",
                  true,
                  5,
                  Writes<CReqBoot>([](CReqBoot& m) { m.address = 0x12345678; }),
                  {0x01, 0x11, 0x51, 0x2C, 0x78},
                  "OnReqBoot"},
        SBodyCase{"QryVersionSpecUpdate",
                  false,
                  6,
                  Writes<CQryVersionSpec>([](CQryVersionSpec& m) { m.mode = kModeUpdate; }),
                  {0x04},
                  "OnQryVersionSpec"},
        SBodyCase{"QryVersionSpecPlainWhenSevenBit",
                  true,
                  6,
                  Writes<CQryVersionSpec>([](CQryVersionSpec& m) { m.mode = 0x84; }),
                  {0x84},
                  "OnQryVersionSpec"},
        SBodyCase{"RpyVersionSpecDefault",
                  false,
                  7,
                  WritesDefault<CRpyVersionSpec>(),
                  {0x03, 0xFF, 0xFF, 0xFF, 0xFF},
                  "OnRpyVersionSpec"},
        SBodyCase{"RpyVersionSpec",
                  false,
                  7,
                  Writes<CRpyVersionSpec>([](CRpyVersionSpec& m) {
                      // 123 is 0x7B and 42 is 0x2A, each sent as two bytes after the status byte.
                      m.status = 0;
                      m.versionNumber = 123;
                      m.build = 42;
                  }),
                  {0x00, 0x00, 0x7B, 0x00, 0x2A},
                  "OnRpyVersionSpec"},
        SBodyCase{"RpyVersionSpecSevenBit",
                  true,
                  7,
                  WritesDefault<CRpyVersionSpec>(),
                  {0x03, 0x03, 0x7F, 0x7F, 0x03, 0x7F, 0x7F},
                  "OnRpyVersionSpec"},
        SBodyCase{"ReqSetSerial",
                  false,
                  8,
                  Writes<CReqSetSerial>([](CReqSetSerial& m) { m.serial = 200; }),
                  {0x00, 0x00, 0x00, 0xC8},
                  "OnReqSetSerial"},
        SBodyCase{"ReqSetSerialSevenBit",
                  true,
                  8,
                  Writes<CReqSetSerial>([](CReqSetSerial& m) { m.serial = 200; }),
                  {0x00, 0x00, 0x00, 0x01, 0x48},
                  "OnReqSetSerial"},
        SBodyCase{"AckSetSerialDefault",
                  false,
                  9,
                  WritesDefault<CAckSetSerial>(),
                  {0x00},
                  "OnAckSetSerial"},
        SBodyCase{"AckSetSerialPlainWhenSevenBit",
                  true,
                  9,
                  Writes<CAckSetSerial>([](CAckSetSerial& m) { m.result = 0x85; }),
                  {0x85},
                  "OnAckSetSerial"}));

TEST_F(CtrlProtocolTest, VersionSpecReplies) {
    // Status 3 with both words at 0xFFFF is also what a default reply writes, so an unavailable
    // version looks like an untouched message.
    EXPECT_EQ(Receive(link.Host(), MakeFrame(7, 0, 7, {0x03, 0xFF, 0xFF, 0xFF, 0xFF})), 0);
    EXPECT_EQ(plain.versionSpec.status, CRpyVersionSpec::kVersionUnavailable);
    EXPECT_EQ(plain.versionSpec.versionNumber, 0xFFFF);
    EXPECT_EQ(plain.versionSpec.build, 0xFFFF);

    // The second reply goes to the same protocol object and must overwrite all three fields of the
    // first.
    EXPECT_EQ(Receive(link.Host(), MakeFrame(7, 0, 7, {0x00, 0x00, 0x7B, 0x00, 0x2A})), 0);
    EXPECT_EQ(plain.versionSpec.status, 0);
    EXPECT_EQ(plain.versionSpec.versionNumber, 123);
    EXPECT_EQ(plain.versionSpec.build, 42);
}

TEST_F(CtrlProtocolTest, ProtocolReplyMarksListedProtocols) {
    Receive(link.Host(), MakeFrame(7, 0, 3, {0x03, 0x02, 0x01, 0x06, 0x01, 0x07, 0x00}));
    for (int number = 0; number < CPortBase::kSlotCount; ++number) {
        // Going through all the slots also shows that the numbers not listed stay unmarked.
        const bool listed = number == 2 || number == 6 || number == 7;
        EXPECT_EQ(plain.protocols.supported[number], listed) << number;
    }
    EXPECT_EQ(plain.protocols.versions[2], 1);
    EXPECT_EQ(plain.protocols.versions[6], 1);
    EXPECT_EQ(plain.protocols.versions[7], 0);
}

TEST_F(CtrlProtocolTest, ProtocolReplySkipsNumbersOutsideTheSlots) {
    // Numbers 16 and 15, the first one past the slots, then protocol 2.
    Receive(link.Host(), MakeFrame(7, 0, 3, {0x03, 0x10, 0x05, 0x0F, 0x04, 0x02, 0x01}));
    for (int number = 0; number < CPortBase::kSlotCount; ++number) {
        // A skipped pair still uses up its version byte and counts towards the three, otherwise
        // protocol 2 at the end would be missed or misread.
        EXPECT_EQ(plain.protocols.supported[number], number == 2) << number;
    }
    EXPECT_EQ(plain.protocols.versions[2], 1);
}

TEST_F(CtrlProtocolTest, VersionReplyInUpdateMode) {
    // The 14 body bytes are two bytes, a word, the mode, a byte, two words and a long word, all
    // high byte first.
    Receive(link.Host(), MakeFrame(7, 0, 1, {1, 2, 0, 3, 0x04, 5, 0, 6, 0, 7, 0, 0, 0, 8}));
    EXPECT_EQ(plain.version.mode, kModeUpdate);
    EXPECT_EQ(plain.version.firstByte, 1);
    EXPECT_EQ(plain.version.fourthByte, 5);
    EXPECT_EQ(plain.version.longWord, 8u);
}

struct SDropCase {
    const char* name;
    Bytes frame;
};

void PrintTo(const SDropCase& c, std::ostream* os) {
    *os << c.name;
}

// Uses the plain port alone; the frames have a correct length and CRC, so they get past the port's
// checks.
class CtrlDropTest : public CtrlProtocolTest, public testing::WithParamInterface<SDropCase> {};

TEST_P(CtrlDropTest, NoHandlerRunsAndNoErrorIsRaised) {
    // 0 means that the port accepted the frame. Dropping happens later, in the protocol, and is
    // not reported to the caller.
    EXPECT_EQ(Receive(link.Host(), GetParam().frame), 0);
    EXPECT_TRUE(plain.calls.empty());
}

// Version 1 is refused even with a complete body, since this protocol speaks version 0. Message 10
// is the first id after the list. The short bodies must be judged by body length: in the version
// spec reply, three body bytes plus the two CRC bytes add up to the five a full body needs. A
// count of 5 calls for ten bytes of pairs where two are present.
INSTANTIATE_TEST_SUITE_P(
    Frames, CtrlDropTest,
    testing::Values(SDropCase{"VersionOne", MakeFrame(7, 1, 0, {})},
                    SDropCase{"VersionOneReply", MakeFrame(7, 1, 7, {0, 0, 1, 0, 2})},
                    SDropCase{"MessageTen", MakeFrame(7, 0, 10, {})},
                    SDropCase{"ShortVersionSpecReply", MakeFrame(7, 0, 7, {0, 0, 0x7B})},
                    SDropCase{"ShortVersionReply", MakeFrame(7, 0, 1, {1, 2, 3, 4, 5})},
                    SDropCase{"ProtocolCountBeyondBody", MakeFrame(7, 0, 3, {0x05, 0x02, 0x01})},
                    SDropCase{"EmptyRebootRequest", MakeFrame(7, 0, 4, {})}));

} // namespace
