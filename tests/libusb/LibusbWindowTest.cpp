// The whole tool over the libusb backend: the real window with its port factory, USB port and
// engine updates the instrument emulated as a USB device, through its reboot into the update
// program and its restart into the new operating system.
#include "app/ImageTransferApp.h"
#include "tests/app/WindowHarness.h"
#include "tests/libusb/EmulatedInstrument.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using VelaTest::RunUntil;

constexpr const char* kTitle = "Vela Sonet 2 OS Update";
constexpr const char* kOlderOs = "Your current OS is v1.18.";
constexpr const char* kSuccess = "Update completed successfully.";
// A whole image through the emulated device, on a machine shared with other builds.
constexpr auto kUpdatePatience = std::chrono::seconds(120);

// The instrument is made before the window starts libusb; the virtual bus is an empty private
// directory.
class LibusbWindowTest : public testing::Test {
protected:
    LibusbWindowTest() { wxGetApp().SetMainWindow(frame); }
    ~LibusbWindowTest() override {
        if (!wxTheApp->IsScheduledForDestruction(frame)) {
            frame->Destroy();
        }
        wxTheApp->ProcessIdle();
    }

    VelaTest::CTempBus bus;
    LibusbTest::CEmulatedInstrument instrument;
    CImageTransferFrame* frame = new CImageTransferFrame(kTitle, wxDefaultPosition, wxDefaultSize);
    wxButton* button = UpdateButton(frame);
};

TEST_F(LibusbWindowTest, UpdatesTheInstrumentThroughItsReboots) {
    instrument.Plug();
    ASSERT_TRUE(RunUntil([&] { return StatusLine(frame) == kOlderOs; })) << StatusLine(frame);
    ASSERT_TRUE(button->IsEnabled());

    const std::vector<std::string> expected{kOlderOs,
                                            "Rebooting to update mode...",
                                            "Freeing space for update...",
                                            "Sending update...",
                                            "Restarting...",
                                            "Waiting for reboot to complete...",
                                            kSuccess};
    CStatusLog shown(frame);
    Press(button);
    // Until the end, or a text that is not among the expected ones.
    RunUntil(
        [&] {
            shown.Look();
            return shown.texts.back() == kSuccess ||
                   std::find(expected.begin(), expected.end(), shown.texts.back()) ==
                       expected.end();
        },
        kUpdatePatience);
    ASSERT_EQ(shown.texts, expected);
    EXPECT_EQ(button->GetLabel(), "Done");
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 100);

    // It rebooted twice on its own: plugged in, then away and back for each reboot.
    EXPECT_EQ(instrument.Changes(), 5);
    const Instrument::SRunningProgram running = instrument.Running();
    EXPECT_EQ(running.imageKind, 0);
    EXPECT_EQ(running.version, 120);
    EXPECT_EQ(running.build, 226);
}

} // namespace
