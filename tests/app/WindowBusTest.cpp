// The whole tool over the virtual bus: the real window with its port factory, USB port and
// engine, and vela-instrument processes on a private bus.
#include "tests/app/WindowBusFixture.h"
#include "tests/support/EventLoop.h"
#include "usb/Event.h"
#include "usbport/PortUSBEvent.h"

#include <gtest/gtest.h>

namespace {

using Holm::Port::EVT_PORT_USB_ACCESS_DENIED;
using Holm::Port::EVT_PORT_USB_CONNECTED;
using Holm::Port::EVT_PORT_USB_DISCONNECTED;
using Holm::USB::EVT_USB_DEVICE_ARRIVED;
using VelaTest::CDeviceProcess;
using VelaTest::kConnectPrompt;
using VelaTest::kOlderOs;
using VelaTest::kSuccess;
using VelaTest::RunUntil;
using VelaTest::WindowBusTest;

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

// The first instrument keeps back its answer to the end of the transfer until the second has
// arrived, so that the second arrives while the first is connected and being updated.
TEST_F(WindowBusTest, ASecondInstrumentPluggedInDuringAnUpdateIsNotTouched) {
    std::vector<std::string> held = VelaTest::kTransferEndHeldUntilFreed;
    held.push_back("--events");
    CDeviceProcess& first = Plug("first", held);
    ASSERT_TRUE(AwaitStatus(kOlderOs));
    Press(button);
    ASSERT_TRUE(AwaitStatus("Sending update..."));
    const int disconnects = events.counts[EVT_PORT_USB_DISCONNECTED];
    const int arrivals = events.counts[EVT_USB_DEVICE_ARRIVED];

    CDeviceProcess& second = Plug("second", {"--events"});
    ASSERT_TRUE(AwaitEvents(EVT_USB_DEVICE_ARRIVED, arrivals + 1));
    ASSERT_EQ(events.counts[EVT_PORT_USB_DISCONNECTED], disconnects)
        << "the second instrument came only after the first had left";
    // Let go only once the answer is kept back: earlier, the signal would find nothing to free.
    ASSERT_TRUE(
        Await([&] { return first.ErrorOutput().find("in  it.ReqXfrEnd") != std::string::npos; }));
    first.Free();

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
