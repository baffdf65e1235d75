// The window through a whole update, against the virtual instrument on a loopback link.
#include "app/ImageTransferApp.h"
#include "history/HistoryFile.h"
#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "tests/app/WindowHarness.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// The newest record of the window's update history.
nlohmann::json LastRecord() {
    // ReadLast is asked for one record. A history without any gives a null JSON value, because
    // back() on an empty vector is undefined.
    std::vector<nlohmann::json> records;
    std::string reason;
    EXPECT_TRUE(
        History::CHistoryFile(History::DefaultHistoryDirectory()).ReadLast(1, records, reason))
        << reason;
    return records.empty() ? nlohmann::json() : records.back();
}

class WindowUpdateTest : public testing::Test {
protected:
    // The frame already exists here, because the member initialisers below run before SetUp.
    void SetUp() override { wxGetApp().SetMainWindow(frame); }

    void TearDown() override {
        // frame is null when a test has deleted the window itself, and a window already scheduled
        // for destruction must not be destroyed again.
        if (frame != nullptr && !wxTheApp->IsScheduledForDestruction(frame)) {
            frame->Destroy();
        }
        // Destroy() on a top-level window only schedules its deletion, and idle processing carries
        // it out. The window is thus gone before the instrument, and before the link whose host it
        // was given.
        wxTheApp->ProcessIdle();
        instrument.reset();
    }

    // Lets frames through one at a time, completing reboots, until the status line shows text.
    bool RunUntilStatus(const wxString& text) {
        // Stops between two frames, so a test can look at the window in the middle of an update. A
        // reboot is completed only when no frame could be delivered. When neither step has
        // anything to do, the text can no longer appear and the result is false instead of an
        // endless loop.
        while (StatusLine(frame) != text) {
            if (!link.DeliverOne() && !instrument->CompleteReboot()) {
                return false;
            }
        }
        return true;
    }

    // Lets every queued frame through, completing each reboot the instrument was asked for.
    void Run() {
        // A completed reboot can queue new frames, so the link is drained again after each one.
        // The loop ends when the queue is empty and no reboot was waiting.
        do {
            link.DeliverAll();
        } while (instrument->CompleteReboot());
    }

    // Declared first because the instrument and the frame are both built on it, which also makes
    // it the last to be destroyed.
    Tarn::Port::CLoopbackLink link;
    // Optional so that TearDown can end the instrument at a chosen moment, while the link still
    // exists.
    std::optional<Instrument::CVirtualInstrument> instrument{std::in_place, link,
                                                             Instrument::SInstrumentConfig{}};
    // A plain pointer, since wxWidgets deletes a top-level window through Destroy(). TearDown does
    // that, unless a test deletes the frame and sets this to null.
    CImageTransferFrame* frame = new CImageTransferFrame(
        "Vela Sonet 2 OS Update", wxDefaultPosition, wxDefaultSize, &link.Host());
    wxButton* button = UpdateButton(frame);
};

TEST_F(WindowUpdateTest, TheButtonFollowsTheUpdateFromConnectToDone) {
    EXPECT_FALSE(button->IsEnabled());
    instrument->Plug();
    Run();
    EXPECT_EQ(StatusLine(frame), "Your current OS is v1.18.");
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(button->GetLabel(), "Update");

    Press(button);
    EXPECT_FALSE(button->IsEnabled());
    // Unlike Run, this completes no reboot, so the button is checked while the update is still
    // under way.
    link.DeliverAll();
    EXPECT_FALSE(button->IsEnabled());
    Run();

    EXPECT_EQ(StatusLine(frame), "Update completed successfully.");
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 100);
    EXPECT_EQ(button->GetLabel(), "Done");
    EXPECT_TRUE(button->IsEnabled());
    // Versions are whole numbers: 120 is what the window shows as v1.20, and 118 as v1.18.
    EXPECT_EQ(instrument->RunningVersion(), 120);
    EXPECT_EQ(instrument->RunningBuild(), 226);
}

TEST_F(WindowUpdateTest, UnpluggingAfterSuccessTurnsDoneIntoSendWhichUpdatesAgain) {
    instrument->Plug();
    Run();
    Press(button);
    Run();
    ASSERT_EQ(button->GetLabel(), "Done");

    instrument->Unplug();
    // Nothing is delivered between unplugging and these checks, so the window has to react within
    // Unplug itself.
    EXPECT_EQ(button->GetLabel(), "Send");
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(StatusLine(frame), "Please connect your Vela Sonet 2 to the USB port.");

    instrument->Plug();
    Run();
    EXPECT_EQ(StatusLine(frame), "Your current OS is v1.20.");
    // The instrument already runs v1.20 here, and an equal version does not disable the button.
    EXPECT_TRUE(button->IsEnabled());
    Press(button);
    Run();
    EXPECT_EQ(StatusLine(frame), "Update completed successfully.");
    EXPECT_EQ(button->GetLabel(), "Done");
}

TEST_F(WindowUpdateTest, TheHistoryKeepsAnUpdateFromItsStartToItsOutcome) {
    instrument->Plug();
    Run();
    Press(button);
    ASSERT_TRUE(RunUntilStatus("Sending update..."));
    nlohmann::json record = LastRecord();
    EXPECT_EQ(record["outcome"], "running");
    EXPECT_EQ(record["program"], "vela-os-update");
    EXPECT_EQ(record["before"]["version"], 118);
    EXPECT_EQ(record["before"]["build"], 214);
    EXPECT_EQ(record["texts"].back()["text"], "Sending update...");

    Run();
    ASSERT_EQ(button->GetLabel(), "Done");
    // The id is kept to show that the outcome goes into the record begun above, not into a second
    // one.
    const std::string id = record["id"];
    record = LastRecord();
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["outcome"], "succeeded");
    EXPECT_EQ(record["after"]["version"], 120);
    EXPECT_EQ(record["after"]["build"], 226);
    EXPECT_EQ(record["texts"].back()["text"], "Update completed successfully.");
    EXPECT_TRUE(record["errors"].empty());
}

TEST_F(WindowUpdateTest, TheHistoryKeepsAFailedUpdateWithItsError) {
    instrument->Plug();
    Run();
    Press(button);
    ASSERT_TRUE(RunUntilStatus("Sending update..."));
    // The failure must be recorded by the time Unplug returns, as no frame is delivered before the
    // history is read.
    instrument->Unplug();
    const nlohmann::json record = LastRecord();
    EXPECT_EQ(record["outcome"], "failed");
    // The version after a failed update is not known, so it is stored as null and not as the old
    // version.
    EXPECT_TRUE(record["after"].is_null());
    ASSERT_EQ(record["errors"].size(), 1u);
    EXPECT_EQ(record["errors"][0]["text"], StatusLine(frame));
    // Searching backwards from position 0 can match only at the start, so the result is 0 just
    // when the line begins with this prefix.
    EXPECT_EQ(StatusLine(frame).rfind("ERROR: ", 0), 0u);
}

TEST_F(WindowUpdateTest, AWindowClosedDuringAnUpdateLeavesItsRecordInterrupted) {
    instrument->Plug();
    Run();
    Press(button);
    ASSERT_TRUE(RunUntilStatus("Rebooting to update mode..."));
    // Deleted directly, because Destroy() would put the deletion off until idle processing and the
    // record would be read too early.
    delete frame;
    // Tells TearDown that there is no window left to destroy.
    frame = nullptr;
    EXPECT_EQ(LastRecord()["outcome"], "interrupted");
}

} // namespace
