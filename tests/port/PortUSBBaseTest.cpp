/*
 * Tests how a port checks a received transfer and which protocol it passes it to. Receive looks at
 * the size, then the CRC, then the protocol number, and returns a code for the first check that
 * fails or 0 when none does. A frame that passes goes to the protocol registered in the slot of
 * its number. Strict mocks stand in the slots, so a call that a test has not announced is a
 * failure; the rejection tests rely on this. The remaining tests cover registration, notifications
 * and error texts.
 */
#include "port/LoopbackLink.h"
#include "tests/support/Frames.h"
#include "tests/support/MockProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using Tarn::Port::CLoopbackLink;
using Tarn::Port::CLoopbackPort;
using Tarn::Port::kProtocolControl;
using Tarn::Port::SMsgHeader;
using Tarn::Port::SPortError;
using testing::_;
using testing::Field;
using testing::Invoke;
using testing::StrictMock;
using VelaTest::Bytes;
using VelaTest::CMockProtocol;
using VelaTest::MakeFrame;

class PortUSBBaseTest : public testing::Test {
protected:
    // The stream covers exactly the transfer's bytes: a heap block the sanitizer guards.
    int Receive(Bytes transfer) {
        CBitStream stream;
        stream.Attach(transfer.data(), static_cast<uint32_t>(transfer.size() * 8));
        return port.Receive(stream);
    }

    CLoopbackLink link;
    // Binds to a part of link, so link has to be declared first. The link is never connected here:
    // Receive is called directly on the port.
    CLoopbackPort& port = link.Host();
    // Constructing the mock registers it under its number, so the control slot is filled before a
    // test begins.
    StrictMock<CMockProtocol> control{&port, kProtocolControl};
};

struct SRejectCase {
    const char* name;
    // Turns a good frame into the bad one in place; it may change the size as well as the bytes.
    std::function<void(Bytes&)> change;
    int code;
};

void PrintTo(const SRejectCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameCheckTest : public PortUSBBaseTest, public testing::WithParamInterface<SRejectCase> {};

TEST_P(FrameCheckTest, RejectsWithoutDispatching) {
    // 16 header bytes, 4 body bytes and 2 CRC bytes: 22 in all, with the CRC at offsets 20 and 21.
    Bytes frame = MakeFrame(kProtocolControl, 0, 1, {1, 2, 3, 4});
    GetParam().change(frame);
    // The strict control mock expects nothing, so the code comes back as a return value alone,
    // without a message or an OnError call.
    EXPECT_EQ(Receive(frame), GetParam().code);
}

// The codes are 3 for size, 2 for CRC and 4 for an unknown protocol. 17 bytes is one less than the
// smallest frame, a header and a CRC with no body. Where a header word is changed on purpose, the
// CRC is recomputed so that the intended check is the one that answers.
INSTANTIATE_TEST_SUITE_P(
    Codes, FrameCheckTest,
    testing::Values(SRejectCase{"NoBytes", [](Bytes& f) { f.clear(); }, 3},
                    SRejectCase{"ShortTransfer", [](Bytes& f) { f.resize(17); }, 3},
                    SRejectCase{"LengthOneMore",
                                [](Bytes& f) {
                                    VelaTest::PutWord(f, 0, 23);
                                    VelaTest::ResealCrc(f);
                                },
                                3},
                    SRejectCase{"LengthOneLess",
                                [](Bytes& f) {
                                    VelaTest::PutWord(f, 0, 21);
                                    VelaTest::ResealCrc(f);
                                },
                                3},
                    SRejectCase{"TransferOneLonger", [](Bytes& f) { f.push_back(0); }, 3},
                    SRejectCase{"CrcLowBit", [](Bytes& f) { f.back() ^= 1; }, 2},
                    SRejectCase{"CrcHighBit", [](Bytes& f) { f[20] ^= 0x80; }, 2},
                    SRejectCase{"Protocol15",
                                [](Bytes& f) {
                                    // 15 is the first number past the slots, which run from 0 to
                                    // 14.
                                    VelaTest::PutWord(f, 4, 15);
                                    VelaTest::ResealCrc(f);
                                },
                                4},
                    SRejectCase{"ProtocolTopBit",
                                [](Bytes& f) {
                                    // The low bits still say 7, a registered number, so the port
                                    // has to compare the whole unsigned word. Cutting it down or
                                    // treating it as a negative number could let it through.
                                    VelaTest::PutWord(f, 4, 0x80000007);
                                    VelaTest::ResealCrc(f);
                                },
                                4}));

TEST_F(PortUSBBaseTest, EveryBitFlipBeforeTheCrcIsCaught) {
    const Bytes good = MakeFrame(kProtocolControl, 0, 1, {1, 2, 3, 4});
    // Leaves out the two CRC bytes, which the cases above cover; the loop makes 20 * 8 = 160
    // damaged frames.
    for (size_t byte = 0; byte < good.size() - 2; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes frame = good;
            frame[byte] ^= static_cast<uint8_t>(1 << bit);
            // Bytes 0 to 3 hold the length, which is compared with the transfer size before the
            // CRC is looked at. A damaged protocol number in bytes 4 to 7 gives 2, not 4, because
            // the CRC is checked before the number.
            EXPECT_EQ(Receive(frame), byte < 4 ? 3 : 2) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST_F(PortUSBBaseTest, DispatchesToTheSlotWithTheHeaderAndTheStreamAtTheBody) {
    EXPECT_CALL(control, OnMessage(_, _))
        .WillOnce(Invoke([this](CBitStream& stream, const SMsgHeader* header) {
            // A message reads the same header through its protocol, whatever id it names.
            SMsgHeader copy{};
            // The id passed is 0 while the frame carries 5, and the header is filled in all the
            // same. The position check below shows that the call leaves the stream at the body.
            port.ReadHeader(&control, stream, 0, &copy);
            EXPECT_EQ(copy.protocolId, 7u);
            EXPECT_EQ(copy.version, 3u);
            EXPECT_EQ(copy.messageId, 5u);
            EXPECT_EQ(copy.bodyLength, 3u);
            EXPECT_EQ(header->protocolId, 7u);
            EXPECT_EQ(header->version, 3u);
            EXPECT_EQ(header->messageId, 5u);
            EXPECT_FALSE(header->sevenBit);
            // The body length leaves out the header and the CRC: the transfer is 21 bytes, the
            // body 3.
            EXPECT_EQ(header->bodyLength, 3u);
            EXPECT_EQ(stream.GetPosition(), 16u * 8);
            EXPECT_EQ(stream.ReadU16(), 0x0102);
            EXPECT_EQ(stream.ReadU8(), 0x03);
        }));
    EXPECT_EQ(Receive(MakeFrame(7, 3, 5, {1, 2, 3})), 0);
}

TEST_F(PortUSBBaseTest, FrameForAnEmptySlotReachesNobody) {
    // Both numbers are valid slots with nobody in them. Such a frame is not an error: the port
    // returns 0 and the control mock stays silent.
    EXPECT_EQ(Receive(MakeFrame(3, 0, 0, {})), 0);
    EXPECT_EQ(Receive(MakeFrame(0, 0, 0, {})), 0);
}

TEST_F(PortUSBBaseTest, RegisteringTheSameNumberReplacesAndEitherUnregisterEmpties) {
    // The constructor registers under the same number and thereby pushes control out of the slot.
    StrictMock<CMockProtocol> second{&port, kProtocolControl};
    EXPECT_FALSE(port.IsRegistered(&control));
    EXPECT_TRUE(port.IsRegistered(&second));
    EXPECT_CALL(second, OnMessage(_, _));
    EXPECT_EQ(Receive(MakeFrame(7, 0, 0, {})), 0);

    // Unregistering goes by number, not by object: control no longer holds the slot, yet its call
    // empties it and removes second.
    EXPECT_EQ(port.Unregister(&control), kProtocolControl);
    EXPECT_FALSE(port.IsRegistered(&second));
    EXPECT_EQ(Receive(MakeFrame(7, 0, 0, {})), 0);
}

TEST_F(PortUSBBaseTest, NumbersOutsideTheSlotsAreRefused) {
    // Construction with a number outside 0 to 14 is possible, but the protocol ends up in no slot.
    // The explicit Register and Unregister calls make the refusal visible as -1.
    StrictMock<CMockProtocol> high{&port, 15};
    StrictMock<CMockProtocol> negative{&port, -1};
    EXPECT_EQ(port.Register(&high), -1);
    EXPECT_EQ(port.Unregister(&negative), -1);
    EXPECT_FALSE(port.IsRegistered(&high));
    EXPECT_FALSE(port.IsRegistered(&negative));
    EXPECT_TRUE(port.IsRegistered(&control));
}

TEST_F(PortUSBBaseTest, NotificationsReachEveryRegisteredProtocolOnce) {
    StrictMock<CMockProtocol> transfer{&port, 2};
    for (CMockProtocol* protocol :
         {static_cast<CMockProtocol*>(&control), static_cast<CMockProtocol*>(&transfer)}) {
        // An expectation without a count means exactly one call, which is the "once" of the test.
        EXPECT_CALL(*protocol, OnConnect());
        EXPECT_CALL(*protocol, OnDisconnect());
        EXPECT_CALL(*protocol, OnError(testing::AllOf(Field(&SPortError::code, 20),
                                                      Field(&SPortError::detail, 5))));
    }
    port.NotifyConnect();
    port.NotifyError(SPortError{20, 5});
    port.NotifyDisconnect();
}

struct STextCase {
    int code;
    const char* text;
};

void PrintTo(const STextCase& c, std::ostream* os) {
    *os << "code" << c.code;
}

class ErrorTextTest : public PortUSBBaseTest, public testing::WithParamInterface<STextCase> {};

TEST_P(ErrorTextTest, FrameworkCodesHaveTheirTextsOthersThePortsText) {
    // This text belongs to the port and is the fallback for codes outside the framework's own.
    port.SetErrorText("transport text");
    const SPortError error{GetParam().code, 0};
    EXPECT_EQ(port.ErrorText(error), GetParam().text);
    // Asking through the protocol must give the same answer as asking the port.
    EXPECT_EQ(control.ErrorText(error), GetParam().text);
}

// Codes 1 to 7 have fixed texts. 0 and 8 lie just outside that range on either side.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTextTest,
    testing::Values(STextCase{1, "Port failure"}, STextCase{2, "Message CRC error"},
                    STextCase{3, "Buffer size error"}, STextCase{4, "Unknown protocol"},
                    STextCase{5, "Unregistered protocol"}, STextCase{6, "Send failed"},
                    STextCase{7, "Unknown message"}, STextCase{0, "transport text"},
                    STextCase{8, "transport text"}, STextCase{20, "transport text"}));

} // namespace
