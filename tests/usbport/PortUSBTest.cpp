// The USB port over vela-instrument processes: connections, frames, write completions, transport
// and frame errors, the retry of a device held elsewhere, and the error texts.
#include "tests/usbport/PortFixture.h"

#include "port/MsgBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "tests/support/Frames.h"
#include "usb/Event.h"
#include "usbport/PortUSBEvent.h"

namespace VelaTest {
namespace {

using Holm::Port::EVT_PORT_USB_ACCESS_DENIED;
using Holm::Port::EVT_PORT_USB_CONNECTED;
using Holm::Port::EVT_PORT_USB_DISCONNECTED;
using Holm::Port::EVT_PORT_USB_ERROR;
using Holm::USB::CIOEvent;
using Holm::USB::CResultEvent;
using Holm::USB::EVT_USB_DEVICE_IN_USE;
using Holm::USB::EVT_USB_DEVICE_REMOVED;
using Holm::USB::EVT_USB_STREAM_ERROR;
using Holm::USB::EVT_USB_STREAM_INTERRUPT;
using Holm::USB::EVT_USB_STREAM_READ;
using Holm::USB::EVT_USB_STREAM_WRITE;
using Holm::USB::GetResultText;
using Holm::USB::SUSBResult;
using Tarn::Port::kProtocolControl;

using PortUSBTest = CPortTest;

TEST_F(PortUSBTest, ConnectsToTheInstrumentThatArrivesAndTellsEveryProtocol) {
    // Made before anything is attached, so the port starts closed and has to pick the instrument
    // up from its arrival.
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    port->Register(&control);
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->GetDeviceInfo(), nullptr);
    // Registering on a closed port makes no call; the connect comes later, with the device.
    EXPECT_TRUE(control.calls.empty());

    Plug("sonet", {"--max-message", "4096"});
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));
    EXPECT_EQ(window.Of(EVT_PORT_USB_CONNECTED)[0].text, "Vela Sonet 2");
    EXPECT_EQ(control.calls, std::vector<std::string>({"connect"}));
    EXPECT_TRUE(port->IsOpen());
    // The limit comes from the instrument: the option value 4096 is what the port reports.
    EXPECT_EQ(port->MaxMessageSize(), 4096);
    ASSERT_NE(port->GetDeviceInfo(), nullptr);
    EXPECT_EQ(port->GetDeviceInfo()->GetProductId(), 34);

    // A protocol that registers on an open port starts as if it had just connected.
    CRecordingProtocol display(port.get(), Tarn::Port::kProtocolDisplay);
    port->Register(&display);
    EXPECT_EQ(display.calls, std::vector<std::string>({"connect"}));
    port->Unregister(&display);
    // Recorders do not unregister themselves. They are declared after the port and so die first,
    // and the port would be left with pointers to dead objects.
    port->Unregister(&control);
}

TEST_F(PortUSBTest, APresentInstrumentIsOpenedWithThePort) {
    Plug("sonet", {"--max-message", "1024"});
    // The manager must know the instrument before the port is made, since this test is about
    // finding it during construction.
    ASSERT_TRUE(AwaitWindowEvents(Holm::USB::EVT_USB_DEVICE_ARRIVED, 1));
    auto port = MakePort();
    // No event loop runs between making the port and this check, so the device was opened by the
    // constructor itself.
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->MaxMessageSize(), 1024);
    // The port is open already, but the window still gets its connected event, through the loop.
    EXPECT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));
}

TEST_F(PortUSBTest, UnpluggingDisconnectsOnceAndPluggingBackConnectsOnce) {
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    port->Register(&control);
    Plug("sonet");
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));

    devices.back()->Unplug();
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_DISCONNECTED, 1));
    // A disconnect carries no text, unlike the connect, which names the product.
    EXPECT_EQ(window.Of(EVT_PORT_USB_DISCONNECTED)[0].text, "");
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->GetDeviceInfo(), nullptr);

    Plug("sonet");
    // Two, because the count still includes the first connection.
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 2));
    // Comparing the whole list also catches a doubled connect or disconnect, which a wait for a
    // count would miss.
    EXPECT_EQ(control.calls, std::vector<std::string>({"connect", "disconnect", "connect"}));
    EXPECT_TRUE(port->IsOpen());
    port->Unregister(&control);
}

TEST_F(PortUSBTest, AReplyIsDispatchedAndTheWriteCompletes) {
    Plug("sonet");
    ASSERT_TRUE(AwaitWindowEvents(Holm::USB::EVT_USB_DEVICE_ARRIVED, 1));
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    port->Register(&control);
    // Lets the connection be announced before the query goes out.
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));

    const int sequence = SendVersionQuery(*port, control);
    // A sent query yields a sequence number of 0 or more; -1 means that nothing was sent.
    ASSERT_GE(sequence, 0);
    const std::string reply = "message " + std::to_string(Tarn::Protocol::Ctrl::CRpyVersion::kId);
    ASSERT_TRUE(RunUntil([&] { return control.CountOf(reply) == 1; }));
    // The completion is not awaited: it must have been handled by the time the reply was, under
    // the sequence number that Send returned.
    EXPECT_EQ(control.CountOf("sent " + std::to_string(sequence)), 1u);
    EXPECT_EQ(window.Count(EVT_PORT_USB_ERROR), 0u);
    port->Unregister(&control);
}

TEST_F(PortUSBTest, WithoutADeviceNothingIsSent) {
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    port->Register(&control);
    // With no device, Send fails at once with -1, and the protocol hears neither a completion nor
    // an error.
    EXPECT_EQ(SendVersionQuery(*port, control), -1);
    EXPECT_TRUE(control.calls.empty());
    port->Unregister(&control);
}

// The stream may lose its device again before its opened event is handled: nothing connects.
TEST_F(PortUSBTest, AnOpenedEventForADeviceAlreadyGoneConnectsNobody) {
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    port->Register(&control);
    Holm::USB::CEvent opened(Holm::USB::EVT_USB_STREAM_OPENED, wxID_ANY);
    // Handed straight to the port, which handles it before the call returns, so the checks below
    // need no event loop. There is no device behind the event, which is the state being tested.
    port->ProcessEvent(opened);
    EXPECT_TRUE(control.calls.empty());
    // Without a device the size limit is 0, not a value left over or assumed.
    EXPECT_EQ(port->MaxMessageSize(), 0);
    port->Unregister(&control);
}

TEST_F(PortUSBTest, OnlyARegisteredWriterHearsOfItsCompletion) {
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    CRecordingProtocol gone(port.get(), 3);
    port->Register(&control);
    port->Register(&gone);
    // The object lives on after this, so a wrong call to it would show up in its list.
    port->Unregister(&gone);
    for (CRecordingProtocol* writer : {&gone, &control}) {
        CIOEvent written(EVT_USB_STREAM_WRITE, wxID_ANY);
        written.result = {0, 0};
        // The tag carries the writer's address. The port has to find it among the registered
        // protocols before calling it, because a writer may be gone when its completion arrives.
        written.tag = reinterpret_cast<uintptr_t>(writer);
        written.sequence = 41;
        port->ProcessEvent(written);
    }
    // Both events carry sequence 41, so a single entry here and none in the other list shows that
    // the tag decided who was told.
    EXPECT_EQ(control.calls, std::vector<std::string>({"sent 41"}));
    EXPECT_TRUE(gone.calls.empty());
    port->Unregister(&control);
}

TEST_F(PortUSBTest, AFrameWithABadCrcReachesNoHandlerAndIsReportedToAll) {
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    CRecordingProtocol transfer(port.get(), Tarn::Port::kProtocolImageTransfer);
    port->Register(&control);
    port->Register(&transfer);
    Bytes frame = MakeFrame(kProtocolControl, 0, Tarn::Protocol::Ctrl::CRpyVersion::kId, {1, 2});
    // Inverting the last byte is sure to change it, so the frame no longer agrees with its CRC.
    frame.back() ^= 0xFF;
    CIOEvent received(EVT_USB_STREAM_READ, wxID_ANY);
    received.result = {0, 0};
    received.SetData(frame.data(), static_cast<int>(frame.size()));
    port->ProcessEvent(received);

    // The frame was addressed to the control protocol, yet both get error 2 with detail 0, and
    // neither gets a message entry.
    EXPECT_EQ(control.calls, std::vector<std::string>({"error 2 0"}));
    EXPECT_EQ(transfer.calls, std::vector<std::string>({"error 2 0"}));
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_ERROR, 1));
    EXPECT_EQ(window.Of(EVT_PORT_USB_ERROR)[0].text, "Message CRC error");
    port->Unregister(&transfer);
    port->Unregister(&control);
}

// A transport failure on any of the stream's events: the port code every protocol gets.
struct STransportCase {
    const char* name;
    wxEventType type;
    // Transport code and system error; the second passes through unchanged as the detail of the
    // port error.
    SUSBResult result;
    int portCode;
};

class TransportErrorTest : public CPortTest, public testing::WithParamInterface<STransportCase> {};

TEST_P(TransportErrorTest, ReachesEveryProtocolMappedAndTheWindowWithItsText) {
    const STransportCase& failure = GetParam();
    auto port = MakePort();
    CRecordingProtocol control(port.get(), kProtocolControl);
    port->Register(&control);
    // The stream error travels as a plain result event, while read, write and interrupt use the
    // I/O event. The class must fit the type, since the port's handler receives the event as that
    // class.
    if (failure.type == EVT_USB_STREAM_ERROR) {
        CResultEvent event(failure.type, wxID_ANY);
        event.result = failure.result;
        port->ProcessEvent(event);
    } else {
        CIOEvent event(failure.type, wxID_ANY);
        event.result = failure.result;
        port->ProcessEvent(event);
    }
    // For ReadFailed, {7, 31} becomes "error 19 31": the code is mapped, the system error kept.
    EXPECT_EQ(control.calls,
              std::vector<std::string>({"error " + std::to_string(failure.portCode) + " " +
                                        std::to_string(failure.result.systemError)}));
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_ERROR, 1));
    // The window's text comes from the transport result, not from the mapped code, so codes that
    // share a port code can still differ in text.
    EXPECT_EQ(window.Of(EVT_PORT_USB_ERROR)[0].text, GetResultText(failure.result));
    port->Unregister(&control);
}

// The port code is the transport code plus 12, as in 7 to 19 and 32 to 44, with two exceptions in
// this table. 25 shares 36 with 24 instead of giving 37, and 34 shares 45 with 33 instead of
// giving 46.
INSTANTIATE_TEST_SUITE_P(
    Codes, TransportErrorTest,
    testing::Values(STransportCase{"ReadFailed", EVT_USB_STREAM_READ, {7, 31}, 19},
                    STransportCase{"WriteFailed", EVT_USB_STREAM_WRITE, {8, 31}, 20},
                    STransportCase{"InterruptFailed", EVT_USB_STREAM_INTERRUPT, {9, 0}, 21},
                    STransportCase{"OpenFailed", EVT_USB_STREAM_ERROR, {1, 2}, 13},
                    STransportCase{"Code24", EVT_USB_STREAM_ERROR, {24, 0}, 36},
                    STransportCase{"Code25SharesIt", EVT_USB_STREAM_ERROR, {25, 0}, 36},
                    STransportCase{"Code26", EVT_USB_STREAM_ERROR, {26, 0}, 38},
                    STransportCase{"Code32", EVT_USB_STREAM_ERROR, {32, 0}, 44},
                    STransportCase{"UnknownError", EVT_USB_STREAM_ERROR, {33, 0}, 45},
                    STransportCase{"Unfilled", EVT_USB_STREAM_ERROR, {34, 0}, 45}),
    [](const testing::TestParamInfo<STransportCase>& info) { return info.param.name; });

// The transport text a port code shows.
struct STextCase {
    int portCode;
    int32_t transportCode;
};

class PortErrorTextTest : public CPortTest, public testing::WithParamInterface<STextCase> {};

// Goes the other way from the mapping above, from a port code back to the transport's text. The
// port needs no device for it.
TEST_P(PortErrorTextTest, IsTheTransportsTextForTheCodeItCarries) {
    auto port = MakePort();
    const STextCase& text = GetParam();
    EXPECT_EQ(port->PortErrorText({text.portCode, 0}), GetResultText({text.transportCode, 0}));
}

// Subtracting 12 gives the transport code: 13 to 1, 35 to 23, 44 to 32. 37 shows the text of 24,
// in line with the shared code. 45 shows that of 34 rather than 33, and so do 12 and 46, just
// outside the mapped range. 0 stays 0.
INSTANTIATE_TEST_SUITE_P(Codes, PortErrorTextTest,
                         testing::Values(STextCase{0, 0}, STextCase{13, 1}, STextCase{35, 23},
                                         STextCase{36, 24}, STextCase{37, 24}, STextCase{38, 26},
                                         STextCase{44, 32}, STextCase{45, 34}, STextCase{12, 34},
                                         STextCase{46, 34}),
                         [](const testing::TestParamInfo<STextCase>& info) {
                             return "Code" + std::to_string(info.param.portCode);
                         });

TEST_F(PortUSBTest, TheUnknownCodeIsTheUnknownResult) {
    auto port = MakePort();
    // Pins the wording itself; the table above compares with GetResultText and would follow a
    // changed text.
    EXPECT_EQ(port->PortErrorText({45, 0}), "Unknown result");
}

TEST_F(PortUSBTest, AnInUseReportForAnotherSlotIsPassedOn) {
    Plug("sonet");
    auto port = MakePort();
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));
    // One past the port's own slot, so it cannot be the device the port has open.
    const int other = port->GetDeviceInfo()->GetSlotIndex() + 1;
    // Reported through the factory as the manager would do it, so the event takes the whole chain,
    // past the port, to the window.
    factory.OnDeviceError(other, {2, 5});
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_IN_USE, 1));
    EXPECT_EQ(window.Of(EVT_USB_DEVICE_IN_USE)[0].deviceIndex, other);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(window.Count(EVT_PORT_USB_ACCESS_DENIED), 0u);
}

// A device held by another application is tried once more after 500 ms, then reported.
TEST_F(PortUSBTest, AnInstrumentHeldElsewhereEndsInOneAccessDenied) {
    auto port = MakePort();
    // Busy for ten minutes, far longer than the retry delay, so the second try fails as well.
    Plug("busy", {"--busy-ms", "600000"});
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_ACCESS_DENIED, 1));
    const SWindowEvent denied = window.Of(EVT_PORT_USB_ACCESS_DENIED)[0];
    EXPECT_EQ(denied.text, "Access denied");
    // The sole device on a fresh bus gets slot 0.
    EXPECT_EQ(denied.deviceIndex, 0);
    EXPECT_FALSE(port->IsOpen());

    devices.back()->Unplug();
    // Waiting for the removal keeps the loop running after the report, so a second access denied
    // sent in the meantime would be counted below.
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_REMOVED, 1));
    EXPECT_EQ(window.Count(EVT_PORT_USB_ACCESS_DENIED), 1u);
    // The port took the in-use reports for itself; the window learns of the busy device through
    // the access denied event alone.
    EXPECT_EQ(window.Count(EVT_USB_DEVICE_IN_USE), 0u);
}

TEST_F(PortUSBTest, APassivePortWithoutADeviceHasNoStreamAndNeverRetries) {
    auto port = MakePort(true);
    EXPECT_FALSE(port->IsOpen());
    // Unlike a normal port without a device, a passive one returns an info object. It is a blank
    // one, with product id -1 and an empty name, so a null check does not tell whether a device is
    // there.
    ASSERT_NE(port->GetDeviceInfo(), nullptr);
    EXPECT_EQ(port->GetDeviceInfo()->GetProductId(), -1);
    EXPECT_EQ(port->GetDeviceInfo()->GetProductName(), "");
    EXPECT_FALSE(port->Reopen());

    // The same in-use result that a port with an open device passed on for another slot becomes
    // access denied here, for slot 4, though nothing is attached.
    factory.OnDeviceError(4, {2, 5});
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_ACCESS_DENIED, 1));
    EXPECT_EQ(window.Of(EVT_PORT_USB_ACCESS_DENIED)[0].deviceIndex, 4);
}

TEST_F(PortUSBTest, ReopenMovesToAnotherFreeInstrument) {
    Plug("first");
    ASSERT_TRUE(AwaitWindowEvents(Holm::USB::EVT_USB_DEVICE_ARRIVED, 1));
    Plug("second");
    // Both must be known before the port is made, or Reopen would have nothing to move to.
    ASSERT_TRUE(AwaitWindowEvents(Holm::USB::EVT_USB_DEVICE_ARRIVED, 2));
    auto port = MakePort();
    ASSERT_TRUE(port->IsOpen());
    // Which of the two the port takes first is not assumed; the slot is noted and compared later.
    const int first = port->GetDeviceInfo()->GetSlotIndex();

    EXPECT_TRUE(port->Reopen());
    ASSERT_TRUE(port->IsOpen());
    // Closing and taking the same instrument again would also leave the port open, so the slot has
    // to differ.
    EXPECT_NE(port->GetDeviceInfo()->GetSlotIndex(), first);
}

// A busy device that cannot be the instrument (another product's class) is no concern of the
// port's: the report goes on to the window, and nothing is retried or reported.
TEST_F(PortUSBTest, AnInUseReportForAnotherProductIsPassedOn) {
    auto port = MakePort();
    Plug("lumen", {"--product", "lumen", "--busy-ms", "600000"});
    ASSERT_TRUE(AwaitWindowEvents(EVT_USB_DEVICE_IN_USE, 1));
    // A matching instrument now connects, which shows that the busy one did not tie the port up.
    // It also keeps the loop running before the count below.
    Plug("sonet");
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));
    EXPECT_EQ(window.Count(EVT_PORT_USB_ACCESS_DENIED), 0u);
}

// A port made for one device takes that device, not the first free one.
TEST_F(PortUSBTest, APortMadeForOneDeviceOpensThatOne) {
    Plug("first");
    Plug("second");
    // With both known, the port has a real choice, and opening the second cannot be down to
    // timing.
    ASSERT_TRUE(AwaitWindowEvents(Holm::USB::EVT_USB_DEVICE_ARRIVED, 2));
    const std::string chosen = devices.back()->DevicePath();
    // Built directly because MakePort has no parameter for the device to follow.
    Holm::Port::CPortUSB port(&factory, kSonet, &window, false, Holm::USB::CFollowedDevice(chosen));
    ASSERT_TRUE(port.IsOpen());
    // The port tells its slot and the factory turns that into a path, which identifies the process
    // whichever slot it was given.
    EXPECT_EQ(factory.GetDevicePath(port.GetDeviceInfo()->GetSlotIndex()), chosen);
}

// While it follows its instrument, the port passes others on and takes that one when it is back.
TEST_F(PortUSBTest, AFollowingPortTakesItsInstrumentAlone) {
    Plug("sonet");
    auto port = MakePort();
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 1));
    // Called while the instrument is still connected, so the port knows which one to wait for
    // after the unplug.
    port->FollowDevice();
    devices.back()->Unplug();
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_DISCONNECTED, 1));

    // Counted here instead of assumed, since the port may have taken the first instrument's
    // arrival before it reached the window.
    const size_t arrivals = window.Count(Holm::USB::EVT_USB_DEVICE_ARRIVED);
    Plug("other");
    ASSERT_TRUE(AwaitWindowEvents(Holm::USB::EVT_USB_DEVICE_ARRIVED, arrivals + 1));
    // The other one is the same product and free, so a port that was not following would be
    // expected to take it. The arrival has reached the window by now, so the port has already let
    // it pass.
    EXPECT_FALSE(port->IsOpen());
    // Attached under the same name as before but as a new process, hence devices.back() in the
    // path check.
    Plug("sonet");
    ASSERT_TRUE(AwaitWindowEvents(EVT_PORT_USB_CONNECTED, 2));
    EXPECT_EQ(factory.GetDevicePath(port->GetDeviceInfo()->GetSlotIndex()),
              devices.back()->DevicePath());
    // The arrival the port took did not reach the window.
    EXPECT_EQ(window.Count(Holm::USB::EVT_USB_DEVICE_ARRIVED), arrivals + 1);
}

} // namespace
} // namespace VelaTest
