// The window through a whole update, against the virtual instrument on a loopback link.
#include "app/ImageTransferApp.h"
#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "tests/app/WindowHarness.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

class WindowUpdateTest : public testing::Test {
protected:
    void SetUp() override { wxGetApp().SetMainWindow(frame); }

    void TearDown() override {
        if (!wxTheApp->IsScheduledForDestruction(frame)) {
            frame->Destroy();
        }
        wxTheApp->ProcessIdle();
        instrument.reset();
    }

    // Lets every queued frame through, completing each reboot the instrument was asked for.
    void Run() {
        do {
            link.DeliverAll();
        } while (instrument->CompleteReboot());
    }

    Tarn::Port::CLoopbackLink link;
    std::optional<Instrument::CVirtualInstrument> instrument{std::in_place, link,
                                                             Instrument::SInstrumentConfig{}};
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
    link.DeliverAll();
    EXPECT_FALSE(button->IsEnabled());
    Run();

    EXPECT_EQ(StatusLine(frame), "Update completed successfully.");
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 100);
    EXPECT_EQ(button->GetLabel(), "Done");
    EXPECT_TRUE(button->IsEnabled());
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
    EXPECT_EQ(button->GetLabel(), "Send");
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(StatusLine(frame), "Please connect your Vela Sonet 2 to the USB port.");

    instrument->Plug();
    Run();
    EXPECT_EQ(StatusLine(frame), "Your current OS is v1.20.");
    EXPECT_TRUE(button->IsEnabled());
    Press(button);
    Run();
    EXPECT_EQ(StatusLine(frame), "Update completed successfully.");
    EXPECT_EQ(button->GetLabel(), "Done");
}

} // namespace
