// The whole tool over the virtual bus: the real window with its port factory, USB port and
// engine, and vela-instrument processes on a private bus.
#include "app/ImageTransferApp.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"
#include "usb/Event.h"
#include "usbport/PortUSBEvent.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wx/eventfilter.h>

namespace {

using Holm::Port::EVT_PORT_USB_ACCESS_DENIED;
using Holm::Port::EVT_PORT_USB_CONNECTED;
using Holm::Port::EVT_PORT_USB_DISCONNECTED;
using Holm::USB::EVT_USB_DEVICE_ARRIVED;
using VelaTest::CDeviceProcess;
using VelaTest::RunUntil;

constexpr const char* kTitle = "Vela Sonet 2 OS Update";
constexpr const char* kConnectPrompt = "Please connect your Vela Sonet 2 to the USB port.";
constexpr const char* kOlderOs = "Your current OS is v1.18.";
constexpr const char* kSuccess = "Update completed successfully.";

// Counts the events of the USB layer as the toolkit hands them to their first handler.
class CEventCount : public wxEventFilter {
public:
    CEventCount() { wxEvtHandler::AddFilter(this); }
    ~CEventCount() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override {
        ++counts[event.GetEventType()];
        return Event_Skip;
    }

    std::map<wxEventType, int> counts;
};

class WindowBusTest : public testing::Test {
protected:
    WindowBusTest() { wxGetApp().SetMainWindow(frame); }
    ~WindowBusTest() override {
        if (!wxTheApp->IsScheduledForDestruction(frame)) {
            frame->Destroy();
        }
        wxTheApp->ProcessIdle();
    }

    CDeviceProcess& Plug(const std::string& name, const std::vector<std::string>& options = {}) {
        devices.push_back(std::make_unique<CDeviceProcess>(bus, name, options));
        return *devices.back();
    }

    bool AwaitStatus(const std::string& text) {
        return RunUntil([&] { return StatusLine(frame) == text; });
    }
    bool AwaitEvents(wxEventType type, int count) {
        return RunUntil([&] { return events.counts[type] >= count; });
    }
    bool AwaitUpdateButton() {
        return RunUntil([&] { return button->IsEnabled(); });
    }

    // Presses Update and waits for the end of the update.
    void UpdateToSuccess() {
        ASSERT_TRUE(AwaitUpdateButton());
        ASSERT_EQ(button->GetLabel(), "Update");
        Press(button);
        ASSERT_TRUE(AwaitStatus(kSuccess)) << StatusLine(frame);
        EXPECT_EQ(button->GetLabel(), "Done");
        EXPECT_TRUE(button->IsEnabled());
        EXPECT_EQ(ProgressBar(frame)->GetValue(), 100);
    }

    VelaTest::CTempBus bus;
    std::vector<std::unique_ptr<CDeviceProcess>> devices;
    CEventCount events;
    CImageTransferFrame* frame = new CImageTransferFrame(kTitle, wxDefaultPosition, wxDefaultSize);
    wxButton* button = UpdateButton(frame);
};

TEST_F(WindowBusTest, UpdatesTheInstrumentAndDoneEndsTheWindow) {
    EXPECT_EQ(StatusLine(frame), kConnectPrompt);
    EXPECT_FALSE(button->IsEnabled());
    CDeviceProcess& instrument = Plug("sonet", {"--events"});
    ASSERT_TRUE(AwaitStatus(kOlderOs));

    UpdateToSuccess();
    // Connected to its operating system, its update program, and the new operating system.
    EXPECT_EQ(events.counts[EVT_PORT_USB_CONNECTED], 3);
    EXPECT_NE(instrument.ErrorOutput().find("v1.20 build 226"), std::string::npos);

    Press(button);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

TEST_F(WindowBusTest, AnInstrumentHeldElsewhereIsRetriedThenTheWindowWarns) {
    CModalAnswer answer(wxID_OK);
    Plug("busy", {"--busy-ms", "600000"});
    ASSERT_TRUE(RunUntil([&] { return !answer.questions.empty(); }));
    ASSERT_EQ(answer.questions.size(), 1u);
    EXPECT_EQ(answer.questions[0].caption, "Unable To Contact Vela Sonet 2");
    EXPECT_EQ(answer.questions[0].message,
              "Unable to contact the Vela Sonet 2 connected to the USB-port. The instrument "
              "appears to be in use by another application.\n\nPlease make sure that you have no "
              "other Vela applications running, then re-connect instrument or restart this "
              "application.");
    EXPECT_EQ(answer.questions[0].style & (wxOK | wxICON_EXCLAMATION), wxOK | wxICON_EXCLAMATION);
    EXPECT_EQ(events.counts[EVT_PORT_USB_ACCESS_DENIED], 1);
    EXPECT_FALSE(button->IsEnabled());

    // Re-connected once the other application has let go, it is found.
    devices.back()->Unplug();
    ASSERT_TRUE(AwaitEvents(Holm::USB::EVT_USB_DEVICE_REMOVED, 1));
    Plug("busy");
    ASSERT_TRUE(AwaitStatus(kOlderOs));
    EXPECT_EQ(answer.questions.size(), 1u);
}

// An instrument that dies at a step of the update, the way a pulled cable with a crashed driver
// looks, and comes back as it would after that step: the update runs again to success.
struct SKillCase {
    const char* name;
    const char* killAt; // the request the instrument dies on
    bool afterUpdatePressed;
    const char* reportedBy; // the client whose request was lost
    const char* restartOs;  // what it has when it comes back
    const char* statusOnReturn;
};

class KillTest : public WindowBusTest, public testing::WithParamInterface<SKillCase> {};

TEST_P(KillTest, TheUpdateRunsAgainToSuccess) {
    const SKillCase& kill = GetParam();
    CDeviceProcess& instrument = Plug("sonet", {"--kill", kill.killAt, "--events"});
    if (kill.afterUpdatePressed) {
        ASSERT_TRUE(AwaitStatus(kOlderOs));
        Press(button);
    }
    ASSERT_TRUE(
        RunUntil([&] { return instrument.ErrorOutput().find("killed") != std::string::npos; }));
    const int connects = events.counts[EVT_PORT_USB_CONNECTED];
    instrument.Kill();
    // The request it died on was never taken.
    const wxString lost = wxString::Format("%s::OnError 20 (%s)", kill.reportedBy,
                                           Holm::USB::GetResultText({8, 1167}));
    ASSERT_TRUE(AwaitStatus(Unwrapped(lost))) << StatusLine(frame);
    EXPECT_FALSE(button->IsEnabled());

    Plug("sonet", {"--os", kill.restartOs});
    ASSERT_TRUE(AwaitEvents(EVT_PORT_USB_CONNECTED, connects + 1));
    ASSERT_TRUE(AwaitStatus(kill.statusOnReturn)) << StatusLine(frame);
    UpdateToSuccess();
}

// The operating system is gone once erasing has begun, and back, new, once the image is in.
constexpr const char* kNoOs = "Connected, but unable to get OS version and build.";
INSTANTIATE_TEST_SUITE_P(
    Steps, KillTest,
    testing::Values(SKillCase{"VersionQueries", "ctrl.QryVersionSpec", false, "CtrlProtocol",
                              "older", kOlderOs},
                    SKillCase{"WaitingForUpdateMode", "ctrl.ReqReboot", true, "CtrlProtocol",
                              "older", kOlderOs},
                    SKillCase{"Erase", "it.ReqErase:2", true, "CITProtocol", "none", kNoOs},
                    SKillCase{"MidTransfer", "it.ReqXfrData:7", true, "CITProtocol", "none", kNoOs},
                    SKillCase{"WaitingForRestart", "ctrl.ReqReboot:2", true, "CtrlProtocol",
                              "current", "Your current OS is v1.20."}),
    [](const testing::TestParamInfo<SKillCase>& info) { return info.param.name; });

// The first instrument takes its time over the end of the transfer, so that the second arrives
// while the first is connected and being updated.
TEST_F(WindowBusTest, ASecondInstrumentPluggedInDuringAnUpdateIsNotTouched) {
    Plug("first", {"--delay", "it.ReqXfrEnd", "--delay-ms", "10000"});
    ASSERT_TRUE(AwaitStatus(kOlderOs));
    Press(button);
    ASSERT_TRUE(AwaitStatus("Sending update..."));
    const int disconnects = events.counts[EVT_PORT_USB_DISCONNECTED];
    const int arrivals = events.counts[EVT_USB_DEVICE_ARRIVED];

    CDeviceProcess& second = Plug("second", {"--events"});
    ASSERT_TRUE(AwaitEvents(EVT_USB_DEVICE_ARRIVED, arrivals + 1));
    ASSERT_EQ(events.counts[EVT_PORT_USB_DISCONNECTED], disconnects)
        << "the second instrument came only after the first had left";

    ASSERT_TRUE(AwaitStatus(kSuccess)) << StatusLine(frame);
    const std::string log = second.ErrorOutput();
    EXPECT_NE(log.find("open (read)"), std::string::npos) << log;
    EXPECT_EQ(log.find("open (read and write)"), std::string::npos) << log;
    EXPECT_EQ(log.find("in  "), std::string::npos) << log;
}

TEST_F(WindowBusTest, AVelaLumenIsIdentifiedButNeverOpenedNorUpdated) {
    CDeviceProcess& lumen = Plug("lumen", {"--product", "lumen", "--events"});
    ASSERT_TRUE(AwaitEvents(EVT_USB_DEVICE_ARRIVED, 1));
    EXPECT_EQ(StatusLine(frame), kConnectPrompt);
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(events.counts[EVT_PORT_USB_CONNECTED], 0);
    const std::string log = lumen.ErrorOutput();
    EXPECT_NE(log.find("open (read)"), std::string::npos) << log;
    EXPECT_EQ(log.find("open (read and write)"), std::string::npos) << log;
    EXPECT_EQ(log.find("in  "), std::string::npos) << log;
}

} // namespace
