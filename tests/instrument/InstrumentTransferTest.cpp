/*
 * Drives the instrument's image-transfer server with single requests and compares the
 * acknowledgements and the flash contents with what is expected. A transfer opens with begin,
 * which announces address and length, continues with data blocks written one after another, and
 * closes with end, which carries the byte sum. Erase works on whole blocks and needs no open
 * transfer. The refusal table brings the server into a chosen state, sends one bad request, and
 * checks that it is refused and that the flash stays the same.
 */
#include "tests/instrument/InstrumentFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using Instrument::CTransferServer;
using Instrument::kErasedByte;
using Instrument::SFlashLayout;
using Instrument::SInstrumentConfig;
using Tarn::Protocol::IT::CAckErase;
using Tarn::Protocol::IT::CAckXfrBegin;
using Tarn::Protocol::IT::CAckXfrData;
using Tarn::Protocol::IT::CAckXfrEnd;
using VelaTest::CToolTransfer;
using VelaTest::InstrumentTest;
using VelaTest::SAck;

// Four blocks of 0x100 bytes: the flash covers 0x00200000 up to and including 0x002003FF.
constexpr SFlashLayout kLayout{0x00200000, 0x100, 4};

using Bytes = std::vector<uint8_t>;

// Starts in the update program, with a small flash.
class InstrumentTransferTest : public InstrumentTest {
protected:
    void SetUp() override {
        SInstrumentConfig config;
        config.operatingSystem.reset();
        config.flash = kLayout;
        Start(config);
    }

    // The offset counts from the start of the flash, not from address 0, and offset plus count
    // must not exceed the flash size.
    Bytes FlashAt(uint32_t offset, uint32_t count) const {
        const Bytes& flash = instrument->Flash().Bytes();
        return Bytes(flash.begin() + offset, flash.begin() + offset + count);
    }
    Bytes Block(uint32_t index) const {
        return FlashAt(index * kLayout.blockSize, kLayout.blockSize);
    }
};

// Entry 0 of table 0 is the flash that takes the image; the other entries and tables describe
// memory the tool must leave alone, so that a tool reading the wrong entry fails.
TEST_F(InstrumentTransferTest, InfoReportsTheFlashAddressAndEraseBlockSizeFirst) {
    transfer.QueryInfo();
    link.DeliverAll();
    // Ends the test when the reply is missing, before infos[0] is read.
    ASSERT_EQ(transfer.infos.size(), 1u);
    const Tarn::Protocol::IT::CRpyInfo& info = transfer.infos[0];
    ASSERT_EQ(info.tables[0].count, 2);
    EXPECT_EQ(info.tables[0].entries[0].address, kLayout.address);
    EXPECT_EQ(info.tables[0].entries[0].blockSize, kLayout.blockSize);
    // The second entry must differ in both fields, or reading the wrong entry would go unnoticed.
    EXPECT_NE(info.tables[0].entries[1].address, kLayout.address);
    EXPECT_NE(info.tables[0].entries[1].blockSize, kLayout.blockSize);
    EXPECT_EQ(info.tables[1].count, 1);
    EXPECT_EQ(info.tables[2].count, 1);
}

// A frame larger than the instrument takes is lost without a reply.
using InstrumentFrameSizeTest = InstrumentTest;

TEST_F(InstrumentFrameSizeTest, AFrameLargerThanItTakesGetsNoReply) {
    SInstrumentConfig config;
    config.operatingSystem.reset();
    config.flash = kLayout;
    config.maxMessageSize = 64;
    Start(config);
    const Bytes block(64, 0x5A);
    // Announces 100 bytes, more than the 42 and 43 sent below, so the announced length is no
    // reason to turn either block down.
    transfer.Begin(kLayout.address, 100);
    // A data frame carries 22 bytes besides the data: 42 bytes fill a frame of 64 exactly, and 43
    // make it 65, one too many.
    transfer.Data(block.data(), 64 - 22);
    transfer.Data(block.data(), 64 - 21);
    link.DeliverAll();
    EXPECT_EQ(transfer.acks, (std::vector<SAck>{{CAckXfrBegin::kId, CTransferServer::kDone},
                                                {CAckXfrData::kId, CTransferServer::kDone}}));
}

TEST_F(InstrumentTransferTest, EraseSetsOnlyItsBlockToErasedBytes) {
    transfer.Erase(1);
    link.DeliverAll();
    EXPECT_EQ(transfer.acks, (std::vector<SAck>{{CAckErase::kId, CTransferServer::kDone}}));
    // The flash starts as zeros, so the neighbours show whether the erase went beyond block 1.
    EXPECT_EQ(Block(0), Bytes(kLayout.blockSize, 0));
    EXPECT_EQ(Block(1), Bytes(kLayout.blockSize, kErasedByte));
    EXPECT_EQ(Block(2), Bytes(kLayout.blockSize, 0));
}

TEST_F(InstrumentTransferTest, ATransferWritesItsBlocksInOrderAndClosesWithTheMatchingSum) {
    const Bytes first{0x01, 0x02, 0xFF};
    const Bytes second{0xFF, 0x05};
    transfer.Erase(0);
    // Starts 3 bytes into the block to show that the address is honoured: the five bytes land at
    // offsets 3 to 7.
    transfer.Begin(kLayout.address + 3, 5);
    transfer.Data(first.data(), 3);
    transfer.Data(second.data(), 2);
    // The sum of both blocks: 0x01 + 0x02 + 0xFF + 0xFF + 0x05 = 0x0206. It needs more than 8
    // bits, so a sum kept in one byte would fail.
    transfer.End(0x0206);
    link.DeliverAll();
    EXPECT_EQ(transfer.acks, (std::vector<SAck>{{CAckErase::kId, 0},
                                                {CAckXfrBegin::kId, 0},
                                                {CAckXfrData::kId, 0},
                                                {CAckXfrData::kId, 0},
                                                {CAckXfrEnd::kId, 0}}));
    // The bytes around the written range must still hold the erased value.
    EXPECT_EQ(FlashAt(0, 10), (Bytes{0xFF, 0xFF, 0xFF, 0x01, 0x02, 0xFF, 0xFF, 0x05, 0xFF, 0xFF}));
}

TEST_F(InstrumentTransferTest, ProgrammingWithoutEraseOnlyClearsBits) {
    const Bytes first{0xF0};
    const Bytes second{0x3C};
    transfer.Erase(0);
    transfer.Begin(kLayout.address, 1);
    transfer.Data(first.data(), 1);
    transfer.End(0xF0);
    // No erase comes before this second transfer, so it programs over the 0xF0 already there.
    transfer.Begin(kLayout.address, 1);
    transfer.Data(second.data(), 1);
    // The sum is that of the bytes sent, not of what the flash ends up holding, so 0x3C is
    // accepted.
    transfer.End(0x3C);
    link.DeliverAll();
    EXPECT_EQ(ResultsOf(CAckXfrEnd::kId), (std::vector<uint32_t>{0, 0}));
    // Programming can turn a 1 into a 0 but not back: 0xF0 & 0x3C = 0x30.
    EXPECT_EQ(FlashAt(0, 1), Bytes{0x30});
}

// A request the instrument refuses, after the steps that lead up to it.
struct SRefusalCase {
    const char* name;
    // Every request made here must be accepted; the test checks each of those results.
    std::function<void(CToolTransfer&)> before;
    // Must send exactly one request, because the test expects exactly one more acknowledgement.
    std::function<void(CToolTransfer&)> refused;
    uint32_t ackId;
};

void PrintTo(const SRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The bytes add up to 0x60, the sum that the end requests below are built on.
const Bytes kThree{0x10, 0x20, 0x30};

void Nothing(CToolTransfer&) {}

void BeginFour(CToolTransfer& tool) {
    tool.Begin(kLayout.address, 4);
}

// Leaves the transfer open with one announced byte still to come.
void BeginFourSendThree(CToolTransfer& tool) {
    BeginFour(tool);
    tool.Data(kThree.data(), 3);
}

class InstrumentRefusalTest : public InstrumentTransferTest,
                              public testing::WithParamInterface<SRefusalCase> {};

TEST_P(InstrumentRefusalTest, IsAcknowledgedAsRefusedAndChangesNothing) {
    // Turns block 0 into erased bytes, so data wrongly programmed there would change it.
    transfer.Erase(0);
    GetParam().before(transfer);
    link.DeliverAll();
    // A copy, taken after the preparing steps, so that only the effect of the refused request is
    // compared.
    const Bytes flash = instrument->Flash().Bytes();
    const size_t accepted = transfer.acks.size();
    GetParam().refused(transfer);
    link.DeliverAll();
    for (size_t i = 0; i < accepted; ++i) {
        EXPECT_EQ(transfer.acks[i].result, CTransferServer::kDone) << i;
    }
    EXPECT_EQ(transfer.acks.back(), (SAck{GetParam().ackId, CTransferServer::kRefused}));
    EXPECT_EQ(transfer.acks.size(), accepted + 1);
    EXPECT_EQ(instrument->Flash().Bytes(), flash);
}

// Each row breaks one rule and sits close to the limit where there is one. Block 4 is the first
// that does not exist. Two more bytes after three of four make five. An end with 0x60 has the
// right sum for the three bytes sent, so only the missing fourth byte can be the reason to refuse
// it.
INSTANTIATE_TEST_SUITE_P(
    Requests, InstrumentRefusalTest,
    testing::Values(
        SRefusalCase{"EraseBeyondTheLastBlock", Nothing,
                     [](CToolTransfer& t) { t.Erase(kLayout.blockCount); }, CAckErase::kId},
        SRefusalCase{"EraseOfAnotherMemory", Nothing, [](CToolTransfer& t) { t.Erase(1, 1); },
                     CAckErase::kId},
        SRefusalCase{"EraseWithReservedSet", Nothing, [](CToolTransfer& t) { t.Erase(1, 0, 1); },
                     CAckErase::kId},
        SRefusalCase{"BeginWithReservedSet", Nothing,
                     [](CToolTransfer& t) { t.Begin(kLayout.address, 4, 0, 1); },
                     CAckXfrBegin::kId},
        SRefusalCase{"BeginBeforeTheFlash", Nothing,
                     [](CToolTransfer& t) { t.Begin(kLayout.address - 1, 2); }, CAckXfrBegin::kId},
        SRefusalCase{"BeginRunningPastTheFlash", Nothing,
                     [](CToolTransfer& t) {
                         // Starts at offset 1022 of 1024, so the third byte is the first one
                         // outside the flash.
                         t.Begin(kLayout.address + kLayout.blockSize * kLayout.blockCount - 2, 3);
                     },
                     CAckXfrBegin::kId},
        SRefusalCase{"BeginOfAnotherMemory", Nothing,
                     [](CToolTransfer& t) { t.Begin(kLayout.address, 4, 1); }, CAckXfrBegin::kId},
        SRefusalCase{"DataWithoutBegin", Nothing,
                     [](CToolTransfer& t) { t.Data(kThree.data(), 3); }, CAckXfrData::kId},
        SRefusalCase{"DataPastTheAnnouncedLength", BeginFourSendThree,
                     [](CToolTransfer& t) { t.Data(kThree.data(), 2); }, CAckXfrData::kId},
        SRefusalCase{"EndWithoutBegin", Nothing, [](CToolTransfer& t) { t.End(0); },
                     CAckXfrEnd::kId},
        SRefusalCase{"EndBeforeEveryAnnouncedByte", BeginFourSendThree,
                     [](CToolTransfer& t) { t.End(0x60); }, CAckXfrEnd::kId},
        SRefusalCase{"EndWithAnotherSum",
                     [](CToolTransfer& t) {
                         // All three announced bytes arrive, which leaves the sum of 0x61 instead
                         // of 0x60 as the only fault.
                         t.Begin(kLayout.address, 3);
                         t.Data(kThree.data(), 3);
                     },
                     [](CToolTransfer& t) { t.End(0x61); }, CAckXfrEnd::kId}),
    [](const testing::TestParamInfo<SRefusalCase>& info) { return info.param.name; });

TEST_F(InstrumentTransferTest, ADisconnectAbandonsAnOpenTransfer) {
    BeginFour(transfer);
    link.DeliverAll();
    instrument->Unplug();
    instrument->Plug();
    // The three bytes would fit the four announced before the disconnect, so the refusal shows
    // that the transfer did not survive it.
    transfer.Data(kThree.data(), 3);
    link.DeliverAll();
    EXPECT_EQ(ResultsOf(CAckXfrData::kId), std::vector<uint32_t>{CTransferServer::kRefused});
}

} // namespace
