/*
 * Checks the byte layout of the UI protocol's messages and what receiving them does. A message is
 * written into a bit stream, the frame goes to the host port of a loopback link, and the CEchoUI
 * registered there notes which handler ran and writes the message again for comparison. Later
 * tests exceed the text and entry limits or send frames that must reach no handler. The fixture
 * builds the link before the echo, which unregisters from the link's port on destruction.
 */
#include "port/LoopbackLink.h"
#include "protocol/ui/UIBase.h"
#include "tests/support/Frames.h"
#include "tests/support/SevenBitPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace Tarn::Protocol::UI;
using Tarn::Port::CLoopbackLink;
using Tarn::Port::CPortBase;
using VelaTest::BodyOf;
using VelaTest::Bytes;
using VelaTest::MakeFrame;

// Capacity in bytes; Attach counts in bits, hence the factor kBitsPerByte wherever a buffer of
// this size is attached.
constexpr uint32_t kBufferSize = 256;
const char kForty[] = "0123456789abcdefghijABCDEFGHIJ0123456789";

// Records each handler call and writes the received message again, so that a round trip can be
// compared byte for byte with what was sent.
class CEchoUI : public CUIBase {
public:
    explicit CEchoUI(CPortBase* port) : CUIBase(port), m_port(port) { port->Register(this); }
    ~CEchoUI() { m_port->Unregister(this); }

    void OnReqProgress(const CReqProgress& m) override { Echo("OnReqProgress", m); }
    void OnReqText(const CReqText& m) override {
        text = m.text;
        Echo("OnReqText", m);
    }
    void OnQryInfo(const CQryInfo& m) override { Echo("OnQryInfo", m); }
    void OnReqEnd(const CReqEnd& m) override { Echo("OnReqEnd", m); }
    void OnReqBegin(const CReqBegin& m) override { Echo("OnReqBegin", m); }
    void OnRpyInfo(const CRpyInfo& m) override {
        info = m;
        Echo("OnRpyInfo", m);
    }
    void OnAckEnd(const CAckEnd& m) override { Echo("OnAckEnd", m); }
    void OnAckBegin(const CAckBegin& m) override { Echo("OnAckBegin", m); }

    std::vector<std::string> calls;
    Bytes echo;
    std::string text;
    CRpyInfo info{this};

private:
    template <class TMessage> void Echo(const char* handler, const TMessage& message) {
        calls.push_back(handler);
        TMessage copy = message;
        // The fill is zero here but 0xEE in the sending helpers, so a byte that Write skipped
        // would differ between the frame and its echo.
        echo.assign(kBufferSize, 0);
        CBitStream stream;
        stream.Attach(echo.data(), kBufferSize * kBitsPerByte);
        echo.resize(static_cast<size_t>(copy.Write(stream)));
    }

    CPortBase* m_port;
};

class UiMessagesTest : public testing::Test {
protected:
    Bytes Write(Tarn::Port::CMsgBase& message) {
        Bytes frame(kBufferSize, 0xEE);
        CBitStream stream;
        stream.Attach(frame.data(), kBufferSize * kBitsPerByte);
        frame.resize(static_cast<size_t>(message.Write(stream)));
        return frame;
    }
    // Takes the frame by value because the stream is attached to writable memory; the caller's
    // frame stays unchanged as the expected value.
    int Receive(Bytes frame) {
        CBitStream stream;
        stream.Attach(frame.data(), static_cast<uint32_t>(frame.size() * kBitsPerByte));
        return link.Host().Receive(stream);
    }

    CLoopbackLink link;
    CEchoUI echo{&link.Host()};
};

// Every message of the protocol's list, numbered in order and written with its defaults, reaches
// its handler and is written again to the same bytes; a seven-bit port changes none of them.
TEST_F(UiMessagesTest, EveryMessageRoundTripsInBothForms) {
    VelaTest::CSevenBitPort sevenBitPort{link};
    CEchoUI sevenBit{&sevenBitPort};
    uint32_t number = 0;
    Tarn::Port::ForEachMessage(UiMessages{}, [&](auto* type) {
        using TMessage = std::remove_pointer_t<decltype(type)>;
        SCOPED_TRACE(TMessage::kName);
        // The list must follow the ids without gaps: the first is 0, and the count of 8 after the
        // loop makes the last one 7.
        EXPECT_EQ(TMessage::kId, number++);
        TMessage plainMessage(&echo);
        TMessage sevenBitMessage(&sevenBit);
        const Bytes frame = Write(plainMessage);
        EXPECT_EQ(Write(sevenBitMessage), frame);
        // One echo serves all rounds, so old calls are cleared and the size check below counts
        // this message alone.
        echo.calls.clear();
        EXPECT_EQ(Receive(frame), 0);
        EXPECT_EQ(echo.calls.size(), 1u);
        EXPECT_EQ(echo.echo, frame);
    });
    EXPECT_EQ(number, 8u);
}

struct SMessageCase {
    const char* name;
    uint32_t id;
    std::function<int(CUIBase*, CBitStream&)> write;
    Bytes body;
    const char* handler;
};

// GoogleTest finds this overload through the namespace of SMessageCase and names a failing case
// with it instead of dumping its bytes.
void PrintTo(const SMessageCase& c, std::ostream* os) {
    *os << c.name;
}

template <class TMessage>
std::function<int(CUIBase*, CBitStream&)> Writes(std::function<void(TMessage&)> fill) {
    // The message is built when the case runs, because the parameters are created before a fixture
    // and its echo exist. fill is captured by value to outlive this call.
    return [fill](CUIBase* protocol, CBitStream& stream) {
        TMessage message(protocol);
        fill(message);
        return message.Write(stream);
    };
}

template <class TMessage> std::function<int(CUIBase*, CBitStream&)> WritesDefault() {
    return Writes<TMessage>([](TMessage&) {});
}

class UiMessageTest : public UiMessagesTest, public testing::WithParamInterface<SMessageCase> {
protected:
    Bytes WriteCase() {
        Bytes frame(kBufferSize, 0xEE);
        CBitStream stream;
        stream.Attach(frame.data(), kBufferSize * kBitsPerByte);
        frame.resize(static_cast<size_t>(GetParam().write(&echo, stream)));
        return frame;
    }
};

TEST_P(UiMessageTest, WritesTheBodyInItsFrame) {
    EXPECT_EQ(WriteCase(), MakeFrame(6, 1, GetParam().id, GetParam().body));
}

TEST_P(UiMessageTest, ReachesItsHandlerWithTheSameFields) {
    const Bytes frame = WriteCase();
    EXPECT_EQ(Receive(frame), 0);
    EXPECT_EQ(echo.calls, std::vector<std::string>{GetParam().handler});
    EXPECT_EQ(echo.echo, frame);
}

// Multi-byte numbers go out high byte first: 0x01020304 becomes 1, 2, 3, 4. The cases named
// FailsUnlessSet pin a default result of 1, sent as 0, 0, 0, 1.
INSTANTIATE_TEST_SUITE_P(
    Messages, UiMessageTest,
    testing::Values(
        SMessageCase{"ReqBegin", 0, WritesDefault<CReqBegin>(), {}, "OnReqBegin"},
        SMessageCase{
            "AckBeginFailsUnlessSet", 1, WritesDefault<CAckBegin>(), {0, 0, 0, 1}, "OnAckBegin"},
        SMessageCase{"AckBegin",
                     1,
                     Writes<CAckBegin>([](CAckBegin& m) { m.result = 0x01020304; }),
                     {1, 2, 3, 4},
                     "OnAckBegin"},
        SMessageCase{"ReqEnd", 2, WritesDefault<CReqEnd>(), {}, "OnReqEnd"},
        SMessageCase{"AckEndFailsUnlessSet", 3, WritesDefault<CAckEnd>(), {0, 0, 0, 1}, "OnAckEnd"},
        SMessageCase{"AckEnd",
                     3,
                     Writes<CAckEnd>([](CAckEnd& m) { m.result = 0; }),
                     {0, 0, 0, 0},
                     "OnAckEnd"},
        SMessageCase{"QryInfo", 4, WritesDefault<CQryInfo>(), {}, "OnQryInfo"},
        SMessageCase{
            "RpyInfoFailsUnlessSet", 5, WritesDefault<CRpyInfo>(), {0, 0, 0, 1, 0}, "OnRpyInfo"},
        SMessageCase{"RpyInfo",
                     5,
                     Writes<CRpyInfo>([](CRpyInfo& m) {
                         m.result = 0;
                         // count sets how many entries are sent: 4 result bytes, 1 count byte and
                         // 2 entries of 3 bytes give the 11 bytes below.
                         m.count = 2;
                         m.entries[0] = {0, 2, 9};
                         m.entries[1] = {1, 1, 7};
                     }),
                     {0, 0, 0, 0, 2, 0, 2, 9, 1, 1, 7},
                     "OnRpyInfo"},
        SMessageCase{"ReqText",
                     6,
                     Writes<CReqText>([](CReqText& m) {
                         m.display = 1;
                         m.reserved1 = 2;
                         m.reserved2 = 3;
                         // The ten characters follow a four-byte length of 10, with no terminating
                         // zero.
                         m.SetText("Erasing...");
                     }),
                     {1, 2, 3, 0, 0, 0, 10, 'E', 'r', 'a', 's', 'i', 'n', 'g', '.', '.', '.'},
                     "OnReqText"},
        SMessageCase{"ReqProgress",
                     7,
                     Writes<CReqProgress>([](CReqProgress& m) {
                         m.display = 1;
                         m.flag = 1;
                         m.reserved = 2;
                         m.value = 40;
                     }),
                     {1, 1, 2, 40},
                     "OnReqProgress"}));

TEST_F(UiMessagesTest, ProgressFrameIsTwentyTwoBytes) {
    CReqProgress progress(&echo);
    // The body is 4 bytes, so the framing adds 18.
    EXPECT_EQ(Write(progress).size(), 22u);
}

TEST_F(UiMessagesTest, LongTextSendsThirtyThreeCharactersAndReadsBackThirtyTwo) {
    CReqText request(&echo);
    request.SetText(kForty);
    const Bytes frame = Write(request);
    // 18 bytes of framing, 7 bytes of fixed fields and 33 characters.
    EXPECT_EQ(frame.size(), 58u);
    Bytes body{0, 0, 0, 0, 0, 0, 33};
    body.insert(body.end(), kForty, kForty + 33);
    EXPECT_EQ(BodyOf(frame), body);
    EXPECT_EQ(std::string(request.text), std::string(kForty, 33));

    EXPECT_EQ(Receive(frame), 0);
    // Reading keeps one character fewer than was sent: the 33rd, a 2, is dropped and Receive still
    // returns 0.
    EXPECT_EQ(echo.text, std::string(kForty, 32));
}

TEST_F(UiMessagesTest, AbsentTextSendsNone) {
    CReqText request(&echo);
    // A null text counts as length 0, so the body is just the 7 bytes of fixed fields.
    request.SetText(nullptr);
    EXPECT_EQ(BodyOf(Write(request)), (Bytes{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(UiMessagesTest, InfoCountAboveEightKeepsEightEntries) {
    CRpyInfo reply(&echo);
    reply.result = 0;
    reply.count = 12;
    for (uint32_t i = 0; i < kMaxDisplays; ++i) {
        reply.entries[i] = {i, i + 1, i + 2};
    }
    const Bytes frame = Write(reply);
    // Write sends only 8 of the 12 entries announced, 4 + 1 + 24 = 29 bytes, yet the count byte
    // still says 12.
    EXPECT_EQ(BodyOf(frame).size(), 4 + 1 + 3 * kMaxDisplays);
    EXPECT_EQ(BodyOf(frame)[4], 12);

    // Write stops at eight entries, so a frame that really carries twelve, with 5 + 36 = 41 body
    // bytes, is laid out by hand.
    Bytes twelve{0, 0, 0, 0, 12};
    for (uint8_t i = 0; i < 12; ++i) {
        twelve.insert(twelve.end(), {i, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2)});
    }
    EXPECT_EQ(Receive(MakeFrame(6, 1, 5, twelve)), 0);
    ASSERT_EQ(echo.calls, std::vector<std::string>{"OnRpyInfo"});
    EXPECT_EQ(echo.info.count, kMaxDisplays);
    // Entry i was sent as i, i + 1, i + 2, so the eighth and last one kept reads 7, 8, 9.
    EXPECT_EQ(echo.info.entries[7].kind, 7u);
    EXPECT_EQ(echo.info.entries[7].param, 8u);
    EXPECT_EQ(echo.info.entries[7].extra, 9u);
}

struct SDropCase {
    const char* name;
    Bytes frame;
};

void PrintTo(const SDropCase& c, std::ostream* os) {
    *os << c.name;
}

class UiDropTest : public UiMessagesTest, public testing::WithParamInterface<SDropCase> {};

TEST_P(UiDropTest, NoHandlerRunsAndNoErrorIsRaised) {
    // Receive returns 0 for a dropped frame just as for a delivered one, so the empty call list is
    // what shows the drop.
    EXPECT_EQ(Receive(GetParam().frame), 0);
    EXPECT_TRUE(echo.calls.empty());
}

// The version cases carry a full four-byte body, so only the version is wrong. Id 8 is one past
// the last message. The others run out of body: ShortAck has 2 of 4 bytes, InfoEntriesMissing has
// 2 of the 6 its count of 2 needs, and TextPastBody has 1 of 9 characters.
INSTANTIATE_TEST_SUITE_P(
    Frames, UiDropTest,
    testing::Values(SDropCase{"VersionZero", MakeFrame(6, 0, 1, {0, 0, 0, 0})},
                    SDropCase{"VersionTwo", MakeFrame(6, 2, 1, {0, 0, 0, 0})},
                    SDropCase{"MessageEight", MakeFrame(6, 1, 8, {})},
                    SDropCase{"ShortAck", MakeFrame(6, 1, 1, {0, 0})},
                    SDropCase{"InfoEntriesMissing", MakeFrame(6, 1, 5, {0, 0, 0, 0, 2, 0, 1})},
                    SDropCase{"TextPastBody", MakeFrame(6, 1, 6, {0, 0, 0, 0, 0, 0, 9, 'a'})}));

} // namespace
