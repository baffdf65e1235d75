/*
 * Exercises an in-memory link whose two ends queue what they send until the test asks for
 * delivery. A mock protocol numbered 7 sits on each end. A frame sent by the host waits in the
 * link's queue; delivering it first reports completion to the sender, then hands the message to
 * the receiver. Corrupting a queued frame, injecting an error and closing the link show which
 * mocks hear of such events and in what order.
 */
#include "port/LoopbackLink.h"
#include "tests/support/Frames.h"
#include "tests/support/MockProtocol.h"

#include <gtest/gtest.h>

namespace {

using Tarn::Port::CLoopbackLink;
using Tarn::Port::SPortError;
using testing::_;
using testing::Field;
using testing::InSequence;
using testing::StrictMock;
using VelaTest::Bytes;
using VelaTest::CMockProtocol;
using VelaTest::MakeFrame;

class LoopbackLinkTest : public testing::Test {
protected:
    // The body runs after the members below are built, so both mocks are already registered when
    // the link opens.
    LoopbackLinkTest() { link.Connect(); }

    // Sends a well-formed frame of the host protocol's number from the host end.
    int SendFromHost(CMockProtocol& sender) {
        Bytes frame = MakeFrame(7, 0, 1, {0xAA});
        CBitStream stream;
        stream.Attach(frame.data(), static_cast<uint32_t>(frame.size() * 8));
        // Leaves the position where writing the frame would have: 16 header bytes, one body byte
        // and two CRC bytes make 19 * 8 = 152 bits.
        stream.SetPosition(static_cast<uint32_t>(frame.size() * 8));
        return sender.Send(stream);
    }

    // Declared before the mocks so that it outlives them; they are built on pointers to its ends.
    CLoopbackLink link;
    testing::NiceMock<CMockProtocol> host{&link.Host(), 7};
    testing::NiceMock<CMockProtocol> device{&link.Device(), 7};
};

TEST_F(LoopbackLinkTest, FramesWaitUntilDeliveredThenCompleteAndArriveInOrder) {
    const int first = SendFromHost(host);
    const int second = SendFromHost(host);
    EXPECT_NE(first, second);
    ASSERT_EQ(link.Queue().size(), 2u);
    EXPECT_EQ(link.Queue().front().bytes, MakeFrame(7, 0, 1, {0xAA}));
    {
        // The first frame is completed and received before the second is touched, so completions
        // and messages alternate.
        InSequence order;
        EXPECT_CALL(host, OnSent(first));
        EXPECT_CALL(device, OnMessage(_, _));
        EXPECT_CALL(host, OnSent(second));
        EXPECT_CALL(device, OnMessage(_, _));
    }
    EXPECT_EQ(link.DeliverAll(), 2);
    EXPECT_FALSE(link.DeliverOne());
}

TEST_F(LoopbackLinkTest, CompletionSkipsAnUnregisteredSender) {
    SendFromHost(host);
    // Removes the registration while the mock itself lives on, so a stray completion would be
    // noticed. The frame still reaches the device.
    link.Host().Unregister(&host);
    EXPECT_CALL(host, OnSent(_)).Times(0);
    EXPECT_CALL(device, OnMessage(_, _));
    EXPECT_TRUE(link.DeliverOne());
}

TEST_F(LoopbackLinkTest, SendSyncHasNoCompletion) {
    Bytes frame = MakeFrame(7, 0, 1, {});
    CBitStream stream;
    stream.Attach(frame.data(), static_cast<uint32_t>(frame.size() * 8));
    stream.SetPosition(static_cast<uint32_t>(frame.size() * 8));
    // A synchronous send goes through the same queue, so it still needs a delivery to arrive.
    link.Host().SendSync(&host, stream);
    EXPECT_CALL(host, OnSent(_)).Times(0);
    EXPECT_CALL(device, OnMessage(_, _));
    EXPECT_EQ(link.DeliverAll(), 1);
}

TEST_F(LoopbackLinkTest, ACorruptedFrameReachesEveryProtocolOfTheReceiverAsAnError) {
    // A strict mock fails on a call it does not expect, which also proves that no message reaches
    // this protocol.
    StrictMock<CMockProtocol> display{&link.Device(), 6};
    SendFromHost(host);
    // Byte 16 is the first body byte: the length still matches, and the CRC check fails with code
    // 2.
    link.Queue().front().bytes[16] ^= 0x01;
    EXPECT_CALL(device, OnMessage(_, _)).Times(0);
    EXPECT_CALL(device, OnError(Field(&SPortError::code, 2)));
    EXPECT_CALL(display, OnError(Field(&SPortError::code, 2)));
    link.DeliverAll();
}

TEST_F(LoopbackLinkTest, DisconnectLosesQueuedFramesAndRefusesSends) {
    SendFromHost(host);
    {
        InSequence order;
        EXPECT_CALL(host, OnDisconnect());
        EXPECT_CALL(device, OnDisconnect());
    }
    link.Disconnect();
    EXPECT_FALSE(link.Host().IsOpen());
    EXPECT_TRUE(link.Queue().empty());
    // A closed link answers -1 instead of a send number, and nothing is left over for the next
    // connection.
    EXPECT_EQ(SendFromHost(host), -1);
    EXPECT_TRUE(link.Queue().empty());

    {
        // Connecting tells the device first, the reverse of the order used for disconnecting.
        InSequence order;
        EXPECT_CALL(device, OnConnect());
        EXPECT_CALL(host, OnConnect());
    }
    link.Connect();
    EXPECT_TRUE(link.Device().IsOpen());
}

TEST_F(LoopbackLinkTest, InjectedErrorReachesOnlyThatEnd) {
    EXPECT_CALL(host, OnError(testing::AllOf(Field(&SPortError::code, 20),
                                             Field(&SPortError::detail, 31))));
    EXPECT_CALL(device, OnError(_)).Times(0);
    link.Host().InjectError(20, 31);
}

TEST_F(LoopbackLinkTest, MaxMessageSizeIsSetPerEnd) {
    EXPECT_EQ(link.Host().MaxMessageSize(), 0);
    link.Host().SetMaxMessageSize(49152);
    EXPECT_EQ(link.Host().MaxMessageSize(), 49152);
    EXPECT_EQ(link.Device().MaxMessageSize(), 0);
}

} // namespace
