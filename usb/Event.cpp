/*
 * Defines the event types that USB-layer posters and handlers share, and fills an I/O event's byte
 * buffer.
 */
#include "usb/Event.h"

namespace Holm::USB {

wxDEFINE_EVENT(EVT_USB_STREAM_OPENED, CEvent);
wxDEFINE_EVENT(EVT_USB_STREAM_REMOVED, CEvent);
wxDEFINE_EVENT(EVT_USB_STREAM_ERROR, CResultEvent);
wxDEFINE_EVENT(EVT_USB_STREAM_READ, CIOEvent);
wxDEFINE_EVENT(EVT_USB_STREAM_INTERRUPT, CIOEvent);
wxDEFINE_EVENT(EVT_USB_STREAM_WRITE, CIOEvent);
wxDEFINE_EVENT(EVT_USB_DEVICE_ARRIVED, CEvent);
wxDEFINE_EVENT(EVT_USB_DEVICE_REMOVED, CEvent);
wxDEFINE_EVENT(EVT_USB_DEVICE_IN_USE, CEvent);
wxDEFINE_EVENT(EVT_USB_DEVICE_ERROR, CEvent);

void CIOEvent::SetData(const uint8_t* data, int length) {
    // Kept even when data is null: SetData(nullptr, 64) leaves GetLength at 64 while GetData
    // returns null, so readers must check the pointer.
    m_length = length;
    if (data == nullptr) {
        m_data.clear();
    } else {
        m_data.assign(data, data + length);
    }
}

} // namespace Holm::USB
