/*
 * Queues display requests on the tool's end, lets the link deliver them, and compares the replies
 * and the instrument's own display records with what was sent. Begin hands the displays to the
 * tool, and End or a disconnect gives them back. Text and progress leave a record only between the
 * two. Nothing arrives before DeliverAll runs, so each check follows a delivery.
 */
#include "tests/instrument/InstrumentFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Instrument::CDisplayServer;
using Instrument::SInstrumentConfig;
using Tarn::Protocol::UI::CAckBegin;
using Tarn::Protocol::UI::CAckEnd;
using VelaTest::InstrumentTest;
using VelaTest::SAck;

// Starts in the update program with a text display and a display without text.
class InstrumentDisplayTest : public InstrumentTest {
protected:
    void SetUp() override {
        SInstrumentConfig config;
        config.operatingSystem.reset();
        config.displayCount = 2;
        // The fields are kind, param and extra. param and extra differ between the two displays,
        // so a reply that swaps the entries fails.
        config.displays[0] = {Tarn::Protocol::UI::kTextDisplayKind, 2, 0};
        config.displays[1] = {3, 1, 9};
        Start(config);
    }
};

TEST_F(InstrumentDisplayTest, InfoListsTheOfferedDisplays) {
    display.QueryInfo();
    link.DeliverAll();
    // Stops the test here when no reply came, since infos[0] would then read past the end of an
    // empty vector.
    ASSERT_EQ(display.infos.size(), 1u);
    const Tarn::Protocol::UI::CRpyInfo& info = display.infos[0];
    EXPECT_EQ(info.result, CDisplayServer::kDone);
    ASSERT_EQ(info.count, 2u);
    EXPECT_EQ(info.entries[0].kind, Tarn::Protocol::UI::kTextDisplayKind);
    EXPECT_EQ(info.entries[0].param, 2u);
    EXPECT_EQ(info.entries[1].kind, 3u);
    EXPECT_EQ(info.entries[1].param, 1u);
    EXPECT_EQ(info.entries[1].extra, 9u);
}

// Display 0 (param 2) takes progress with the flag byte set, display 1 (param 1) without; spare
// bytes that are not 0, or a flag that does not suit the display, make a message unusable.
TEST_F(InstrumentDisplayTest, RecordsWhatAnOfferedDisplayIsGivenWhileTheToolHoldsTheDisplays) {
    display.Text(0, "Too early");
    display.Begin();
    display.Text(0, "Erasing...      ");
    display.Text(0, "Spare byte set", 1);
    display.Progress(0, 8, 1);
    display.Progress(0, 9, 0);
    display.Progress(0, 10, 1, 1);
    display.Progress(1, 65, 0);
    display.Progress(1, 66, 1);
    // Display 2 is one past the two on offer, so its value must not be recorded.
    display.Progress(2, 70, 0);
    display.Text(0, "Receiving...    ");
    // Delivered before End is sent, so that takenOver can be seen while it is still true.
    link.DeliverAll();
    EXPECT_TRUE(instrument->Displays().takenOver);
    display.End();
    display.Progress(0, 100, 1);
    link.DeliverAll();

    const Instrument::SDisplays& displays = instrument->Displays();
    EXPECT_FALSE(displays.takenOver);
    // Only begin and end are acknowledged; an unusable text or progress message is dropped without
    // a reply.
    EXPECT_EQ(display.acks, (std::vector<SAck>{{CAckBegin::kId, 0}, {CAckEnd::kId, 0}}));
    EXPECT_EQ(displays.records[0].texts,
              (std::vector<std::string>{"Erasing...      ", "Receiving...    "}));
    EXPECT_EQ(displays.records[0].progress, std::vector<int>{8});
    EXPECT_TRUE(displays.records[1].texts.empty());
    EXPECT_EQ(displays.records[1].progress, std::vector<int>{65});
    EXPECT_TRUE(displays.records[2].progress.empty());
}

TEST_F(InstrumentDisplayTest, ADisconnectGivesTheDisplaysBack) {
    display.Begin();
    link.DeliverAll();
    ASSERT_TRUE(instrument->Displays().takenOver);
    // No End is sent, so the disconnect alone has to clear takenOver.
    instrument->Unplug();
    EXPECT_FALSE(instrument->Displays().takenOver);
}

} // namespace
