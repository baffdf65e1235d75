/*
 * Runs an update transfer client against in-memory models of the instrument and checks what it
 * sends, shows and reports. A loopback link queues the frames of both ends; Deliver empties the
 * queue while each delivery may add a reply, so a whole transfer runs inside Run. Tests set the
 * models' results, silences and display list beforehand, because when Run returns the exchange is
 * over or stuck at a withheld reply. Time-outs and port errors are then raised by hand through
 * Notify and InjectError, so the 20-second time-out need not elapse. Parameterized suites repeat
 * one scenario over sizes, requests or replies.
 */
#include "protocol/it/ITProtocol.h"
#include "port/LoopbackLink.h"
#include "protocol/ui/UIProtocol.h"
#include "tests/transfer/TransferFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Tarn::Protocol::IT;
using Holm::Protocol::UI::CUIProtocol;
using Tarn::Port::CLoopbackLink;
using Tarn::Protocol::UI::DisplayInfo;
using VelaTest::CDisplayModel;
using VelaTest::CRecordingOwner;
using VelaTest::CRecordingProgress;
using VelaTest::CUpdateProgramModel;
using VelaTest::SStateLog;
using Bytes = std::vector<uint8_t>;
using Ids = std::vector<uint32_t>;
using Texts = std::vector<std::string>;
using Values = std::vector<int>;
namespace UI = Tarn::Protocol::UI;

// A frame of this size carries data blocks of 1024 bytes.
constexpr uint32_t kFrameSize = 1046;

// A transfer client on the host end of a loopback link; the update program and the display on
// the device end.
class TransferTest : public testing::Test {
protected:
    TransferTest() {
        link.Connect();
        // The callback looks at `client` on each call, since the client does not exist until Run;
        // before that the state reads -1.
        log.state = [this] { return client ? client->GetState() : -1; };
    }

    // Delivers every frame, noting the display client from the frames it sends.
    void Deliver() {
        // Delivering a frame can queue replies, so the loop runs until the exchange falls quiet:
        // the transfer has ended, or the client waits for a reply that a model withheld.
        while (!link.Queue().empty()) {
            // The sender is read while its frame is still at the front of the queue. The cast
            // gives null for other senders, so `displayClient` keeps the latest display client
            // seen, without owning it.
            if (auto* sender = dynamic_cast<CUIProtocol*>(link.Queue().front().sender)) {
                displayClient = sender;
            }
            link.DeliverOne();
        }
    }
    // Creates and registers the client as the engine does, starts it and delivers every frame.
    void Run(Bytes bytes, uint32_t frameSize = kFrameSize) {
        // The client gets raw pointers into `image` and `frame`. Both are members because tests go
        // on using the client after Run returns.
        image = std::move(bytes);
        frame.assign(frameSize, 0);
        client = std::make_unique<CITProtocol>(&link.Host(), &owner, &progress, frame.data(),
                                               frameSize, useDisplay);
        // Registration comes before the start, so that the port knows the client when replies to
        // its first request arrive.
        link.Host().Register(client.get());
        client->StartImage(image.data(), static_cast<uint32_t>(image.size()));
        Deliver();
    }
    // The whole `finished` list is compared, so a second report to the owner fails the check as
    // much as a missing one. The ASSERT leaves only this helper, which keeps back() from running
    // on an empty list; the calling test goes on.
    void ExpectFailedWith(const wxString& text) {
        EXPECT_EQ(client->GetState(), CITProtocol::Failed);
        ASSERT_FALSE(progress.messages.empty());
        EXPECT_EQ(progress.messages.back(), text);
        EXPECT_EQ(owner.finished, std::vector<bool>{false});
    }

    // Declaration order matters. The recorders and models are built from `log` and the link's
    // ports, so those come first. `client` comes last and is destroyed first, while the port it
    // unregisters from and the buffers it points to still exist.
    CLoopbackLink link;
    SStateLog log;
    CRecordingProgress progress{log};
    CRecordingOwner owner{log};
    CUpdateProgramModel program{&link.Device(), log};
    CDisplayModel display{&link.Device(), log};
    bool useDisplay = false;
    CUIProtocol* displayClient = nullptr;
    Bytes image;
    Bytes frame;
    std::unique_ptr<CITProtocol> client;
};

// 2500 bytes take three erases and go out as blocks of 1024, 1024 and 452. The address the program
// reports in its table must come back in the begin request.
TEST_F(TransferTest, WholeTransferWithoutDisplay) {
    program.flashAddress = 0x12340000;
    Bytes bytes(2500);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    Run(bytes);
    EXPECT_EQ(program.requests,
              (Ids{CQryInfo::kId, CReqErase::kId, CReqErase::kId, CReqErase::kId, CReqXfrBegin::kId,
                   CReqXfrData::kId, CReqXfrData::kId, CReqXfrData::kId, CReqXfrEnd::kId}));
    EXPECT_EQ(program.beginAddress, 0x12340000u);
    EXPECT_EQ(program.beginLength, 2500u);
    EXPECT_EQ(program.data, bytes);
    EXPECT_EQ(progress.messages,
              (std::vector<wxString>{"Freeing space for update...", "Sending update..."}));
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
    EXPECT_FALSE(client->IsRunning());
}

struct SEraseCase {
    uint32_t length;
    Ids blocks;
};

class EraseCountTest : public TransferTest, public testing::WithParamInterface<SEraseCase> {};

TEST_P(EraseCountTest, ErasesTheBlocksTheImageCoversInOrder) {
    program.eraseBlockSize = 1000;
    Run(Bytes(GetParam().length, 0x5A));
    EXPECT_EQ(program.erased, GetParam().blocks);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// The block count is rounded up: 3000 / 1000 is exactly 3, 3001 needs a fourth block for its last
// byte, and a single byte still erases block 0.
INSTANTIATE_TEST_SUITE_P(Lengths, EraseCountTest,
                         testing::Values(SEraseCase{3000, {0, 1, 2}},
                                         SEraseCase{3001, {0, 1, 2, 3}}, SEraseCase{1, {0}}));

struct SBlockCase {
    uint32_t frameSize;
    uint32_t length;
    Ids blockLengths;
};

class BlockSizeTest : public TransferTest, public testing::WithParamInterface<SBlockCase> {};

TEST_P(BlockSizeTest, DataGoesInBlocksAsLargeAsAFrameAllows) {
    Bytes bytes(GetParam().length);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 251 does not divide the block sizes, so neighbouring blocks start at different values
        // (1024 % 251 = 20) and swapped blocks would show in the comparison.
        bytes[i] = static_cast<uint8_t>(i % 251);
    }
    Run(bytes, GetParam().frameSize);
    EXPECT_EQ(program.blockLengths, GetParam().blockLengths);
    EXPECT_EQ(program.data, bytes);
    EXPECT_EQ(program.requests.back(), CReqXfrEnd::kId);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// Each frame spends 22 bytes on other things than data: 1046 leaves 1024, and 30 leaves 8, so 20
// bytes go as 8, 8 and 4. At the upper limit 49,152 - 22 = 49,130, so an image of 49,131 bytes
// needs a second block for one byte, and 100,000 bytes go as 49,130 twice and 1740.
INSTANTIATE_TEST_SUITE_P(Frames, BlockSizeTest,
                         testing::Values(SBlockCase{kFrameSize, 2500, {1024, 1024, 452}},
                                         // The transport writes at most 49,152 bytes a frame,
                                         // whatever the port announces.
                                         SBlockCase{49152, 49131, {49130, 1}},
                                         SBlockCase{49153, 49131, {49130, 1}},
                                         SBlockCase{200000, 100000, {49130, 49130, 1740}},
                                         SBlockCase{30, 20, {8, 8, 4}}));

struct SChecksumCase {
    Bytes image;
    uint32_t frameSize;
    uint16_t checksum;
};

class ChecksumTest : public TransferTest, public testing::WithParamInterface<SChecksumCase> {};

TEST_P(ChecksumTest, EndCarriesTheByteSumOfAllBlocks) {
    Run(GetParam().image, GetParam().frameSize);
    EXPECT_EQ(program.checksum, GetParam().checksum);
}

// The sum keeps its low 16 bits: 300 * 0xFF = 76,500 = 0x12AD4, sent as 0x2AD4. A frame of 122
// bytes splits the same image into three blocks of 100, so the sum has to carry over between
// blocks. In the last case 0xFF + 0xFF + 0x02 = 0x200; added as signed bytes they would give 0.
INSTANTIATE_TEST_SUITE_P(Images, ChecksumTest,
                         testing::Values(SChecksumCase{Bytes(300, 0xFF), kFrameSize, 0x2AD4},
                                         SChecksumCase{Bytes(300, 0xFF), 122, 0x2AD4},
                                         SChecksumCase{Bytes{0xFF, 0xFF, 0x02}, kFrameSize,
                                                       0x0200}));

// The single erase shows 0 and then 50, and sending opens with 50 again. Each acknowledged 1000 of
// the 4000 bytes adds 12.5, and the fraction is dropped: 62.5 shows as 62 and 87.5 as 87.
TEST_F(TransferTest, FourEqualBlocksStepTheWindowFromHalfToFull) {
    program.eraseBlockSize = 4000;
    Run(Bytes(4000, 1), 1000 + 22);
    EXPECT_EQ(progress.percents, (std::vector<int>{0, 50, 50, 62, 75, 87, 100}));
}

// Erasing fills the window's lower half with done / total * 50. In double arithmetic 29 / 50 * 50
// comes out just under 29 and is cut to 28, whereas multiplying first would give 29. The display
// values match 0.3 of the window's, cut again: 28 gives 8.4, so 8, and 49 gives 14.7, so 14.
TEST_F(TransferTest, EraseProgressTakesTheQuotientFirst) {
    useDisplay = true;
    display.displays = {DisplayInfo{1, 0, 0}};
    program.eraseBlockSize = 16;
    Run(Bytes(50 * 16, 1));
    ASSERT_EQ(program.erased.size(), 50u);
    // The first erase shows 0; the value after the 29th acknowledgement follows it 29 places on.
    ASSERT_GE(progress.percents.size(), 51u);
    // The last erase's acknowledgement moves the window to 50 but brings the display no erase
    // value, hence 50 values here against 51 above.
    ASSERT_GE(display.values.size(), 50u);
    EXPECT_EQ(progress.percents[0], 0);
    EXPECT_EQ(display.values[0], 0);
    EXPECT_EQ(progress.percents[29], 28);
    EXPECT_EQ(display.values[29], 8);
    EXPECT_EQ(progress.percents[49], 49);
    EXPECT_EQ(display.values[49], 14);
    EXPECT_EQ(progress.percents[50], 50);
}

// The erase has already succeeded at this point. Unlike the texts for a refused erase, data block
// or end, this one does not carry the result.
TEST_F(TransferTest, RefusedBeginStopsWithItsTextAndSendsNothingMore) {
    program.beginResult = 3;
    Run(Bytes(100, 1));
    ExpectFailedWith("ERROR: Unable to initiate data transfer.");
    EXPECT_EQ(program.requests.back(), CReqXfrBegin::kId);
    EXPECT_TRUE(link.Queue().empty());
    EXPECT_FALSE(client->IsRunning());
}

// `setUp` spoils one setting of an otherwise willing program before Run, and `lastRequest` is
// where the client then has to stop. `name` becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct SRefusalCase {
    const char* name;
    std::function<void(CUpdateProgramModel&)> setUp;
    const char* text;
    uint32_t lastRequest;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const SRefusalCase& refusal) {
    return out << refusal.name;
}

class RefusalTest : public TransferTest, public testing::WithParamInterface<SRefusalCase> {};

TEST_P(RefusalTest, StopsWithAnErrorTextAndSendsNothingMore) {
    GetParam().setUp(program);
    Run(Bytes(3000, 1));
    ExpectFailedWith(GetParam().text);
    EXPECT_EQ(program.requests.back(), GetParam().lastRequest);
    EXPECT_TRUE(link.Queue().empty());
}

// Entry counts of 0 and 17 and a block size of 0 are turned down from the reply alone, before any
// erase goes out; a block size of 0 could not divide the image into blocks. The other cases fail
// on a non-zero result.
INSTANTIATE_TEST_SUITE_P(
    Replies, RefusalTest,
    testing::Values(
        SRefusalCase{"EmptyTable", [](CUpdateProgramModel& p) { p.infoCount = 0; },
                     "ERROR: Instrument reported no flash memory for the update.", CQryInfo::kId},
        SRefusalCase{"OversizedTable", [](CUpdateProgramModel& p) { p.infoCount = 17; },
                     "ERROR: Instrument reported no flash memory for the update.", CQryInfo::kId},
        SRefusalCase{"NoBlockSize", [](CUpdateProgramModel& p) { p.eraseBlockSize = 0; },
                     "ERROR: Instrument reported an erase block size of 0.", CQryInfo::kId},
        SRefusalCase{"Erase", [](CUpdateProgramModel& p) { p.eraseResult = 1; },
                     "ERROR: Instrument could not erase its flash (result 1).", CReqErase::kId},
        SRefusalCase{"Data", [](CUpdateProgramModel& p) { p.dataResult = 1; },
                     "ERROR: Instrument refused the update data (result 1).", CReqXfrData::kId},
        SRefusalCase{"End", [](CUpdateProgramModel& p) { p.endResult = 7; },
                     "ERROR: Instrument rejected the update checksum (result 7).",
                     CReqXfrEnd::kId}),
    [](const testing::TestParamInfo<SRefusalCase>& info) { return info.param.name; });

// Sending opens at 50 and only an acknowledged block moves the value on, so refusing the first
// block leaves it there.
TEST_F(TransferTest, RefusedDataLeavesTheWindowAtItsLastValue) {
    program.dataResult = 1;
    Run(Bytes(3000, 1));
    EXPECT_EQ(progress.percents.back(), 50);
}

// The length is checked before the first query, so the owner hears of the failure although the
// program saw no request.
TEST_F(TransferTest, EmptyImageFailsWithoutSending) {
    Run(Bytes{});
    ExpectFailedWith("ERROR: The update image is empty.");
    EXPECT_TRUE(program.requests.empty());
}

class SmallFrameTest : public TransferTest, public testing::WithParamInterface<uint32_t> {};

// The largest request but the data, CReqXfrBegin, takes 30 bytes.
TEST_P(SmallFrameTest, FrameTooShortForTheRequestsFailsWithoutSending) {
    Run(Bytes(10, 1), GetParam());
    ExpectFailedWith(wxString::Format(
        "ERROR: Instrument takes messages of only %u bytes, too short for the update.",
        GetParam()));
    EXPECT_TRUE(program.requests.empty());
}

// 22 bytes are just what a data request needs besides its data, and 29 is one short of the largest
// other request. The smallest size that works, 30, is among the cases of BlockSizeTest.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallFrameTest, testing::Values(0u, 22u, 29u));

TEST_F(TransferTest, EraseAcknowledgementWhileSendingDataIsUnexpected) {
    program.silentOn = {CReqXfrData::kId};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::WaitData);
    // The acknowledgement reports success, so it is its kind, not its result, that fails the
    // transfer.
    program.Acknowledge<CAckErase>(0);
    link.DeliverAll();
    ExpectFailedWith("Unexpected CAckErase message. State seems broken (14).");
    EXPECT_FALSE(client->IsRunning());
}

// `waiting` is the state the client rests in once `request` has gone out unanswered.
struct SSilenceCase {
    uint32_t request;
    CITProtocol::EState waiting;
};

// The suite has no name generator, so its cases are only numbered; this tells which request a
// failing number stands for.
void PrintTo(const SSilenceCase& c, std::ostream* os) {
    *os << "request " << c.request;
}

class NoReplyTest : public TransferTest, public testing::WithParamInterface<SSilenceCase> {};

// Every request arms the time-out; a stray reset acknowledgement, which the client never asks
// for, leaves it armed.
TEST_P(NoReplyTest, TimesOutEvenAfterAStrayReset) {
    program.silentOn = {GetParam().request};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), GetParam().waiting);
    program.Acknowledge<CAckReset>(0);
    link.DeliverAll();
    EXPECT_EQ(client->GetState(), GetParam().waiting);
    ASSERT_TRUE(client->IsRunning());
    EXPECT_EQ(client->GetInterval(), 20000);
    // Notify is the timer's callback, so calling it directly takes the place of waiting out the
    // interval.
    client->Notify();
    ExpectFailedWith("ERROR: Timeout: No reply from synth");
}

INSTANTIATE_TEST_SUITE_P(Requests, NoReplyTest,
                         testing::Values(SSilenceCase{CQryInfo::kId, CITProtocol::WaitInfo},
                                         SSilenceCase{CReqErase::kId, CITProtocol::WaitErase},
                                         SSilenceCase{CReqXfrBegin::kId, CITProtocol::WaitBegin},
                                         SSilenceCase{CReqXfrData::kId, CITProtocol::WaitData},
                                         SSilenceCase{CReqXfrEnd::kId, CITProtocol::WaitEnd}));

struct SLateReplyCase {
    const char* name;
    std::function<void(CUpdateProgramModel&)> send;
};

std::ostream& operator<<(std::ostream& out, const SLateReplyCase& reply) {
    return out << reply.name;
}

class LateReplyTest : public TransferTest, public testing::WithParamInterface<SLateReplyCase> {};

// The time-out's text says what went wrong; a reply that comes too late adds nothing to it.
TEST_P(LateReplyTest, ReplyAfterTheTimeOutAddsNothing) {
    // With the query unanswered no stage text has been shown, so the one message counted below is
    // the time-out's. The Info case tells most: if it were still handled, it would start the erase
    // and add to `program.requests`.
    program.silentOn = {CQryInfo::kId};
    Run(Bytes(3000, 1));
    client->Notify();
    GetParam().send(program);
    link.DeliverAll();
    ExpectFailedWith("ERROR: Timeout: No reply from synth");
    EXPECT_EQ(progress.messages.size(), 1u);
    EXPECT_EQ(program.requests, Ids{CQryInfo::kId});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LateReplyTest,
    testing::Values(
        SLateReplyCase{"Info", [](CUpdateProgramModel& p) { p.SendInfo(); }},
        SLateReplyCase{"Erase", [](CUpdateProgramModel& p) { p.Acknowledge<CAckErase>(0); }},
        SLateReplyCase{"Begin", [](CUpdateProgramModel& p) { p.Acknowledge<CAckXfrBegin>(0); }},
        SLateReplyCase{"Data", [](CUpdateProgramModel& p) { p.Acknowledge<CAckXfrData>(0); }},
        SLateReplyCase{"End", [](CUpdateProgramModel& p) { p.Acknowledge<CAckXfrEnd>(0); }}),
    [](const testing::TestParamInfo<SLateReplyCase>& info) { return info.param.name; });

TEST_F(TransferTest, PortErrorFailsWithItsCodeAndTextAndStopsTheTimeOut) {
    program.silentOn = {CReqErase::kId};
    link.Host().SetErrorText("Bulk read failed");
    Run(Bytes(3000, 1));
    // The failure text joins the first argument with the port's own text; the 31 does not appear
    // in it. The two messages counted at the end are the erase stage's and this one.
    link.Host().InjectError(19, 31);
    ExpectFailedWith("CITProtocol::OnError 19 (Bulk read failed)");
    EXPECT_FALSE(client->IsRunning());
    // The first error's text stays.
    link.Host().InjectError(2, 0);
    ExpectFailedWith("CITProtocol::OnError 19 (Bulk read failed)");
    EXPECT_EQ(progress.messages.size(), 2u);
}

// The client stays registered after Done, so the error can still reach it. It must not add a text
// or a second report to a success the owner already knows of.
TEST_F(TransferTest, PortErrorAfterDoneIsIgnored) {
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::Done);
    const size_t shown = progress.messages.size();
    link.Host().InjectError(19, 0);
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(progress.messages.size(), shown);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// Once the image is acknowledged nothing undoes it: a stray reply while the display's end is
// outstanding leaves the transfer to finish when the display is done.
TEST_F(TransferTest, StrayReplyAfterTheImageIsAcknowledgedChangesNothing) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    // With the display's end unanswered, the client is Done but the owner has not been told. The
    // stray reply has to fall in that interval, which the display's time-out closes further down.
    display.silentOn = {UI::CReqEnd::kId};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::Done);
    const size_t shown = progress.messages.size();
    program.Acknowledge<CAckXfrEnd>(0);
    Deliver();
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(progress.messages.size(), shown);
    EXPECT_TRUE(owner.finished.empty());
    displayClient->Notify();
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// A refused display query ends the display; its reply coming again later must not stop the
// update.
TEST_F(TransferTest, ASecondDisplayInfoAfterARefusedQueryChangesNothing) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    display.infoResult = 1;
    program.silentOn = {CReqErase::kId};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::WaitErase);
    // The repeated reply now reports success and lists a display that takes text, so it is one
    // that could start the display again. The silenced erase holds the transfer in WaitErase
    // meanwhile.
    display.infoResult = 0;
    display.SendInfo();
    Deliver();
    EXPECT_EQ(client->GetState(), CITProtocol::WaitErase);
    EXPECT_EQ(progress.messages, (std::vector<wxString>{"Freeing space for update..."}));
    program.silentOn.clear();
    // The first erase is still owed its answer. With the silence lifted, this one acknowledgement
    // lets the remaining requests run by themselves.
    program.Acknowledge<CAckErase>(0);
    Deliver();
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// A display message whose send fails breaks the transfer with the port's text, and nothing
// follows it.
struct SDisplaySendCase {
    const char* name;
    // Holds the transfer just before the reply whose handling sends the display message under
    // test.
    uint32_t silentOn;
    std::function<void(CUpdateProgramModel&)> reply;
};

std::ostream& operator<<(std::ostream& out, const SDisplaySendCase& c) {
    return out << c.name;
}

class DisplaySendFailureTest : public TransferTest,
                               public testing::WithParamInterface<SDisplaySendCase> {};

TEST_P(DisplaySendFailureTest, ShowsOnlyThePortsText) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    program.silentOn = {GetParam().silentOn};
    link.Host().SetErrorText("write failed");
    Run(Bytes(3000, 1));
    const size_t shown = progress.messages.size();
    // The failure hits the next send, whatever it is, so it is armed only after Run; earlier it
    // would strike the display's query. Here the next send from the host is the display text or
    // progress that the reply brings about.
    link.Host().FailNextSend(45);
    GetParam().reply(program);
    Deliver();
    ExpectFailedWith("CITProtocol::OnError 45 (write failed)");
    // One message more than before means that neither a stage text nor a second error accompanies
    // the port's text.
    EXPECT_EQ(progress.messages.size(), shown + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, DisplaySendFailureTest,
    testing::Values(SDisplaySendCase{"EraseText", CQryInfo::kId,
                                     [](CUpdateProgramModel& p) { p.SendInfo(); }},
                    SDisplaySendCase{"EraseProgress", CReqErase::kId,
                                     [](CUpdateProgramModel& p) { p.Acknowledge<CAckErase>(0); }}),
    [](const testing::TestParamInfo<SDisplaySendCase>& info) { return info.param.name; });

// Display begin and end refused by the instrument: the transfer goes on and ends as usual.
struct SRefusedDisplayCase {
    const char* name;
    uint32_t beginResult;
    uint32_t endResult;
};

std::ostream& operator<<(std::ostream& out, const SRefusedDisplayCase& c) {
    return out << c.name;
}

class RefusedDisplayTest : public TransferTest,
                           public testing::WithParamInterface<SRefusedDisplayCase> {};

// A refused begin is still followed by an end, as the last display request shows. The window gets
// the same two texts as a transfer without a display, so the refusal is not shown there.
TEST_P(RefusedDisplayTest, TransferCompletes) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    display.beginResult = GetParam().beginResult;
    display.endResult = GetParam().endResult;
    Run(Bytes(3000, 1));
    EXPECT_EQ(display.requests.back(), UI::CReqEnd::kId);
    EXPECT_EQ(program.data.size(), 3000u);
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
    EXPECT_EQ(progress.messages,
              (std::vector<wxString>{"Freeing space for update...", "Sending update..."}));
}

INSTANTIATE_TEST_SUITE_P(Results, RefusedDisplayTest,
                         testing::Values(SRefusedDisplayCase{"Begin", 5, 0},
                                         SRefusedDisplayCase{"End", 0, 5}),
                         [](const testing::TestParamInfo<SRefusedDisplayCase>& info) {
                             return info.param.name;
                         });

// The pause after the last erase, and where it comes.
class CPauseRecordingClient : public CITProtocol {
public:
    using CITProtocol::CITProtocol;

    // Has to be set before the transfer starts, because calling an empty std::function throws.
    std::function<void(long)> onPause;

protected:
    void Pause(long milliseconds) override { onPause(milliseconds); }
};

TEST_F(TransferTest, PausesFiftyMillisecondsAfterTheLastErase) {
    program.eraseBlockSize = 1000;
    image = Bytes(3000, 1);
    frame.assign(kFrameSize, 0);
    // Run would build a plain CITProtocol, so its steps are repeated here for the recording
    // subclass.
    auto pausing = std::make_unique<CPauseRecordingClient>(&link.Host(), &owner, &progress,
                                                           frame.data(), kFrameSize, false);
    std::vector<long> pauses;
    Ids before;
    pausing->onPause = [&](long milliseconds) {
        pauses.push_back(milliseconds);
        // The copy taken at the moment of the pause fixes its place: three erases for 3000 bytes
        // at 1000 a block have arrived, and the begin request has not.
        before = program.requests;
    };
    link.Host().Register(pausing.get());
    pausing->StartImage(image.data(), static_cast<uint32_t>(image.size()));
    // Moving the pointer leaves the object where it is, so its registration stays valid. From here
    // on the state callback and the fixture's teardown cover it too.
    client = std::move(pausing);
    Deliver();
    EXPECT_EQ(pauses, std::vector<long>{50});
    EXPECT_EQ(before, (Ids{CQryInfo::kId, CReqErase::kId, CReqErase::kId, CReqErase::kId}));
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
}

TEST_F(TransferTest, WithoutDisplayNoDisplayMessageOrStateOccurs) {
    // The instrument does offer a display, so the absence of display traffic comes from
    // `useDisplay` being false.
    display.displays = {DisplayInfo{0, 0, 0}};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_TRUE(display.requests.empty());
    EXPECT_EQ(displayClient, nullptr);
    // The loop takes the display states to be consecutive in EState, so a state added between
    // these two is checked as well. The WaitErase check after it shows that the log does record
    // states; without that, counts of zero would prove nothing.
    for (int state = CITProtocol::StartingDisplay; state <= CITProtocol::ReceiveTextShown;
         ++state) {
        EXPECT_EQ(log.seen.count(state), 0u) << state;
    }
    EXPECT_GT(log.seen.count(CITProtocol::WaitErase), 0u);
}

// While data is sent, the display value matches 65 + (window - 50) * 0.7, cut to a whole number:
// 62 gives 73.4, 75 gives 82.5 and 87 gives 90.9, shown as 73, 82 and 90. The texts are padded
// with blanks to 16 characters. The entry starting with 0 is enough to get text, though it comes
// second in the list.
TEST_F(TransferTest, TextDisplayShowsTheWordsAndTheProgressOfTheFourBlocks) {
    useDisplay = true;
    display.displays = {DisplayInfo{2, 0, 0}, DisplayInfo{0, 0, 0}};
    program.eraseBlockSize = 4000;
    Run(Bytes(4000, 1), 1000 + 22);
    EXPECT_EQ(
        display.requests,
        (Ids{UI::CQryInfo::kId, UI::CReqBegin::kId, UI::CReqText::kId, UI::CReqProgress::kId,
             UI::CReqText::kId, UI::CReqProgress::kId, UI::CReqProgress::kId, UI::CReqProgress::kId,
             UI::CReqProgress::kId, UI::CReqProgress::kId, UI::CReqEnd::kId}));
    EXPECT_EQ(display.texts, (Texts{"Erasing...      ", "Receiving...    "}));
    EXPECT_EQ(display.values, (Values{0, 65, 73, 82, 90, 100}));
    EXPECT_EQ(progress.percents, (Values{0, 50, 50, 62, 75, 87, 100}));
    EXPECT_EQ(program.requests.front(), CQryInfo::kId);
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
    EXPECT_GT(log.seen.count(CITProtocol::StartingDisplay), 0u);
}

struct SDisplayCase {
    const char* name;
    std::vector<DisplayInfo> displays;
    uint32_t infoResult;
    Ids requests;
};

std::ostream& operator<<(std::ostream& out, const SDisplayCase& shown) {
    return out << shown.name;
}

class DisplayWithoutTextTest : public TransferTest,
                               public testing::WithParamInterface<SDisplayCase> {};

TEST_P(DisplayWithoutTextTest, SendsNoTextAndTheTransferCompletes) {
    useDisplay = true;
    display.displays = GetParam().displays;
    display.infoResult = GetParam().infoResult;
    Run(Bytes(3000, 1));
    EXPECT_TRUE(display.texts.empty());
    EXPECT_EQ(display.requests, GetParam().requests);
    EXPECT_EQ(program.data.size(), 3000u);
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// An entry starting with 1 gets progress but no text: three values while erasing and four while
// sending. With no entries at all, begin and end still go out. A refused query ends the display at
// once, even though its reply lists an entry that would take text.
INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayWithoutTextTest,
    testing::Values(
        SDisplayCase{"ProgressOnly",
                     {DisplayInfo{1, 2, 0}},
                     0,
                     {UI::CQryInfo::kId, UI::CReqBegin::kId, UI::CReqProgress::kId,
                      UI::CReqProgress::kId, UI::CReqProgress::kId, UI::CReqProgress::kId,
                      UI::CReqProgress::kId, UI::CReqProgress::kId, UI::CReqProgress::kId,
                      UI::CReqEnd::kId}},
        SDisplayCase{"NoDisplay", {}, 0, {UI::CQryInfo::kId, UI::CReqBegin::kId, UI::CReqEnd::kId}},
        SDisplayCase{"QueryRefused", {DisplayInfo{0, 0, 0}}, 1, {UI::CQryInfo::kId}}),
    [](const testing::TestParamInfo<SDisplayCase>& info) { return info.param.name; });

// Erasing three blocks shows 0, 16 and 33 per cent (display 0, 4, 9); the three data blocks
// 50, 67, 84 and 100 (display 65, 76, 88, 100).
TEST_F(TransferTest, ProgressOnlyDisplayGetsTheScaledValues) {
    useDisplay = true;
    display.displays = {DisplayInfo{1, 0, 0}};
    Run(Bytes(3000, 1));
    // Each display value follows from the window's: 16 * 0.3 = 4.8 gives 4, 33 * 0.3 = 9.9 gives
    // 9, and 65 + 17 * 0.7 = 76.9 gives 76. The window shows 50 twice, after the last erase and at
    // the start of sending, but the display gets a single 65.
    EXPECT_EQ(display.values, (Values{0, 4, 9, 65, 76, 88, 100}));
    EXPECT_EQ(progress.percents, (Values{0, 16, 33, 50, 50, 67, 84, 100}));
}

class DisplayBreakTest : public TransferTest, public testing::WithParamInterface<uint32_t> {};

// The display's time-out leaves the transfer to go on alone, whichever reply the display owes;
// while it waits, the window says so rather than the stage before.
TEST_P(DisplayBreakTest, TransferCompletesWithoutTheDisplayAfterItsTimeOut) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    display.silentOn = {GetParam()};
    Run(Bytes(3000, 1));
    ASSERT_NE(displayClient, nullptr);
    ASSERT_TRUE(displayClient->IsRunning());
    ASSERT_TRUE(client->IsRunning());
    const int waiting = client->GetState();
    // The transfer's own timer fires first here. As it is the display that owes the reply, this
    // changes the window's text but neither the state nor the owner's list.
    client->Notify();
    ASSERT_FALSE(progress.messages.empty());
    EXPECT_EQ(progress.messages.back(), "Waiting for the instrument's display...");
    EXPECT_EQ(client->GetState(), waiting);
    EXPECT_TRUE(owner.finished.empty());
    const size_t shown = display.requests.size();
    // The display's time-out is what releases the transfer. After a silent query or begin the
    // update itself still has to run; after a silent end only the report to the owner is left.
    displayClient->Notify();
    Deliver();
    EXPECT_EQ(display.requests.size(), shown);
    EXPECT_EQ(display.requests.back(), GetParam());
    EXPECT_EQ(program.data.size(), 3000u);
    EXPECT_EQ(program.requests.back(), CReqXfrEnd::kId);
    EXPECT_EQ(progress.percents.back(), 100);
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
    // Nothing is left to report a time-out after the transfer.
    EXPECT_FALSE(client->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Replies, DisplayBreakTest,
                         testing::Values(UI::CQryInfo::kId, UI::CReqBegin::kId, UI::CReqEnd::kId));

TEST_F(TransferTest, PortErrorWhileTheDisplayEndsLetsTheTransferFinish) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    display.silentOn = {UI::CReqEnd::kId};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::Done);
    ASSERT_TRUE(owner.finished.empty());
    const size_t shown = progress.messages.size();
    // The image has already been acknowledged, so the error can only end the display: the owner
    // hears of success and no error text appears.
    link.Host().InjectError(19, 0);
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
    EXPECT_EQ(progress.messages.size(), shown);
    EXPECT_EQ(owner.finished, std::vector<bool>{true});
}

// The display is queried before the update program, so a failure at this point leaves the program
// without a single request. No error text is set here, so the message shows the port's own text
// for code 2.
TEST_F(TransferTest, PortErrorWhileStartingTheDisplayFailsTheTransfer) {
    useDisplay = true;
    display.silentOn = {UI::CQryInfo::kId};
    Run(Bytes(3000, 1));
    ASSERT_EQ(client->GetState(), CITProtocol::StartingDisplay);
    link.Host().InjectError(2, 0);
    Deliver();
    ExpectFailedWith("CITProtocol::OnError 2 (Message CRC error)");
    EXPECT_TRUE(program.requests.empty());
}

// A second start builds a new display client, which keeps slot 6 once the old one is gone.
TEST_F(TransferTest, ASecondStartKeepsItsDisplayClientRegistered) {
    useDisplay = true;
    display.displays = {DisplayInfo{0, 0, 0}};
    Run(Bytes(3000, 1));
    client->StartImage(image.data(), static_cast<uint32_t>(image.size()));
    Deliver();
    // Deliver has noted the second display client from its frames, so the pointer means the new
    // one. The check would fail if removing the old client also emptied the slot the new one had
    // taken.
    EXPECT_TRUE(link.Host().IsRegistered(displayClient));
    EXPECT_EQ(client->GetState(), CITProtocol::Done);
}

TEST_F(TransferTest, DestructionUnregistersFromThePort) {
    Run(Bytes(3000, 1));
    ASSERT_TRUE(link.Host().IsRegistered(client.get()));
    // Only the address is kept, for the port to compare; the object no longer exists when it is
    // used.
    const CITProtocol* gone = client.get();
    client.reset();
    EXPECT_FALSE(link.Host().IsRegistered(gone));
}

} // namespace
