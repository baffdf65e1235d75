// The whole tool over the libusb backend: the real window with its port factory, USB port and
// engine updates the instrument emulated as a USB device, through its reboot into the update
// program and its restart into the new operating system.
#include "app/ImageTransferApp.h"
#include "tests/app/WindowHarness.h"
#include "tests/libusb/EmulatedInstrument.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"
#include "usb/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <linux/capability.h>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <wx/eventfilter.h>

namespace {

using VelaTest::RunUntil;

constexpr const char* kTitle = "Vela Sonet 2 OS Update";
constexpr const char* kOlderOs = "Your current OS is v1.18.";
constexpr const char* kSuccess = "Update completed successfully.";
// What a user who may not open the instrument's device reads.
constexpr const char* kNotPermitted =
    "Unable to open device: This user may not open the instrument's USB device: install the "
    "vela-os-update package, whose udev rule grants access to the user at the seat and, from a "
    "remote shell, to the members of the plugdev group (sudo adduser $USER plugdev, then log in "
    "again); then unplug the instrument and plug it in again.";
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

// The calling thread, and the threads it starts, open files as the files' modes say, as a user
// does: without the capabilities that let root open any file. The destructor gives them back.
class CFileModesHold {
public:
    CFileModesHold() {
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct held[2] = {m_saved[0], m_saved[1]};
        held[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
        syscall(SYS_capset, &m_header, held);
    }
    ~CFileModesHold() { syscall(SYS_capset, &m_header, m_saved); }
    CFileModesHold(const CFileModesHold&) = delete;
    CFileModesHold& operator=(const CFileModesHold&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
};

// Counts the removals of devices the tool hears of.
class CRemovals : public wxEventFilter {
public:
    CRemovals() { wxEvtHandler::AddFilter(this); }
    ~CRemovals() override { wxEvtHandler::RemoveFilter(this); }
    CRemovals(const CRemovals&) = delete;
    CRemovals& operator=(const CRemovals&) = delete;

    int FilterEvent(wxEvent& event) override {
        count += event.GetEventType() == Holm::USB::EVT_USB_DEVICE_REMOVED;
        return Event_Skip;
    }

    int count = 0;
};

// The device node may be opened by no one: the window names the rule that grants access. With
// access again, unplugged and plugged in again as the text says, the instrument is found.
TEST_F(LibusbWindowTest, AUserWithoutAccessIsToldToInstallTheRule) {
    instrument.Plug();
    instrument.DenyAccess();
    std::optional<CFileModesHold> asAUser(std::in_place);
    // The GUI thread identifies devices on threads it starts, once it hears of the device.
    const bool told = RunUntil([&] { return StatusLine(frame) == kNotPermitted; });
    asAUser.reset();
    ASSERT_TRUE(told) << StatusLine(frame);
    EXPECT_FALSE(button->IsEnabled());

    CRemovals removals;
    instrument.Unplug();
    ASSERT_TRUE(RunUntil([&] { return removals.count == 1; }));
    instrument.Plug();
    ASSERT_TRUE(RunUntil([&] { return StatusLine(frame) == kOlderOs; })) << StatusLine(frame);
    EXPECT_TRUE(button->IsEnabled());
}

} // namespace
