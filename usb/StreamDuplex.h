#pragma once

#include "port/DeviceFilter.h"
#include "port/USBDeviceInfo.h"
#include "usb/Event.h"
#include "usb/EventHandlerEx.h"
#include "usb/FollowedDevice.h"
#include "usb/StreamCallback.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace Holm::USB {

class CUSBMan;

// The message pipe between one port and one instrument: it opens a device slot of the manager,
// takes the slot's callbacks on whatever thread they come and posts each as an event to the port
// (EVT_USB_STREAM_*), so that the port runs on the GUI thread only. A stream is made for a device
// that is present, or made empty to wait for the first matching device that arrives (and, while
// it follows an instrument, is that instrument); it sits in the port factory's chain of handlers
// and takes the device-arrived events that pass it.
// Thread: built, used and destroyed on the GUI thread; the callbacks come from the worker threads.
class CStreamDuplex : public CEventHandlerEx, public IStreamCallback {
public:
    static constexpr uint8_t kNoDevice = 255;

    // For a free matching device in slot index: opens it and posts EVT_USB_STREAM_OPENED, or
    // EVT_USB_STREAM_ERROR with the open's result. chainOwner is the port factory, whose events
    // the stream takes from now on; manager its device manager; port the target of the events.
    CStreamDuplex(CEventHandlerEx* chainOwner, CUSBMan* manager, int index, wxEvtHandler* port,
                  int id);
    // Waits for a device that matches filter.
    CStreamDuplex(CEventHandlerEx* chainOwner, CUSBMan* manager, const CDeviceFilter& filter,
                  wxEvtHandler* port, int id);
    CStreamDuplex(const CStreamDuplex&) = delete;
    CStreamDuplex& operator=(const CStreamDuplex&) = delete;
    // Leaves the chain and closes the device.
    ~CStreamDuplex() override;

    // An inactive stream takes no arrivals (it consumes them) and reports no errors.
    void SetActive(bool active) { m_active = active; }
    uint8_t GetDeviceIndex() const { return m_deviceIndex; }
    bool IsOpen() const;
    // The device's record, or null while the stream waits.
    CUSBDeviceInfo* GetDeviceInfo() const;
    const CDeviceFilter& GetFilter() const { return m_filter; }
    // From now on the stream takes only an arriving device that is this instrument (none: any
    // that passes the filter); the others are passed on along the chain.
    void Follow(const std::optional<CFollowedDevice>& device) { m_followed = device; }
    // Whether the stream would take the device in the slot when it arrives.
    bool Takes(int index) const;

    // Write through the manager to the stream's device; callers check IsOpen first. Throw
    // XUSBException (code 8).
    DWORD WriteSync(const uint8_t* data, DWORD length);
    int WriteAsync(const uint8_t* data, DWORD length, uintptr_t tag);

    void OnInterruptData(const SUSBResult& result, const uint8_t* data, int length) override;
    void OnReadDone(const SUSBResult& result, const uint8_t* data, int bytes) override;
    void OnWriteDone(const SUSBResult& result, int bytes, uintptr_t tag, int sequence) override;
    void OnError(const SUSBResult& result) override;
    void OnRemoved() override;

private:
    void OnArrivalEvent(CEvent& event);
    // Opens the slot and posts the outcome; false when the open failed.
    bool Open(int index);
    void PostIO(wxEventType type, const SUSBResult& result, const uint8_t* data, int length,
                uintptr_t tag, int sequence);
    template <class TEvent> TEvent MakeEvent(wxEventType type);

    CEventHandlerEx* m_chainOwner;
    std::atomic<uint8_t> m_deviceIndex;
    CUSBMan* m_manager;
    CDeviceFilter m_filter;
    std::atomic<bool> m_active{true};
    std::optional<CFollowedDevice> m_followed;

    wxDECLARE_EVENT_TABLE();
};

} // namespace Holm::USB
