/*
 * Runs the host's display client against a simulated instrument and checks its state, the frames
 * it sends and what it tells its owner. A client call leaves a request on the link's queue, where
 * a test can inspect it. DeliverAll then hands it to the device, whose handler queues an answer,
 * and delivers that answer too, which ends the client's wait. Tests steer the outcome through the
 * device's fields, which have to be set before delivery, and must expect each owner callback
 * beforehand.
 */
#include "protocol/ui/UIProtocol.h"
#include "port/LoopbackLink.h"
#include "tests/support/Frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Tarn::Protocol::UI;
using Holm::Protocol::UI::CUIProtocol;
using Holm::Protocol::UI::IUIFinish;
using Tarn::Port::CLoopbackLink;
using Tarn::Port::CMsgBase;
using Tarn::Port::CPortBase;
using testing::_;
using testing::StrictMock;
using VelaTest::BodyOf;
using VelaTest::Bytes;
using VelaTest::MakeFrame;

constexpr uint32_t kBufferSize = 256;

// The instrument's side of the display protocol: records what the host sends and answers each
// request as the test tells it, from inside the request's handler.
class CDisplayDevice : public CUIBase {
public:
    explicit CDisplayDevice(CPortBase* port) : CUIBase(port), m_port(port) {
        port->Register(this);
        // The client takes 0 as success; a test that wants a failed query sets another value
        // before delivery.
        info.result = 0;
    }
    ~CDisplayDevice() { m_port->Unregister(this); }

    void OnReqProgress(const CReqProgress& m) override { progress.push_back(m); }
    void OnReqText(const CReqText& m) override { texts.push_back(m.text); }
    // The answer is queued while the request is still being delivered, and goes out in the same
    // DeliverAll. With answer false the request is swallowed and the client stays in its waiting
    // state.
    void OnQryInfo(const CQryInfo&) override {
        if (answer) {
            Reply(info);
        }
    }
    void OnReqEnd(const CReqEnd&) override {
        if (answer) {
            SendResult<CAckEnd>(endResult);
        }
    }
    void OnReqBegin(const CReqBegin&) override {
        if (answer) {
            SendResult<CAckBegin>(beginResult);
        }
    }
    void OnRpyInfo(const CRpyInfo&) override {}
    void OnAckEnd(const CAckEnd&) override {}
    void OnAckBegin(const CAckBegin&) override {}

    template <class TAck> void SendResult(uint32_t result) {
        TAck ack(this);
        ack.result = result;
        Reply(ack);
    }
    void Reply(CMsgBase& message) {
        CBitStream stream;
        stream.Attach(m_frame, kBufferSize * kBitsPerByte);
        message.Write(stream);
        Send(stream);
    }

    bool answer = true;
    CRpyInfo info{this};
    uint32_t beginResult = 0;
    uint32_t endResult = 0;
    std::vector<CReqProgress> progress;
    std::vector<std::string> texts;

private:
    CPortBase* m_port;
    uint8_t m_frame[kBufferSize] = {};
};

class CMockOwner : public IUIFinish {
public:
    MOCK_METHOD(void, UIBeginFinished, (bool failed), (override));
    MOCK_METHOD(void, UIEndFinished, (bool failed), (override));
    MOCK_METHOD(void, OnInfoRecevied, (bool failed, unsigned count, const DisplayInfo* displays),
                (override));
    MOCK_METHOD(void, OnUIBroken, (), (override));
};

// Position 31 holds '1' and position 32 holds '2', so the last character shows exactly where a
// text was cut.
const char kForty[] = "0123456789abcdefghijABCDEFGHIJ0123456789";

// The owner is strict: any call a test does not expect fails it.
class UIProtocolTest : public testing::Test {
protected:
    UIProtocolTest() { link.Connect(); }

    // Answers the query with the given displays; the client is then idle.
    void Ready(const std::vector<DisplayInfo>& displays) {
        // The displays are copied without a check, so pass no more than entries can hold. A
        // failing ASSERT_EQ returns from this helper only, and the calling test goes on.
        device.info.count = static_cast<uint32_t>(displays.size());
        std::copy(displays.begin(), displays.end(), device.info.entries);
        EXPECT_CALL(owner, OnInfoRecevied(false, displays.size(), _));
        ASSERT_EQ(client->QueryInfo(), CUIProtocol::UI_OK);
        link.DeliverAll();
        ASSERT_EQ(client->GetState(), CUIProtocol::STATE_IDLE);
    }
    // The frame the client has just sent, still queued.
    Bytes Queued() { return link.Queue().back().bytes; }
    size_t QueuedCount() { return link.Queue().size(); }
    // Also shows that the state is checked before the displays: while the first query is pending
    // no display is known, yet ShowText gives UI_NOT_IDLE. UI_NO_DISPLAY appears only once the
    // client is idle.
    void AllRefused() {
        EXPECT_EQ(client->QueryInfo(), CUIProtocol::UI_NOT_IDLE);
        EXPECT_EQ(client->Begin(), CUIProtocol::UI_NOT_IDLE);
        EXPECT_EQ(client->End(), CUIProtocol::UI_NOT_IDLE);
        EXPECT_EQ(client->ShowProgress(40), CUIProtocol::UI_NOT_IDLE);
        EXPECT_EQ(client->ShowText("x"), CUIProtocol::UI_NOT_IDLE);
        EXPECT_EQ(client->ShowProgressOn(40, 0), CUIProtocol::UI_NOT_IDLE);
        EXPECT_EQ(client->ShowTextOn("x", 0), CUIProtocol::UI_NOT_IDLE);
    }

    CLoopbackLink link;
    CDisplayDevice device{&link.Device()};
    StrictMock<CMockOwner> owner;
    // Declared last so that it is destroyed first, while its owner and the port it unregisters
    // from still exist. The unique_ptr lets a test end its life earlier.
    std::unique_ptr<CUIProtocol> client = std::make_unique<CUIProtocol>(&link.Host(), &owner);
};

TEST_F(UIProtocolTest, RegistersAsDisplayProtocolUntilDestroyed) {
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_IDLE);
    EXPECT_TRUE(link.Host().IsRegistered(client.get()));
    const CUIProtocol* gone = client.get();
    client.reset();
    EXPECT_FALSE(link.Host().IsRegistered(gone));
}

TEST_F(UIProtocolTest, QueryWaitsForItsReplyAndRefusesEverythingMeanwhile) {
    EXPECT_EQ(client->QueryInfo(), CUIProtocol::UI_OK);
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_WAIT_INFO);
    EXPECT_EQ(Queued(), MakeFrame(6, 1, 4, {}));
    // The time-out is armed together with the request; without it a lost reply would leave the
    // client waiting for good.
    EXPECT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetInterval(), 20000);

    AllRefused();
    EXPECT_EQ(QueuedCount(), 1u);
}

TEST_F(UIProtocolTest, InfoReplyMakesItIdleAndHandsOverTheDisplays) {
    device.info.count = 2;
    device.info.entries[0] = {0, 2, 9};
    device.info.entries[1] = {3, 1, 7};
    std::vector<DisplayInfo> seen;
    EXPECT_CALL(owner, OnInfoRecevied(false, 2u, _))
        .WillOnce([&](bool, unsigned count, const DisplayInfo* displays) {
            seen.assign(displays, displays + count);
        });
    client->QueryInfo();
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_IDLE);
    EXPECT_FALSE(client->IsRunning());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, 3u);
    EXPECT_EQ(seen[1].param, 1u);
    EXPECT_EQ(seen[1].extra, 7u);
}

TEST_F(UIProtocolTest, WithoutDisplaysTextAndProgressAreRefusedButBeginIsSent) {
    // A successful query with zero displays still makes the client idle, so the refusals below
    // come from the missing display and not from the state. Begin needs no display.
    Ready({});
    EXPECT_EQ(client->ShowProgress(40), CUIProtocol::UI_NO_DISPLAY);
    EXPECT_EQ(client->ShowText("x"), CUIProtocol::UI_NO_DISPLAY);
    EXPECT_EQ(QueuedCount(), 0u);
    EXPECT_EQ(client->Begin(), CUIProtocol::UI_OK);
    EXPECT_EQ(Queued(), MakeFrame(6, 1, 0, {}));
}

TEST_F(UIProtocolTest, FailedQueryLeavesItRefusingEverything) {
    device.info.result = 1;
    EXPECT_CALL(owner, OnInfoRecevied(true, 0u, _));
    client->QueryInfo();
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
    EXPECT_FALSE(client->IsRunning());
    AllRefused();
    EXPECT_EQ(QueuedCount(), 0u);
    // A second reply finds nobody waiting: the strict owner hears nothing more.
    device.info.result = 0;
    device.Reply(device.info);
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
}

// The flag is 0 up to param 1 and 1 from param 2 on; the cases cover both sides of that step.
struct SFlagCase {
    uint32_t param;
    uint8_t flag;
};

void PrintTo(const SFlagCase& c, std::ostream* os) {
    *os << "param " << c.param;
}

class UIProgressFlagTest : public UIProtocolTest, public testing::WithParamInterface<SFlagCase> {};

TEST_P(UIProgressFlagTest, ProgressFrameCarriesTheFlagOfTheDisplaysParam) {
    Ready({{0, GetParam().param, 0}});
    EXPECT_EQ(client->ShowProgress(40), CUIProtocol::UI_OK);
    // Progress requests expect no reply: the client stays idle with the time-out off, so this
    // second call is accepted while the first frame is still queued.
    EXPECT_EQ(client->ShowProgress(65), CUIProtocol::UI_OK);
    // 18 bytes surround the four of the body. These are the display index, the flag and the value
    // as a u16, so 65 on a display with param 2 gives 00 01 00 41.
    EXPECT_EQ(Queued().size(), 22u);
    EXPECT_EQ(BodyOf(Queued()), (Bytes{0, GetParam().flag, 0, 65}));
    link.DeliverAll();
    ASSERT_EQ(device.progress.size(), 2u);
    EXPECT_EQ(device.progress[0].value, 40);
    EXPECT_EQ(device.progress[0].flag, GetParam().flag);
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_IDLE);
    EXPECT_FALSE(client->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Params, UIProgressFlagTest,
                         testing::Values(SFlagCase{0, 0}, SFlagCase{1, 0}, SFlagCase{2, 1},
                                         SFlagCase{255, 1}));

TEST_F(UIProtocolTest, LongTextIsCutToThirtyThreeCharacters) {
    Ready({{0, 1, 0}});
    EXPECT_EQ(client->ShowText(kForty), CUIProtocol::UI_OK);
    const Bytes frame = Queued();
    // 18 bytes around the body, seven ahead of the text and 33 of text make 58.
    EXPECT_EQ(frame.size(), 58u);
    Bytes body{0, 0, 0, 0, 0, 0, 33};
    body.insert(body.end(), kForty, kForty + 33);
    EXPECT_EQ(BodyOf(frame), body);
    link.DeliverAll();
    // The device is handed one character fewer than was sent, so its text ends with the '1' at
    // position 31.
    EXPECT_EQ(device.texts, std::vector<std::string>{std::string(kForty, 32)});
}

// The limit is kMaxDisplays, not the number of displays reported: with one display known, index 7
// is still sent, while 8 and 0xFFFFFFFF are refused with nothing queued. Index 7 goes out with
// flag 0, although the param of display 0 would give 1.
TEST_F(UIProtocolTest, DisplayIndexesOfEightOrMoreAreRefused) {
    Ready({{0, 2, 0}});
    EXPECT_EQ(client->ShowProgressOn(50, kMaxDisplays), CUIProtocol::UI_NO_DISPLAY);
    EXPECT_EQ(client->ShowTextOn("x", kMaxDisplays), CUIProtocol::UI_NO_DISPLAY);
    EXPECT_EQ(client->ShowProgressOn(50, 0xFFFFFFFF), CUIProtocol::UI_NO_DISPLAY);
    EXPECT_EQ(QueuedCount(), 0u);
    EXPECT_EQ(client->ShowProgressOn(50, kMaxDisplays - 1), CUIProtocol::UI_OK);
    EXPECT_EQ(BodyOf(Queued()), (Bytes{7, 0, 0, 50}));
    EXPECT_EQ(client->ShowTextOn("x", kMaxDisplays - 1), CUIProtocol::UI_OK);
    EXPECT_EQ(BodyOf(Queued()), (Bytes{7, 0, 0, 0, 0, 0, 1, 'x'}));
}

struct SAckCase {
    const char* name;
    bool end;
    uint32_t result;
    int state;
};

void PrintTo(const SAckCase& c, std::ostream* os) {
    *os << c.name;
}

class UIAckTest : public UIProtocolTest, public testing::WithParamInterface<SAckCase> {};

// Begin and End take a refusal differently. Result 5 is reported to the owner as a failure for
// both, but after Begin the client is idle and still shows text, while after End it is broken.
TEST_P(UIAckTest, AckSetsTheStateAndTellsTheOwner) {
    Ready({{0, 1, 0}});
    device.beginResult = GetParam().result;
    device.endResult = GetParam().result;
    const bool failed = GetParam().result != 0;
    if (GetParam().end) {
        EXPECT_CALL(owner, UIEndFinished(failed));
        EXPECT_EQ(client->End(), CUIProtocol::UI_OK);
        EXPECT_EQ(Queued(), MakeFrame(6, 1, 2, {}));
        EXPECT_EQ(client->GetState(), CUIProtocol::STATE_WAIT_END);
    } else {
        EXPECT_CALL(owner, UIBeginFinished(failed));
        EXPECT_EQ(client->Begin(), CUIProtocol::UI_OK);
        EXPECT_EQ(client->GetState(), CUIProtocol::STATE_WAIT_BEGIN);
    }
    EXPECT_TRUE(client->IsRunning());
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), GetParam().state);
    EXPECT_FALSE(client->IsRunning());
    const int expected =
        GetParam().state == CUIProtocol::STATE_IDLE ? CUIProtocol::UI_OK : CUIProtocol::UI_NOT_IDLE;
    EXPECT_EQ(client->ShowText("x"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Results, UIAckTest,
    testing::Values(SAckCase{"BeginDone", false, 0, CUIProtocol::STATE_IDLE},
                    SAckCase{"BeginRefusedStillShows", false, 5, CUIProtocol::STATE_IDLE},
                    SAckCase{"EndDone", true, 0, CUIProtocol::STATE_IDLE},
                    SAckCase{"EndRefusedBreaks", true, 5, CUIProtocol::STATE_BROKEN}));

// A stray reply must not disarm the time-out: the client would then wait for its answer forever.
TEST_F(UIProtocolTest, ReplyInAnotherStateIsIgnoredAndTheTimeOutStaysArmed) {
    Ready({{0, 1, 0}});
    device.answer = false;
    client->Begin();
    link.DeliverAll();
    device.SendResult<CAckEnd>(0);
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_WAIT_BEGIN);
    EXPECT_TRUE(client->IsRunning());
}

// Which request goes unanswered.
enum ERequest { QUERY, BEGIN, END };

void PrintTo(ERequest request, std::ostream* os) {
    *os << (request == QUERY ? "Query" : request == BEGIN ? "Begin" : "End");
}

class UIBreakTest : public UIProtocolTest, public testing::WithParamInterface<ERequest> {
protected:
    // Leaves the client waiting for a reply that will not come.
    void Unanswered() {
        // A new client is idle and can query at once, while Begin and End are tried after a
        // completed query. Ready has to run before answer is cleared, because its own query needs
        // the reply.
        if (GetParam() != QUERY) {
            Ready({{0, 1, 0}});
        }
        device.answer = false;
        const int code = GetParam() == QUERY   ? client->QueryInfo()
                         : GetParam() == BEGIN ? client->Begin()
                                               : client->End();
        ASSERT_EQ(code, CUIProtocol::UI_OK);
        link.DeliverAll();
    }
};

TEST_P(UIBreakTest, TimeOutBreaksItAndTellsTheOwnerOnce) {
    Unanswered();
    EXPECT_CALL(owner, OnUIBroken());
    // Runs the time-out's handler directly instead of waiting out the interval. An EXPECT_CALL
    // without a count means exactly once, so the port error that follows must not raise OnUIBroken
    // again.
    client->Notify();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
    link.Host().InjectError(20, 0);
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
    AllRefused();
    EXPECT_EQ(QueuedCount(), 0u);
}

TEST_P(UIBreakTest, PortErrorBreaksItAndTellsTheOwnerOnce) {
    Unanswered();
    EXPECT_CALL(owner, OnUIBroken());
    link.Host().InjectError(20, 0);
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
    // The client is already broken, so neither a second error nor the time-out may reach the
    // owner.
    link.Host().InjectError(21, 0);
    client->Notify();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
}

TEST_P(UIBreakTest, LateReplyAfterBreakingChangesNothing) {
    Unanswered();
    EXPECT_CALL(owner, OnUIBroken());
    client->Notify();
    // All three kinds of reply are sent, so the one the client was waiting for is among them
    // whichever request is tested. A reply that was still accepted would show as a change of state
    // or an unexpected callback.
    device.info.count = 1;
    device.Reply(device.info);
    device.SendResult<CAckBegin>(0);
    device.SendResult<CAckEnd>(0);
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_BROKEN);
}

INSTANTIATE_TEST_SUITE_P(Requests, UIBreakTest, testing::Values(QUERY, BEGIN, END));

TEST_F(UIProtocolTest, PortErrorWhileIdleChangesNothing) {
    Ready({{0, 1, 0}});
    // An error breaks the client only while it awaits a reply; here the strict owner must hear
    // nothing.
    link.Host().InjectError(20, 0);
    EXPECT_EQ(client->GetState(), CUIProtocol::STATE_IDLE);
    EXPECT_EQ(client->ShowText("x"), CUIProtocol::UI_OK);
}

// A reply handler's call to the owner is its last act, so the owner may destroy the client there.
TEST_F(UIProtocolTest, OwnerMayDestroyTheClientFromAReplyCallback) {
    Ready({{0, 1, 0}});
    // The lambda runs inside DeliverAll with the client's handler still on the call stack, so code
    // in that handler that touched a member after this callback would use a destroyed object.
    EXPECT_CALL(owner, UIEndFinished(false)).WillOnce([&](bool) { client.reset(); });
    client->End();
    link.DeliverAll();
    EXPECT_EQ(client, nullptr);
}

} // namespace
