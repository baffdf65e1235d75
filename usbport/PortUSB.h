// The USB port: the framing port bound to a duplex stream over one instrument.
#pragma once

#include "port/DeviceFilter.h"
#include "port/PortUSBBase.h"
#include "usb/Event.h"
#include "usb/EventHandlerEx.h"
#include "usb/FollowedDevice.h"
#include "usb/StreamDuplex.h"

#include <memory>
#include <optional>
#include <string>
#include <wx/timer.h>

namespace Holm::USB {
class CFactory;
}

namespace Holm::Port {

// Turns its stream's events into frame checks and dispatch, and into OnConnect, OnDisconnect and
// OnError for every registered protocol; tells its target (the main window) about connections
// and failures with the EVT_PORT_USB_* events. It sits in the factory's chain and takes the
// in-use reports about devices it may take: such a device is identified and tried once more after
// 500 ms, and one still held is reported and then identified again every 1.5 s until it is free
// or gone. While it follows an instrument (during an update, or from the start when made for one)
// it takes that instrument alone. When its device leaves outside an update it opens another free
// matching device that is present. A passive port takes only a device that is present and free
// when it opens its stream, never waits for one and never retries. Thread: the GUI thread only.
class CPortUSB : public CEventHandlerEx, public Tarn::Port::CPortUSBBase {
public:
    static constexpr int kRetryTimerId = 22222;
    static constexpr int kRetryDelayMs = 500;
    static constexpr int kWatchTimerId = 22223;
    static constexpr int kWatchIntervalMs = 1500;

    // Takes a copy of filter, joins the factory's chain before the handlers already in it and
    // opens its stream. A port made for one device (chosen) takes that device alone: the device
    // at its path. Throws USB::XUSBException when the stream cannot be made.
    CPortUSB(USB::CFactory* factory, const CDeviceFilter& filter, wxEvtHandler* target,
             bool passive, std::optional<USB::CFollowedDevice> chosen = std::nullopt);
    CPortUSB(const CPortUSB&) = delete;
    CPortUSB& operator=(const CPortUSB&) = delete;
    // Every slot gets OnDisconnect; the port leaves the chain and closes its device.
    ~CPortUSB() override;

    bool IsOpen() const override;
    // The open device's record, null while the stream waits; an empty record without a stream.
    const CUSBDeviceInfo* GetDeviceInfo() const override;
    // The device interface path of the open device; empty while the stream waits.
    std::string GetDevicePath() const;
    // Replaces the stream with one from the factory. Throws USB::XUSBException, leaving none.
    void OpenStream();
    // Leaves the current device (marked as taken) for another free matching one, or for waiting;
    // false for a passive port. Throws USB::XUSBException as OpenStream does.
    virtual bool Reopen();

    // Copies the open device's path and serial: the record goes with a removal.
    void FollowDevice() override;
    // Back to the device the port was made for, or to any that passes the filter.
    void StopFollowing() override;

    // A protocol that registers while the device is open starts at once with OnConnect.
    int Register(Tarn::Port::CProtocolBase* protocol) override;
    // Writes and waits; a failure goes to every slot and the window. Nothing here calls it.
    void SendSync(Tarn::Port::CProtocolBase* protocol, CBitStream& stream) override;
    // -1 without writing while no device is open, or after a failure (reported as SendSync's).
    int Send(Tarn::Port::CProtocolBase* protocol, CBitStream& stream) override;
    // A USB port has no settings and drops nothing that waits to go out.
    void SetParameter(int, int) override {}
    int GetParameter(int) const override { return -1; }
    void Flush() override {}
    int MaxMessageSize() const override { return m_maxMessageSize; }
    // The transport's text for a port code from 13 up.
    wxString PortErrorText(const Tarn::Port::SPortError& error) const override;

private:
    void OnDeviceInUse(USB::CEvent& event);
    void OnStreamRead(USB::CIOEvent& event);
    void OnStreamWrite(USB::CIOEvent& event);
    void OnStreamInterrupt(USB::CIOEvent& event);
    void OnStreamError(USB::CResultEvent& event);
    void OnStreamOpened(USB::CEvent& event);
    void OnStreamRemoved(USB::CEvent& event);
    void RetryOpen(wxTimerEvent& event);
    void WatchHeldDevices(wxTimerEvent& event);

    // The instrument the port takes alone now, if any.
    const std::optional<USB::CFollowedDevice>& Followed() const;
    // Opens a free device that passes the filter and is present, when the port has none.
    void OfferPresentDevice();
    void TakeMaxMessageSize();
    // Every slot gets OnError with the mapped code; the window gets EVT_PORT_USB_ERROR with the
    // transport's text.
    void ReportTransportError(const USB::SUSBResult& result);
    void PostPortEvent(wxEventType type, const wxString& text);
    void PostAccessDenied();

    USB::CFactory* m_factory;
    std::unique_ptr<USB::CStreamDuplex> m_stream;
    CDeviceFilter m_filter;
    int m_maxMessageSize = 0;
    bool m_passive;
    wxTimer m_retryTimer;
    int m_lastDeviceIndex = -1;
    wxTimer m_watchTimer;
    std::optional<USB::CFollowedDevice> m_chosen;
    std::optional<USB::CFollowedDevice> m_followed; // during an update

    wxDECLARE_EVENT_TABLE();
};

} // namespace Holm::Port
