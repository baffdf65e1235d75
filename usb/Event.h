// The events of the USB layer: what streams post to their port and what the port factory posts
// along its chain of handlers. Each type is created once at program start.
#pragma once

#include "usb/USBResult.h"

#include <cstdint>
#include <vector>
#include <wx/event.h>

namespace Holm::USB {

// The device index of an event that concerns no single slot (or all of them).
constexpr int kNoDevice = -1;

// An event about one device slot. Handlers read deviceIndex as an unsigned byte. Built on any
// thread and queued with a clone; handled on the GUI thread.
class CEvent : public wxEvent {
public:
    CEvent(wxEventType type, int id) : wxEvent(id, type) {}

    wxEvent* Clone() const override { return new CEvent(*this); }

    int deviceIndex = kNoDevice;
    const void* source = nullptr; // the posting object, or none
    wxString text;
};

// An event with a transport result.
class CResultEvent : public CEvent {
public:
    CResultEvent(wxEventType type, int id) : CEvent(type, id) {}

    wxEvent* Clone() const override { return new CResultEvent(*this); }

    SUSBResult result;
};

// An event with the bytes of one transfer, owned by the event: its clone copies them.
class CIOEvent : public CResultEvent {
public:
    CIOEvent(wxEventType type, int id) : CResultEvent(type, id) {}

    wxEvent* Clone() const override { return new CIOEvent(*this); }

    // Keeps a copy of length bytes (none when data is null).
    void SetData(const uint8_t* data, int length);
    const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    // The bytes in place, for a reader that takes a writable buffer (the frame check).
    uint8_t* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
    int GetLength() const { return m_length; }

    uintptr_t tag = 0; // the writer's tag
    int sequence = -1; // the write's sequence number

private:
    std::vector<uint8_t> m_data;
    int m_length = 0;
};

// Posted by a stream to its port.
wxDECLARE_EVENT(EVT_USB_STREAM_OPENED, CEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_REMOVED, CEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_ERROR, CResultEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_READ, CIOEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_INTERRUPT, CIOEvent);
wxDECLARE_EVENT(EVT_USB_STREAM_WRITE, CIOEvent);

// Posted by the port factory along its chain: streams, then ports, then the window.
wxDECLARE_EVENT(EVT_USB_DEVICE_ARRIVED, CEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_REMOVED, CEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_IN_USE, CEvent);
wxDECLARE_EVENT(EVT_USB_DEVICE_ERROR, CEvent);

using CEventFunction = void (wxEvtHandler::*)(CEvent&);
using CResultEventFunction = void (wxEvtHandler::*)(CResultEvent&);
using CIOEventFunction = void (wxEvtHandler::*)(CIOEvent&);

} // namespace Holm::USB

// Event-table entries for handlers of the USB layer's events: type, id, handler.
#define EVT_USB_EVENT(type, id, func)                                                              \
    wx__DECLARE_EVT1(type, id, wxEVENT_HANDLER_CAST(Holm::USB::CEventFunction, func))
#define EVT_USB_RESULT_EVENT(type, id, func)                                                       \
    wx__DECLARE_EVT1(type, id, wxEVENT_HANDLER_CAST(Holm::USB::CResultEventFunction, func))
#define EVT_USB_IO_EVENT(type, id, func)                                                           \
    wx__DECLARE_EVT1(type, id, wxEVENT_HANDLER_CAST(Holm::USB::CIOEventFunction, func))
