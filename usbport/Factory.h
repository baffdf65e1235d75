// The port factory: owner of the USB device manager, poster of its reports along a chain of
// handlers, and maker of the streams that ports ask for.
#pragma once

#include "port/DeviceFilter.h"
#include "usb/EventHandlerEx.h"
#include "usb/FactoryCallback.h"
#include "usb/FollowedDevice.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"

#include <memory>
#include <optional>

namespace Holm::USB {

// Turns each report of the device manager into an event posted to the head of its chain: the
// streams (newest first), then the ports, then the window it was built for; each handler takes
// the event or passes it on. One factory exists at a time. Thread: built, used and destroyed on
// the GUI thread; the callbacks come on the GUI thread, OnError with code 15 from the manager's
// event-listener thread, and each only queues an event.
class CFactory : public CEventHandlerEx, public IFactoryCallback {
public:
    static constexpr int kSlotCount = 20;

    // target receives what no stream or port takes (the main window). Starts the manager's first
    // scan, 250 ms from now.
    CFactory(wxEvtHandler* target, int id);
    CFactory(const CFactory&) = delete;
    CFactory& operator=(const CFactory&) = delete;
    // Streams and ports have left the chain by now.
    ~CFactory() override;

    // A stream for the first free device that matches filter (and is the followed instrument,
    // when there is one): opened at once (it posts EVT_USB_STREAM_OPENED or EVT_USB_STREAM_ERROR
    // to port). With none, a stream that waits for such a device to arrive, or none at all when
    // passive.
    std::unique_ptr<CStreamDuplex>
    CreateStream(const CDeviceFilter& filter, wxEvtHandler* port, int id, bool passive,
                 const std::optional<CFollowedDevice>& followed = std::nullopt);
    // The slot of the first free device that CreateStream would open; -1 when there is none.
    int FindFreeDevice(const CDeviceFilter& filter,
                       const std::optional<CFollowedDevice>& followed) const;
    // Whether the slot's device may be one that filter and followed accept, as far as is known
    // of it: a device held elsewhere since it was plugged in has not been identified, and a slot
    // without a record rules nothing out.
    bool MayBe(int index, const CDeviceFilter& filter,
               const std::optional<CFollowedDevice>& followed) const;
    // Identifies the slot's device again (CUSBMan::Reidentify): an arrival is reported when it
    // is free now.
    EIdentification Reidentify(int index);
    // Identifies again every device held elsewhere that MayBe one that filter and followed
    // accept; true while such a device is still held.
    bool ReidentifyHeldDevices(const CDeviceFilter& filter,
                               const std::optional<CFollowedDevice>& followed);
    // The slot's device path (CUSBMan::GetDevicePath).
    const std::string& GetDevicePath(int index) const { return m_manager->GetDevicePath(index); }
    // Marks the slot's device as taken, so that no stream is made for it.
    void SetDeviceInUse(int index);
    // The device manager, for those who list the devices and their slots.
    const CUSBMan& GetManager() const { return *m_manager; }

    // EVT_USB_DEVICE_ARRIVED.
    void OnDeviceArrived(int index) override;
    // EVT_USB_DEVICE_REMOVED.
    void OnDeviceRemoved(int index) override;
    // EVT_USB_DEVICE_IN_USE for code 2, EVT_USB_DEVICE_ERROR otherwise, with the result's text.
    void OnDeviceError(int index, const SUSBResult& result) override;
    // EVT_USB_DEVICE_ERROR for no single slot.
    void OnError(const SUSBResult& result) override;

private:
    void Post(wxEventType type, int index, const wxString& text);

    std::unique_ptr<CUSBMan> m_manager;
};

} // namespace Holm::USB
