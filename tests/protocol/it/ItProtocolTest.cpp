/*
 * Checks the image-transfer messages byte by byte in both directions, so that a changed field
 * order, width or version rule shows up as a differing frame. A table case fills a message and
 * writes it; the frame then goes through a port to a protocol whose handlers log the call and
 * write the message again for comparison. The flavour of a case decides both who writes and who
 * receives. Other tests feed handmade frames with counts, lengths, versions and ids at or past
 * their limits, where a rejected frame must cause neither a handler call nor an error.
 */
#include "port/LoopbackLink.h"
#include "protocol/it/ITBase.h"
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

using namespace Tarn::Protocol::IT;
using Tarn::Port::CLoopbackLink;
using Tarn::Port::CLoopbackPort;
using Tarn::Port::CMsgBase;
using Tarn::Port::CPortBase;
using Tarn::Port::CProtocolBase;
using Tarn::Port::kFrameHeaderSize;
using Tarn::Port::SMsgHeader;
using Tarn::Port::SPortError;
using VelaTest::Bytes;
using VelaTest::MakeFrame;

// Has to hold the largest frame written here. The longest CRpyInfo body is three tables, each with
// a two-byte count and sixteen twelve-byte entries: 3 * (2 + 16 * 12) = 582 bytes, which leaves
// room for the bytes around it.
constexpr uint32_t kBufferSize = 1024;

using VelaTest::CSevenBitPort;

// Records each handler call and port error, and writes the received message again while its
// byte block still points into the received frame, so that a round trip can be compared byte
// for byte with what was sent.
class CEchoIT : public CITBase {
public:
    CEchoIT(CPortBase* port, int version) : CITBase(port, version), m_port(port) {
        port->Register(this);
    }
    ~CEchoIT() { m_port->Unregister(this); }

    // Shares the list with the message handlers, so a test that compares the whole list also fails
    // on a port error reported here.
    void OnError(const SPortError&) override { calls.push_back("OnError"); }
    void OnReqUpdRefChecksum(const CReqUpdRefChecksum& m) override {
        Echo("OnReqUpdRefChecksum", m);
    }
    void OnReqChecksum(const CReqChecksum& m) override { Echo("OnReqChecksum", m); }
    // Keeps the block in two ways: memWrite has the message with its data pointer, which leads
    // into the received frame, and memWriteData holds the bytes themselves. Once Receive has
    // returned its frame is gone, so tests look at memWriteData.
    void OnReqMemWrite(const CReqMemWrite& m) override {
        memWrite = m;
        memWriteData.assign(m.data, m.data + m.length);
        Echo("OnReqMemWrite", m);
    }
    void OnReqMemDump(const CReqMemDump& m) override { Echo("OnReqMemDump", m); }
    void OnReqReset(const CReqReset& m) override { Echo("OnReqReset", m); }
    void OnReqErase(const CReqErase& m) override { Echo("OnReqErase", m); }
    void OnReqXfrEnd(const CReqXfrEnd& m) override { Echo("OnReqXfrEnd", m); }
    void OnReqXfrData(const CReqXfrData& m) override { Echo("OnReqXfrData", m); }
    void OnReqXfrBegin(const CReqXfrBegin& m) override { Echo("OnReqXfrBegin", m); }
    void OnQryInfo(const CQryInfo& m) override { Echo("OnQryInfo", m); }
    void OnAckUpdRefChecksum(const CAckUpdRefChecksum& m) override {
        Echo("OnAckUpdRefChecksum", m);
    }
    void OnRpyChecksum(const CRpyChecksum& m) override {
        checksum = m;
        Echo("OnRpyChecksum", m);
    }
    void OnAckMemWrite(const CAckMemWrite& m) override { Echo("OnAckMemWrite", m); }
    void OnAckMemDump(const CAckMemDump& m) override { Echo("OnAckMemDump", m); }
    void OnAckReset(const CAckReset& m) override { Echo("OnAckReset", m); }
    void OnAckErase(const CAckErase& m) override { Echo("OnAckErase", m); }
    void OnAckXfrEnd(const CAckXfrEnd& m) override { Echo("OnAckXfrEnd", m); }
    void OnAckXfrData(const CAckXfrData& m) override {
        ack = m;
        Echo("OnAckXfrData", m);
    }
    void OnAckXfrBegin(const CAckXfrBegin& m) override { Echo("OnAckXfrBegin", m); }
    void OnRpyInfo(const CRpyInfo& m) override {
        info = m;
        Echo("OnRpyInfo", m);
    }

    std::vector<std::string> calls;
    Bytes echo;
    CRpyInfo info{this};
    CRpyChecksum checksum{this};
    CAckXfrData ack{this};
    CReqMemWrite memWrite{this};
    Bytes memWriteData;

private:
    // Offers Write the full buffer, then cuts echo to the size it returns, so that echo can equal
    // the sent frame in length as well as content. Each call replaces the echo of the one before.
    template <class TMessage> void Echo(const char* handler, const TMessage& message) {
        calls.push_back(handler);
        TMessage copy = message;
        echo.assign(kBufferSize, 0);
        CBitStream stream;
        stream.Attach(echo.data(), kBufferSize * kBitsPerByte);
        echo.resize(static_cast<size_t>(copy.Write(stream)));
    }

    CPortBase* m_port;
};

// Three image-transfer protocols on three ports: version 1 plain, version 0 plain, and version 1
// with the seven-bit forms.
enum EFlavour { PLAIN, VERSION_ZERO, SEVEN_BIT };

// Gives each flavour a port of its own with a single protocol registered on it, so a frame handed
// to a port reaches the flavour under test or none. GoogleTest builds a new fixture for each test,
// so the call lists start empty.
class ItProtocolTest : public testing::Test {
protected:
    CLoopbackPort& Port(EFlavour flavour) {
        switch (flavour) {
        case VERSION_ZERO:
            return link.Device();
        case SEVEN_BIT:
            return sevenBitPort;
        default:
            return link.Host();
        }
    }
    CEchoIT& Protocol(EFlavour flavour) {
        switch (flavour) {
        case VERSION_ZERO:
            return versionZero;
        case SEVEN_BIT:
            return sevenBit;
        default:
            return plain;
        }
    }
    // Takes the frame by value, so the caller's bytes stay as they were for later comparison. The
    // handlers have run when this returns, and a pointer they kept into the frame is then invalid.
    // The result is the port's own, 0 for the accepted frames checked here.
    int Receive(CPortBase& port, Bytes frame) {
        CBitStream stream;
        stream.Attach(frame.data(), static_cast<uint32_t>(frame.size() * kBitsPerByte));
        return port.Receive(stream);
    }

    // The order of these members matters. They are destroyed in reverse, so each protocol
    // unregisters while its port still exists, and sevenBitPort, which is built from link, goes
    // before link.
    CLoopbackLink link;
    CSevenBitPort sevenBitPort{link};
    CEchoIT plain{&link.Host(), CITBase::kVersion};
    CEchoIT versionZero{&link.Device(), 0};
    CEchoIT sevenBit{&sevenBitPort, CITBase::kVersion};
};

// Writes a message of one class with its fields filled in, and reads one back from a frame
// positioned after its header, returning what Read returns.
struct SCodec {
    std::function<int(CITBase*, CBitStream&)> write;
    std::function<int(CITBase*, CBitStream&)> read;
};

// Hides the message class behind two plain functions, so that cases of different classes fit in
// one table. fill is captured by copy because the codec outlives this call. The message is built
// for the protocol given at call time, which is why the same fields can yield version 0 or version
// 1 bytes.
template <class TMessage> SCodec Codec(std::function<void(TMessage&)> fill) {
    return SCodec{[fill](CITBase* protocol, CBitStream& stream) {
                      TMessage message(protocol);
                      fill(message);
                      return message.Write(stream);
                  },
                  [](CITBase* protocol, CBitStream& stream) {
                      TMessage message(protocol);
                      stream.SetPosition(kFrameHeaderSize * kBitsPerByte);
                      return message.Read(stream);
                  }};
}

// Leaves the fields as the constructor set them; the RpyInfoEmpty and ReqXfrDataEmpty cases rely
// on zero counts and a zero length there.
template <class TMessage> SCodec Empty() {
    return Codec<TMessage>([](TMessage&) {});
}

// Suits acknowledgements whose body is the u16 result alone, such as 0x0102 giving 01 02.
// CAckMemDump and CAckMemWrite carry more fields, so their cases fill them through Codec.
template <class TAck> SCodec Ack(uint16_t result) {
    return Codec<TAck>([result](TAck& m) { m.result = result; });
}

// Has static storage because a message holds only a pointer to its block, and Write follows that
// pointer after fill has returned.
const uint8_t kBlock[] = {0xFF, 0xFF, 0x02};

// The id and body are the expected values, given as literals so that they test the message class
// instead of repeating its constants. The handler is the one call that may be logged when the
// frame is received.
struct SMessageCase {
    const char* name;
    EFlavour flavour;
    uint32_t id;
    SCodec codec;
    Bytes body;
    const char* handler;
};

void PrintTo(const SMessageCase& c, std::ostream* os) {
    *os << c.name;
}

class ItMessageTest : public ItProtocolTest, public testing::WithParamInterface<SMessageCase> {
protected:
    // Fills the buffer with 0xEE first, so a byte that Write counts but does not store shows up
    // against the expected frame. The frame is cut to the size Write returns, so a wrong size
    // shows up there too.
    Bytes WriteCase() {
        Bytes frame(kBufferSize, 0xEE);
        CBitStream stream;
        stream.Attach(frame.data(), kBufferSize * kBitsPerByte);
        frame.resize(
            static_cast<size_t>(GetParam().codec.write(&Protocol(GetParam().flavour), stream)));
        return frame;
    }
};

TEST_P(ItMessageTest, WritesTheBodyInItsFrame) {
    const uint32_t version = GetParam().flavour == VERSION_ZERO ? 0 : CITBase::kVersion;
    EXPECT_EQ(WriteCase(), MakeFrame(2, version, GetParam().id, GetParam().body));
}

// The echo is written from the fields the handler received, so a value lost in reading changes its
// bytes. The log must equal a list of one name, which rules out a second handler as well.
TEST_P(ItMessageTest, ReachesItsHandlerWithTheSameFields) {
    const Bytes frame = WriteCase();
    EXPECT_EQ(Receive(Port(GetParam().flavour), frame), 0);
    EXPECT_EQ(Protocol(GetParam().flavour).calls, std::vector<std::string>{GetParam().handler});
    EXPECT_EQ(Protocol(GetParam().flavour).echo, frame);
}

TEST_P(ItMessageTest, ReadReturnsTheFrameSize) {
    Bytes frame = WriteCase();
    CBitStream stream;
    stream.Attach(frame.data(), static_cast<uint32_t>(frame.size() * kBitsPerByte));
    EXPECT_EQ(GetParam().codec.read(&Protocol(GetParam().flavour), stream),
              static_cast<int>(frame.size()));
    EXPECT_FALSE(stream.IsOverrun());
}

// No name generator is passed, so GoogleTest numbers these tests by position: a case put in the
// middle renumbers those after it, and equal names do not clash. The name itself shows in failure
// output through PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Messages, ItMessageTest,
    testing::Values(
        SMessageCase{"QryInfo", PLAIN, 0, Empty<CQryInfo>(), {}, "OnQryInfo"},
        SMessageCase{"RpyInfoEmpty", PLAIN, 1, Empty<CRpyInfo>(), {0, 0, 0, 0, 0, 0}, "OnRpyInfo"},
        SMessageCase{"RpyInfo",
                     PLAIN,
                     1,
                     Codec<CRpyInfo>([](CRpyInfo& m) {
                         // Each entry is three u32 values, highest byte first, behind the table's
                         // u16 count. Table 1 stays empty and takes just its two zero bytes, so
                         // the body is 14 + 2 + 26 = 42 bytes.
                         m.tables[0].count = 1;
                         m.tables[0].entries[0] = {0x8000, 0x11223344, 0x10000};
                         m.tables[2].count = 2;
                         m.tables[2].entries[0] = {1, 2, 3};
                         m.tables[2].entries[1] = {4, 5, 6};
                     }),
                     {0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00,
                      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                      0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06},
                     "OnRpyInfo"},
        SMessageCase{"RpyInfoCountAboveSixteenHasNoEntries",
                     PLAIN,
                     1,
                     Codec<CRpyInfo>([](CRpyInfo& m) {
                         // One above the limit: the count is written as 00 11, but no entry
                         // follows, not even the one filled in here, and the other tables add
                         // their zero counts.
                         m.tables[0].count = 17;
                         m.tables[0].entries[0] = {1, 2, 3};
                     }),
                     {0x00, 0x11, 0x00, 0x00, 0x00, 0x00},
                     "OnRpyInfo"},
        SMessageCase{"ReqXfrBegin",
                     PLAIN,
                     2,
                     Codec<CReqXfrBegin>([](CReqXfrBegin& m) {
                         m.memory = 0;
                         m.reserved = 0;
                         m.address = 32768;
                         m.length = 4096;
                     }),
                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00},
                     "OnReqXfrBegin"},
        SMessageCase{"ReqXfrBeginFieldOrder",
                     PLAIN,
                     2,
                     Codec<CReqXfrBegin>([](CReqXfrBegin& m) {
                         m.memory = 0x0102;
                         m.reserved = 0x0304;
                         m.address = 0x05060708;
                         m.length = 0x090A0B0C;
                     }),
                     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
                     "OnReqXfrBegin"},
        SMessageCase{
            "AckXfrBegin", PLAIN, 3, Ack<CAckXfrBegin>(0x0102), {0x01, 0x02}, "OnAckXfrBegin"},
        SMessageCase{"ReqXfrData",
                     PLAIN,
                     4,
                     Codec<CReqXfrData>([](CReqXfrData& m) {
                         m.length = sizeof(kBlock);
                         m.data = kBlock;
                     }),
                     {0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0x02},
                     "OnReqXfrData"},
        SMessageCase{"ReqXfrDataEmpty",
                     PLAIN,
                     4,
                     Empty<CReqXfrData>(),
                     {0x00, 0x00, 0x00, 0x00},
                     "OnReqXfrData"},
        SMessageCase{
            "AckXfrBegin", PLAIN, 3, Ack<CAckXfrBegin>(0x0304), {0x03, 0x04}, "OnAckXfrBegin"},
        SMessageCase{"ReqXfrBeginPlainWhenSevenBit",
                     SEVEN_BIT,
                     2,
                     Codec<CReqXfrBegin>([](CReqXfrBegin& m) {
                         // Several bytes have their top bit set and would change if they were
                         // split into groups of seven bits, so the body shows that this message
                         // stays plain on a seven-bit port.
                         m.memory = 0x0182;
                         m.address = 0x80818283;
                         m.length = 0xFF;
                     }),
                     {0x01, 0x82, 0x00, 0x00, 0x80, 0x81, 0x82, 0x83, 0x00, 0x00, 0x00, 0xFF},
                     "OnReqXfrBegin"},
        SMessageCase{"AckXfrData", PLAIN, 5, Ack<CAckXfrData>(1), {0x00, 0x01}, "OnAckXfrData"},
        SMessageCase{"ReqXfrEnd",
                     PLAIN,
                     6,
                     Codec<CReqXfrEnd>([](CReqXfrEnd& m) { m.checksum = 0x0200; }),
                     {0x02, 0x00},
                     "OnReqXfrEnd"},
        SMessageCase{"AckXfrEnd", PLAIN, 7, Ack<CAckXfrEnd>(7), {0x00, 0x07}, "OnAckXfrEnd"},
        SMessageCase{"ReqErase",
                     PLAIN,
                     8,
                     Codec<CReqErase>([](CReqErase& m) {
                         m.memory = 1;
                         m.reserved = 2;
                         m.block = 0x01020305;
                     }),
                     {0x00, 0x01, 0x00, 0x02, 0x01, 0x02, 0x03, 0x05},
                     "OnReqErase"},
        SMessageCase{"AckErase", PLAIN, 9, Ack<CAckErase>(0xFFFF), {0xFF, 0xFF}, "OnAckErase"},
        SMessageCase{"ReqReset", PLAIN, 10, Empty<CReqReset>(), {}, "OnReqReset"},
        SMessageCase{"AckReset", PLAIN, 11, Ack<CAckReset>(0x0B0C), {0x0B, 0x0C}, "OnAckReset"},
        SMessageCase{"ReqChecksum",
                     PLAIN,
                     12,
                     Codec<CReqChecksum>([](CReqChecksum& m) {
                         m.firstByte = 0x81;
                         m.secondByte = 0x82;
                         m.firstLong = 0x01020304;
                         m.secondLong = 0xA0B0C0D0;
                     }),
                     {0x81, 0x82, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0},
                     "OnReqChecksum"},
        SMessageCase{"ReqChecksumSevenBit",
                     SEVEN_BIT,
                     12,
                     Codec<CReqChecksum>([](CReqChecksum& m) {
                         // The two single bytes stay whole even with the top bit set. Each long
                         // becomes five bytes of seven bits, highest first.
                         m.firstByte = 0x81;
                         m.secondByte = 0x82;
                         // 200 = 1 * 128 + 72, which gives the last two bytes 01 48.
                         m.firstLong = 200;
                         // The lowest 28 bits fill four bytes of 7F, and the four bits that remain
                         // make the leading 0F.
                         m.secondLong = 0xFFFFFFFF;
                     }),
                     {0x81, 0x82, 0x00, 0x00, 0x00, 0x01, 0x48, 0x0F, 0x7F, 0x7F, 0x7F, 0x7F},
                     "OnReqChecksum"},
        SMessageCase{"RpyChecksum",
                     PLAIN,
                     13,
                     Codec<CRpyChecksum>([](CRpyChecksum& m) {
                         m.firstByte = 0x85;
                         m.longWord = 0x01020304;
                     }),
                     {0x85, 0x01, 0x02, 0x03, 0x04},
                     "OnRpyChecksum"},
        SMessageCase{"RpyChecksumSevenBit",
                     SEVEN_BIT,
                     13,
                     Codec<CRpyChecksum>(
                         [](CRpyChecksum& m) {
                             m.firstByte = 0x85;
                             // 1000000 = 61 * 16384 + 4 * 128 + 64, which gives 3D 04 40 after two
                             // zero bytes.
                             m.longWord = 1000000;
                         }),
                     {0x85, 0x00, 0x00, 0x3D, 0x04, 0x40},
                     "OnRpyChecksum"},
        SMessageCase{"ReqMemDump",
                     PLAIN,
                     14,
                     Codec<CReqMemDump>(
                         [](CReqMemDump& m) {
                             m.memory = 0x0102;
                             m.reserved = 0x0304;
                             m.address = 0x05060708;
                             m.length = 0x090A0B0C;
                         }),
                     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
                     "OnReqMemDump"},
        SMessageCase{"AckMemDump",
                     PLAIN,
                     15,
                     Codec<CAckMemDump>(
                         [](CAckMemDump& m) {
                             m.result = 0x0102;
                             m.length = sizeof(kBlock);
                             m.data = kBlock;
                         }),
                     {0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0x02},
                     "OnAckMemDump"},
        SMessageCase{"ReqMemWriteVersionOne",
                     PLAIN,
                     16,
                     Codec<CReqMemWrite>(
                         [](CReqMemWrite& m) {
                             m.memory = 1;
                             m.reserved = 2;
                             m.address = 3;
                             m.extra = 4;
                             m.length = sizeof(kBlock);
                             m.data = kBlock;
                         }),
                     {0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00,
                      0x00, 0x00, 0x03, 0xFF, 0xFF, 0x02},
                     "OnReqMemWrite"},
        SMessageCase{"ReqMemWriteVersionZero",
                     VERSION_ZERO,
                     16,
                     Codec<CReqMemWrite>([](CReqMemWrite& m) {
                         m.memory = 1;
                         m.reserved = 2;
                         m.address = 3;
                         // Set here but absent from the bytes: a version 0 protocol goes from
                         // address straight to length, so the body has 15 bytes where version 1
                         // has 19.
                         m.extra = 4;
                         m.length = sizeof(kBlock);
                         m.data = kBlock;
                     }),
                     {0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0xFF,
                      0xFF, 0x02},
                     "OnReqMemWrite"},
        SMessageCase{"AckMemWrite",
                     PLAIN,
                     17,
                     Codec<CAckMemWrite>(
                         [](CAckMemWrite& m) {
                             m.result = 0x0102;
                             m.value = 0x0A0B0C0D;
                         }),
                     {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D},
                     "OnAckMemWrite"},
        SMessageCase{
            "ReqUpdRefChecksum", PLAIN, 18, Empty<CReqUpdRefChecksum>(), {}, "OnReqUpdRefChecksum"},
        SMessageCase{"AckUpdRefChecksum",
                     PLAIN,
                     19,
                     Ack<CAckUpdRefChecksum>(0x1319),
                     {0x13, 0x19},
                     "OnAckUpdRefChecksum"}));

// Every message of the protocol's list, numbered in order and written with its defaults in each
// flavour, reaches its handler and is written again to the same bytes; only the two checksum
// messages have a seven-bit form, and only CReqMemWrite changes with the version.
TEST_F(ItProtocolTest, EveryMessageRoundTripsInEveryFlavour) {
    // Their bodies differ whatever the default values are, because a split long takes five bytes
    // instead of four.
    const std::set<uint32_t> sevenBitForms = {CReqChecksum::kId, CRpyChecksum::kId};
    uint32_t number = 0;
    // Runs once for each message class in the list; the pointer serves to carry the type and is
    // not dereferenced.
    Tarn::Port::ForEachMessage(ItMessages{}, [&](auto* type) {
        using TMessage = std::remove_pointer_t<decltype(type)>;
        SCOPED_TRACE(TMessage::kName);
        // Ties the order of the list to the ids: the first class must have id 0 and each next one
        // exactly one more, so a gap, a repeat or a misplaced class fails here.
        EXPECT_EQ(TMessage::kId, number++);
        // Indexed by EFlavour, whose values therefore have to stay 0, 1 and 2.
        Bytes bodies[3];
        for (EFlavour flavour : {PLAIN, VERSION_ZERO, SEVEN_BIT}) {
            CEchoIT& protocol = Protocol(flavour);
            TMessage message(&protocol);
            Bytes frame(kBufferSize);
            CBitStream stream;
            stream.Attach(frame.data(), kBufferSize * kBitsPerByte);
            frame.resize(static_cast<size_t>(message.Write(stream)));
            // The same three protocols serve the whole list, so the call logged for the previous
            // message has to go before the count is checked.
            protocol.calls.clear();
            EXPECT_EQ(Receive(Port(flavour), frame), 0);
            EXPECT_EQ(protocol.calls.size(), 1u);
            EXPECT_EQ(protocol.echo, frame);
            bodies[flavour] = VelaTest::BodyOf(frame);
        }
        EXPECT_EQ(bodies[PLAIN] != bodies[SEVEN_BIT], sevenBitForms.count(TMessage::kId) == 1);
        EXPECT_EQ(bodies[PLAIN] != bodies[VERSION_ZERO], TMessage::kId == CReqMemWrite::kId);
    });
    // Catches an empty or shortened list, for which the checks in the loop would simply not run.
    EXPECT_EQ(number, 20u);
}

// A count above sixteen is kept as received, but EntryCount gives 0 and no entry bytes are
// consumed, so the next two bytes are already the following table's count. Taking 17 entries would
// need 204 bytes, and only 16 follow the first count.
TEST_F(ItProtocolTest, InfoTablesAboveSixteenEntriesAreSkippedAndReadingGoesOn) {
    EXPECT_EQ(Receive(link.Host(), MakeFrame(2, 1, 1,
                                             {0x00, 0x11,                         // 17: no entries
                                              0x00, 0x01, 0x00, 0x00, 0x10, 0x00, // one entry
                                              0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0xFF,
                                              0xFF})), // 65535: no entries
              0);
    ASSERT_EQ(plain.calls, std::vector<std::string>{"OnRpyInfo"});
    EXPECT_EQ(plain.info.tables[0].count, 17);
    EXPECT_EQ(plain.info.tables[0].EntryCount(), 0);
    EXPECT_EQ(plain.info.tables[1].count, 1);
    EXPECT_EQ(plain.info.tables[1].entries[0].address, 0x1000u);
    EXPECT_EQ(plain.info.tables[1].entries[0].aux, 2u);
    EXPECT_EQ(plain.info.tables[1].entries[0].blockSize, 3u);
    EXPECT_EQ(plain.info.tables[2].count, 0xFFFF);
}

TEST_F(ItProtocolTest, InfoTableOfSixteenEntriesIsReadWhole) {
    // Sixteen is the largest count that is followed by entries. Entry i gets address i, so address
    // 15 in the last slot shows that all were read in place. The closing four bytes are the zero
    // counts of the other two tables.
    Bytes body{0x00, 0x10};
    for (uint8_t i = 0; i < InfoTable::kMaxEntries; ++i) {
        body.insert(body.end(), {0, 0, 0, i, 0, 0, 0, 0, 0, 0, 0x10, 0});
    }
    body.insert(body.end(), {0, 0, 0, 0});
    EXPECT_EQ(Receive(link.Host(), MakeFrame(2, 1, 1, body)), 0);
    ASSERT_EQ(plain.calls, std::vector<std::string>{"OnRpyInfo"});
    EXPECT_EQ(plain.info.tables[0].EntryCount(), 16);
    EXPECT_EQ(plain.info.tables[0].entries[15].address, 15u);
    EXPECT_EQ(plain.info.tables[0].entries[15].blockSize, 0x1000u);
}

// Each of the five bytes is shifted into place with all its eight bits. 0x80 * 128 + 0x80 =
// 0x4080, where masking to seven bits would give 0. A first byte of 0xFF shifted by 28 keeps its
// low four bits within the u32, giving 0xF0000000. The leading 0x01 is firstByte.
TEST_F(ItProtocolTest, SevenBitLongIsPutTogetherWithoutMasking) {
    Receive(sevenBitPort, MakeFrame(2, 1, 13, {0x01, 0x00, 0x00, 0x00, 0x80, 0x80}));
    EXPECT_EQ(sevenBit.checksum.longWord, 0x4080u);
    Receive(sevenBitPort, MakeFrame(2, 1, 13, {0x01, 0xFF, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sevenBit.checksum.longWord, 0xF0000000u);
}

TEST_F(ItProtocolTest, AckXfrDataIsReadAsAnAcknowledgement) {
    Receive(link.Host(), MakeFrame(2, 1, 5, {0x00, 0x05}));
    ASSERT_EQ(plain.calls, std::vector<std::string>{"OnAckXfrData"});
    EXPECT_EQ(plain.ack.result, 5);
    EXPECT_EQ(plain.ack.GetMessageId(), CAckXfrData::kId);
}

// The extra u32 of CReqMemWrite follows the receiving protocol's version, not the frame's.
TEST_F(ItProtocolTest, MemWriteExtraFollowsTheProtocolVersion) {
    // A version 0 frame at a version 1 protocol: the 4 is taken as extra and the 1 as length.
    // Going by the frame's version, 4 would be the length and the block 00 00 00 01 instead of CC.
    Receive(link.Host(),
            MakeFrame(2, 0, 16, {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0xCC}));
    ASSERT_EQ(plain.calls, std::vector<std::string>{"OnReqMemWrite"});
    EXPECT_EQ(plain.memWrite.extra, 4u);
    EXPECT_EQ(plain.memWriteData, Bytes{0xCC});

    // The reverse case: a version 1 frame at a version 0 protocol, where the u32 after the address
    // is already the length. Read as extra, it would leave a single byte where the length should
    // be.
    Receive(link.Device(), MakeFrame(2, 1, 16, {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0xCC}));
    ASSERT_EQ(versionZero.calls, std::vector<std::string>{"OnReqMemWrite"});
    EXPECT_EQ(versionZero.memWrite.address, 3u);
    EXPECT_EQ(versionZero.memWriteData, Bytes{0xCC});
}

// An empty list of calls means that the frame is dropped silently, without a handler and without
// OnError.
struct SDispatchCase {
    const char* name;
    uint32_t version;
    uint32_t id;
    Bytes body;
    std::vector<std::string> calls;
};

void PrintTo(const SDispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class ItDispatchTest : public ItProtocolTest, public testing::WithParamInterface<SDispatchCase> {};

// Delivered through the link, so that a frame error would reach OnError.
TEST_P(ItDispatchTest, CallsOnlyTheExpectedHandlerAndRaisesNoError) {
    link.Connect();
    Bytes frame = MakeFrame(2, GetParam().version, GetParam().id, GetParam().body);
    link.Host().Deliver(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(plain.calls, GetParam().calls);
}

// Three zero counts, the shortest body that CRpyInfo reads whole. The version cases share it, so
// the version alone decides their outcome.
const Bytes kEmptyInfo{0, 0, 0, 0, 0, 0};

// Versions 0 to 2 are accepted and 3 is not; ids run from 0 to 19, so 20 is the first unknown one.
// The top-bit values would pass an upper limit compared as signed numbers, where they are
// negative. In the block cases the length asks for more than the body holds, such as 5 with four
// bytes left, and InfoEntryMissing has four of the twelve bytes its entry needs.
INSTANTIATE_TEST_SUITE_P(
    Frames, ItDispatchTest,
    testing::Values(SDispatchCase{"VersionZero", 0, 1, kEmptyInfo, {"OnRpyInfo"}},
                    SDispatchCase{"VersionTwo", 2, 1, kEmptyInfo, {"OnRpyInfo"}},
                    SDispatchCase{"VersionThree", 3, 1, kEmptyInfo, {}},
                    SDispatchCase{"VersionTopBit", 0x80000001, 1, kEmptyInfo, {}},
                    SDispatchCase{"MessageTwenty", 1, 20, {}, {}},
                    SDispatchCase{"MessageTopBit", 1, 0x80000000, {}, {}},
                    SDispatchCase{"ShortXfrBegin", 1, 2, {0, 0, 0, 0}, {}},
                    SDispatchCase{"EmptyAck", 1, 5, {}, {}},
                    SDispatchCase{"InfoEntryMissing", 1, 1, {0, 1, 0, 0, 0, 0}, {}},
                    SDispatchCase{"XfrDataBlockPastBody", 1, 4, {0, 0, 0, 5, 1, 2, 3, 4}, {}},
                    SDispatchCase{"XfrDataBlockOverCrc", 1, 4, {0, 0, 0, 2}, {}},
                    SDispatchCase{"XfrDataBlockHuge", 1, 4, {0xFF, 0xFF, 0xFF, 0xFF, 1}, {}},
                    SDispatchCase{"MemDumpBlockPastBody", 1, 15, {0, 0, 0, 0, 0, 9, 0xAA}, {}},
                    SDispatchCase{"MemWriteBlockPastBody",
                                  1,
                                  16,
                                  {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 3, 0xCC, 0xDD},
                                  {}}));

} // namespace
