/*
 * Turns protocol calls and window events into plain strings and structs, which the tests compare
 * once the event loop has run. Events end at the window recorder, whose handlers copy what they
 * need and do not skip. The fixture's helpers attach processes, make ports on the shared factory
 * and wait on the recorder's counts. Those counts run from the start of the test, so a later wait
 * for the same type asks for the total.
 */
#include "tests/usbport/PortFixture.h"

#include "port/BitStream.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "tests/support/Frames.h"
#include "usb/Event.h"
#include "usbport/PortUSBEvent.h"

#include <algorithm>

namespace VelaTest {

using Holm::Port::CPortUSBEvent;
using Holm::Port::CPortUSBEventEx;
using Holm::USB::CEvent;

// 34 is the product id the port tests read back from a connected Sonet.
const CDeviceFilter CPortTest::kSonet{34, 0};

void CRecordingProtocol::OnSent(int sequence) {
    calls.push_back("sent " + std::to_string(sequence));
}

// Notes the id from the header and leaves the stream unread, so the message body is not checked
// here.
void CRecordingProtocol::OnMessage(CBitStream&, const Tarn::Port::SMsgHeader* header) {
    calls.push_back("message " + std::to_string(header->messageId));
}

void CRecordingProtocol::OnError(const Tarn::Port::SPortError& error) {
    calls.push_back("error " + std::to_string(error.code) + " " + std::to_string(error.detail));
}

size_t CRecordingProtocol::CountOf(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

CWindowRecorder::CWindowRecorder() {
    for (const wxEventType type :
         {Holm::USB::EVT_USB_DEVICE_ARRIVED, Holm::USB::EVT_USB_DEVICE_REMOVED,
          Holm::USB::EVT_USB_DEVICE_IN_USE, Holm::USB::EVT_USB_DEVICE_ERROR}) {
        // The loop holds plain event types, and the tag gives Bind the class to hand to the
        // handler. Each listed type must really be sent as that class, since the event is cast to
        // it without a check.
        Bind(wxEventTypeTag<CEvent>(type), [this](CEvent& event) {
            events.push_back({event.GetEventType(), event.text.ToStdString(), event.deviceIndex});
        });
    }
    for (const wxEventType type :
         {Holm::Port::EVT_PORT_USB_ERROR, Holm::Port::EVT_PORT_USB_DISCONNECTED,
          Holm::Port::EVT_PORT_USB_CONNECTED}) {
        Bind(wxEventTypeTag<CPortUSBEvent>(type), [this](CPortUSBEvent& event) {
            // No slot is taken from these port events, so -1 is stored; a test should not read
            // deviceIndex for them.
            events.push_back({event.GetEventType(), event.text.ToStdString(), -1});
        });
    }
    // Bound apart from the other port events because it comes as the extended class, which carries
    // the slot.
    Bind(Holm::Port::EVT_PORT_USB_ACCESS_DENIED, [this](CPortUSBEventEx& event) {
        events.push_back({event.GetEventType(), event.text.ToStdString(), event.deviceIndex});
    });
}

size_t CWindowRecorder::Count(wxEventType type) const {
    return Of(type).size();
}

std::vector<SWindowEvent> CWindowRecorder::Of(wxEventType type) const {
    std::vector<SWindowEvent> found;
    // Arrival order is kept, so [0] is the earliest event of the type.
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [type](const SWindowEvent& event) { return event.type == type; });
    return found;
}

void CPortTest::Plug(const std::string& name, const std::vector<std::string>& options) {
    // Does not wait for the manager's report; the test has to await the event it needs.
    devices.push_back(std::make_unique<CDeviceProcess>(bus, name, options));
}

std::unique_ptr<Holm::Port::CPortUSB> CPortTest::MakePort(bool passive) {
    // The port gets plain pointers to the fixture's factory and window, so it must be destroyed
    // before the fixture, as a local of the test is.
    return std::make_unique<Holm::Port::CPortUSB>(&factory, kSonet, &window, passive);
}

bool CPortTest::AwaitWindowEvents(wxEventType type, size_t count) {
    // At least the count, so extra events do not stall the wait; a test that allows no extras
    // checks Count afterwards.
    return RunUntil([&] { return window.Count(type) >= count; });
}

int CPortTest::SendVersionQuery(Holm::Port::CPortUSB& port, Tarn::Port::CProtocolBase& protocol) {
    Bytes query = MakeFrame(Tarn::Port::kProtocolControl, Tarn::Protocol::Ctrl::CCtrlBase::kVersion,
                            Tarn::Protocol::Ctrl::CQryVersion::kId, {});
    CBitStream stream;
    // Lengths and positions of the stream are in bits, hence the factor on the byte count.
    stream.Attach(query.data(), static_cast<uint32_t>(query.size()) * kBitsPerByte);
    // Puts the position at the end, where it would stand had the frame been written through the
    // stream.
    stream.SetPosition(static_cast<uint32_t>(query.size()) * kBitsPerByte);
    return port.Send(&protocol, stream);
}

} // namespace VelaTest
