/*
 * Connects one port to one device slot: the manager's callbacks, some of them made on worker
 * threads, become events posted to the port, and the port's writes go the other way through the
 * manager. m_deviceIndex ties the two together and holds the state: a slot number while the stream
 * has a device, kNoDevice while it waits for an arrival that passes Takes. It is atomic, like
 * m_active, because callbacks read it off the GUI thread. A failed open reaches the port as an
 * event, not as an exception.
 */
#include "usb/StreamDuplex.h"

#include "usb/USBMan.h"

namespace Holm::USB {

namespace {

// What a stream built for a present device accepts until it has read the device's record.
constexpr int32_t kUnknownProduct = -1;
constexpr int32_t kMainProgram = 0;

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CStreamDuplex, CEventHandlerEx)
    EVT_USB_EVENT(EVT_USB_DEVICE_ARRIVED, wxID_ANY, CStreamDuplex::OnArrivalEvent)
wxEND_EVENT_TABLE()
    // clang-format on

    CStreamDuplex::CStreamDuplex(CEventHandlerEx* chainOwner, CUSBMan* manager, int index,
                                 wxEvtHandler* port, int id)
    : CEventHandlerEx(id), m_chainOwner(chainOwner), m_deviceIndex(static_cast<uint8_t>(index)),
      m_manager(manager), m_filter(kUnknownProduct, kMainProgram) {
    // The target must be set before Open, which already posts its outcome. m_deviceIndex holds the
    // slot number by then, so that event carries it.
    SetTarget(port);
    if (Open(index)) {
        const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(index);
        m_filter = CDeviceFilter(info->GetProductId(), info->GetProgramKind());
    }
    PushHandler(m_chainOwner, this);
}

CStreamDuplex::CStreamDuplex(CEventHandlerEx* chainOwner, CUSBMan* manager,
                             const CDeviceFilter& filter, wxEvtHandler* port, int id)
    : CEventHandlerEx(id), m_chainOwner(chainOwner), m_deviceIndex(kNoDevice), m_manager(manager),
      m_filter(filter) {
    SetTarget(port);
    PushHandler(m_chainOwner, this);
}

CStreamDuplex::~CStreamDuplex() {
    RemoveHandler(m_chainOwner, this);
    // Only the slot this stream opened: a failed open leaves another stream's device alone.
    const uint8_t index = m_deviceIndex;
    if (m_manager->IsOpenFor(index, this)) {
        try {
            m_manager->ClosePort(index);
        } catch (const XUSBException&) {
            // The device is closed all the same; nobody is left to tell.
        }
    }
}

bool CStreamDuplex::IsOpen() const {
    const uint8_t index = m_deviceIndex;
    return index != kNoDevice && m_manager->IsOpen(index);
}

CUSBDeviceInfo* CStreamDuplex::GetDeviceInfo() const {
    const uint8_t index = m_deviceIndex;
    return index == kNoDevice ? nullptr : m_manager->GetDeviceInfo(index);
}

DWORD CStreamDuplex::WriteSync(const uint8_t* data, DWORD length) {
    // The cast turns the 255 of a waiting stream into -1, which lies outside the slots, while a
    // real slot number such as 3 stays 3.
    return m_manager->WriteSync(static_cast<int8_t>(m_deviceIndex), data, length);
}

int CStreamDuplex::WriteAsync(const uint8_t* data, DWORD length, uintptr_t tag) {
    return m_manager->WriteAsync(static_cast<int8_t>(m_deviceIndex), data, length, tag);
}

bool CStreamDuplex::Open(int index) {
    try {
        m_manager->OpenPort(index, this, true);
    } catch (const XUSBException& failure) {
        auto event = MakeEvent<CResultEvent>(EVT_USB_STREAM_ERROR);
        event.result = failure.GetResult();
        PostEvent(event);
        return false;
    }
    auto event = MakeEvent<CEvent>(EVT_USB_STREAM_OPENED);
    PostEvent(event);
    return true;
}

bool CStreamDuplex::Takes(int index) const {
    const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(index);
    return info != nullptr && info->Matches(m_filter) &&
           (!m_followed || m_followed->IsSame(m_manager->GetDevicePath(index), *info));
}

// An event goes on to the next handler only through Skip, so each early return consumes the
// arrival. A stream that already has a device, or does not take this one, passes it on.
void CStreamDuplex::OnArrivalEvent(CEvent& event) {
    if (!m_active) {
        return;
    }
    const int index = static_cast<uint8_t>(event.deviceIndex);
    if (m_manager->GetDeviceInfo(index) == nullptr) {
        return;
    }
    if (m_deviceIndex == kNoDevice && Takes(index)) {
        // Stored before the open so that the event posted by Open names the slot. It is taken back
        // after a failure, which leaves the stream waiting for the next arrival.
        m_deviceIndex = static_cast<uint8_t>(index);
        if (!Open(index)) {
            m_deviceIndex = kNoDevice;
        }
        return;
    }
    event.Skip();
}

template <class TEvent> TEvent CStreamDuplex::MakeEvent(wxEventType type) {
    TEvent event(type, GetId());
    event.deviceIndex = m_deviceIndex;
    event.source = this;
    return event;
}

void CStreamDuplex::PostIO(wxEventType type, const SUSBResult& result, const uint8_t* data,
                           int length, uintptr_t tag, int sequence) {
    auto event = MakeEvent<CIOEvent>(type);
    event.result = result;
    event.SetData(data, length);
    event.tag = tag;
    event.sequence = sequence;
    PostEvent(event);
}

void CStreamDuplex::OnInterruptData(const SUSBResult& result, const uint8_t* data, int length) {
    // A read belongs to no write, so tag 0 and sequence -1 only fill the fields.
    PostIO(EVT_USB_STREAM_INTERRUPT, result, data, length, 0, -1);
}

void CStreamDuplex::OnReadDone(const SUSBResult& result, const uint8_t* data, int bytes) {
    PostIO(EVT_USB_STREAM_READ, result, data, bytes, 0, -1);
}

void CStreamDuplex::OnWriteDone(const SUSBResult& result, int bytes, uintptr_t tag, int sequence) {
    PostIO(EVT_USB_STREAM_WRITE, result, nullptr, bytes, tag, sequence);
}

void CStreamDuplex::OnError(const SUSBResult& result) {
    if (m_active) {
        auto event = MakeEvent<CResultEvent>(EVT_USB_STREAM_ERROR);
        event.result = result;
        PostEvent(event);
    }
}

void CStreamDuplex::OnRemoved() {
    auto event = MakeEvent<CEvent>(EVT_USB_STREAM_REMOVED);
    PostEvent(event);
    // Cleared only after the event is built, because MakeEvent copies the slot number from here.
    // From now on the stream can take a new arrival.
    m_deviceIndex = kNoDevice;
}

} // namespace Holm::USB
