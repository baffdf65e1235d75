// The port factory: its reports along the chain, and the streams it makes for ports.
#include "tests/usbport/PortFixture.h"

#include "usb/Event.h"
#include "usbport/PortUSBEvent.h"

#include <functional>

namespace VelaTest {
namespace {

using Holm::USB::CFactory;
using Holm::USB::EVT_USB_DEVICE_ARRIVED;
using Holm::USB::EVT_USB_DEVICE_ERROR;
using Holm::USB::EVT_USB_DEVICE_IN_USE;
using Holm::USB::EVT_USB_DEVICE_REMOVED;
using Holm::USB::GetResultText;

using FactoryTest = CPortTest;

// One manager report and the event it becomes at the end of the chain.
struct SReportCase {
    // The generator at the end of the suite turns this into the test's name, so it must be unique
    // in the table and hold just letters, digits or underscores.
    const char* name;
    std::function<void(CFactory&)> report;
    wxEventType type;
    // Slot the event has to carry, or -1 for a report that concerns no slot.
    int deviceIndex;
    std::string text;
};

class FactoryReportTest : public CPortTest, public testing::WithParamInterface<SReportCase> {};

// Calls the factory's callbacks directly, with no instrument process attached, so the event seen
// can come from nowhere but the report.
TEST_P(FactoryReportTest, BecomesOneEventForTheChain) {
    const SReportCase& report = GetParam();
    report.report(factory);
    ASSERT_TRUE(RunUntil([&] { return !window.events.empty(); }));
    // The wait ends at the first event; this stops a second one that came with it from going
    // unnoticed.
    ASSERT_EQ(window.events.size(), 1u);
    EXPECT_EQ(window.events[0].type, report.type);
    EXPECT_EQ(window.events[0].deviceIndex, report.deviceIndex);
    EXPECT_EQ(window.events[0].text, report.text);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FactoryReportTest,
    testing::Values(SReportCase{"Arrived", [](CFactory& f) { f.OnDeviceArrived(3); },
                                EVT_USB_DEVICE_ARRIVED, 3, ""},
                    SReportCase{"Removed", [](CFactory& f) { f.OnDeviceRemoved(4); },
                                EVT_USB_DEVICE_REMOVED, 4, ""},
                    SReportCase{"InUse",
                                [](CFactory& f) {
                                    // In-use and plain device errors enter through the same
                                    // callback, and the result tells them apart: {2, 5} becomes
                                    // the in-use event, while {9, 31} below becomes a device
                                    // error.
                                    f.OnDeviceError(5, {2, 5});
                                },
                                EVT_USB_DEVICE_IN_USE, 5, GetResultText({2, 5}).ToStdString()},
                    SReportCase{"DeviceError",
                                [](CFactory& f) {
                                    f.OnDeviceError(6, {9, 31});
                                },
                                EVT_USB_DEVICE_ERROR, 6, GetResultText({9, 31}).ToStdString()},
                    SReportCase{"ManagerError",
                                [](CFactory& f) {
                                    // OnError names no slot, yet shares the device error's event
                                    // type, so a receiver tells the two apart by the index -1.
                                    f.OnError({16, 5});
                                },
                                EVT_USB_DEVICE_ERROR, -1, GetResultText({16, 5}).ToStdString()}),
    [](const testing::TestParamInfo<SReportCase>& info) { return info.param.name; });

// Slots freed out of order leave the remaining instrument in a slot above the count of known
// devices: it is offered all the same.
TEST_F(FactoryTest, OffersAFreeMatchingInstrumentInAnySlot) {
    Plug("first");
    // Awaited before the second plug, so that entry [1] of the arrivals is surely the second
    // instrument.
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_ARRIVED, 1));
    Plug("second");
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_ARRIVED, 2));
    const int second = window.Of(EVT_USB_DEVICE_ARRIVED)[1].deviceIndex;
    devices.front()->Unplug();
    // The first slot must be free before the stream is asked for, or the factory could rightly
    // offer that one.
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_REMOVED, 1));

    // The last argument chooses what happens when nothing matches: true gives nullptr, false gives
    // a closed stream that waits. With true, a non-null result already proves that an instrument
    // was found.
    auto stream = factory.CreateStream(kSonet, &window, wxID_ANY, true);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->IsOpen());
    EXPECT_EQ(stream->GetDeviceIndex(), second);
}

TEST_F(FactoryTest, AnInstrumentMarkedInUseIsNotOffered) {
    Plug("sonet");
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_ARRIVED, 1));
    // The instrument stays attached and matches the filter, so the mark is the one thing that
    // keeps it from being offered.
    factory.SetDeviceInUse(window.Of(EVT_USB_DEVICE_ARRIVED)[0].deviceIndex);

    EXPECT_EQ(factory.CreateStream(kSonet, &window, wxID_ANY, true), nullptr);
    // Same request with false: the caller gets a stream object, closed and without device info, in
    // place of nullptr.
    auto waiting = factory.CreateStream(kSonet, &window, wxID_ANY, false);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->IsOpen());
    EXPECT_EQ(waiting->GetDeviceInfo(), nullptr);
}

TEST_F(FactoryTest, AnotherProductIsNotOffered) {
    Plug("lumen", {"--product", "lumen"});
    // Without this wait the nullptr below could just mean that the instrument had not been found
    // yet.
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_ARRIVED, 1));
    EXPECT_EQ(factory.CreateStream(kSonet, &window, wxID_ANY, true), nullptr);
}

} // namespace
} // namespace VelaTest
