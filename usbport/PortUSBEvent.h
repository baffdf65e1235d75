// The events a USB port posts to the window: connections, disconnections, errors and a device
// held by another application.
#pragma once

#include <wx/event.h>

namespace Holm::Port {

// A port event with a text. Built and handled on the GUI thread.
class CPortUSBEvent : public wxEvent {
public:
    CPortUSBEvent(wxEventType type, int id) : wxEvent(id, type) {}

    wxEvent* Clone() const override { return new CPortUSBEvent(*this); }

    wxString text;
};

// A port event about one device slot; handlers read deviceIndex as an unsigned byte.
class CPortUSBEventEx : public CPortUSBEvent {
public:
    CPortUSBEventEx(wxEventType type, int id) : CPortUSBEvent(type, id) {}

    wxEvent* Clone() const override { return new CPortUSBEventEx(*this); }

    int deviceIndex = -1;
};

// An error on the port; text is its text.
wxDECLARE_EVENT(EVT_PORT_USB_ERROR, CPortUSBEvent);
// The device went away; text is empty.
wxDECLARE_EVENT(EVT_PORT_USB_DISCONNECTED, CPortUSBEvent);
// The device was opened; text is its product name.
wxDECLARE_EVENT(EVT_PORT_USB_CONNECTED, CPortUSBEvent);
// The device could not be opened because another application holds it; text "Access denied",
// deviceIndex the slot last reported in use.
wxDECLARE_EVENT(EVT_PORT_USB_ACCESS_DENIED, CPortUSBEventEx);

using CPortUSBEventFunction = void (wxEvtHandler::*)(CPortUSBEvent&);
using CPortUSBEventExFunction = void (wxEvtHandler::*)(CPortUSBEventEx&);

} // namespace Holm::Port

// Event-table entries for handlers of the port's events: type, id, handler.
#define EVT_PORT_USB_EVENT(type, id, func)                                                         \
    wx__DECLARE_EVT1(type, id, wxEVENT_HANDLER_CAST(Holm::Port::CPortUSBEventFunction, func))
#define EVT_PORT_USB_EVENT_EX(type, id, func)                                                      \
    wx__DECLARE_EVT1(type, id, wxEVENT_HANDLER_CAST(Holm::Port::CPortUSBEventExFunction, func))
