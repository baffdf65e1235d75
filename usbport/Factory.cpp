#include "usbport/Factory.h"

#include <wx/debug.h>

namespace Holm::USB {

namespace {

// The one factory of the process: a second one would build a second device manager.
CFactory* g_factory = nullptr;

} // namespace

CFactory::CFactory(wxEvtHandler* target, int id) : CEventHandlerEx(id) {
    wxASSERT_MSG(g_factory == nullptr, "one port factory at a time");
    SetTarget(target);
    g_factory = this;
    m_manager = std::make_unique<CUSBMan>(this, kSlotCount);
    m_manager->RequestRescan();
}

CFactory::~CFactory() {
    m_manager.reset();
    g_factory = nullptr;
}

// Every slot is looked at, not only as many as there are known devices: slots freed out of order
// would otherwise hide a matching device in a higher slot until it is plugged in again.
std::unique_ptr<CStreamDuplex>
CFactory::CreateStream(const CDeviceFilter& filter, wxEvtHandler* port, int id, bool passive,
                       const std::optional<CFollowedDevice>& followed) {
    // The followed instrument stays the stream's across its reboots, whichever way it was found.
    std::unique_ptr<CStreamDuplex> stream;
    const int index = FindFreeDevice(filter, followed);
    if (index >= 0) {
        stream = std::make_unique<CStreamDuplex>(this, m_manager.get(), index, port, id);
    } else if (!passive) {
        stream = std::make_unique<CStreamDuplex>(this, m_manager.get(), filter, port, id);
    } else {
        return nullptr;
    }
    stream->Follow(followed);
    return stream;
}

int CFactory::FindFreeDevice(const CDeviceFilter& filter,
                             const std::optional<CFollowedDevice>& followed) const {
    for (int index = 0; index < m_manager->GetSlotCount(); ++index) {
        const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(index);
        if (info != nullptr && info->Matches(filter) && !info->GetInUse() &&
            !m_manager->IsOpen(info->GetSlotIndex()) &&
            (!followed || followed->IsSame(m_manager->GetDevicePath(index), *info))) {
            return info->GetSlotIndex();
        }
    }
    return -1;
}

// A slot the manager holds no record for rules out nothing but another path than the followed
// one.
bool CFactory::MayBe(int index, const CDeviceFilter& filter,
                     const std::optional<CFollowedDevice>& followed) const {
    const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(index);
    const std::string& path = m_manager->GetDevicePath(index);
    if (info == nullptr) {
        return !followed || path == followed->GetPath();
    }
    return m_manager->MayMatch(index, filter) && (!followed || followed->IsSame(path, *info));
}

EIdentification CFactory::Reidentify(int index) {
    return m_manager->Reidentify(index);
}

bool CFactory::ReidentifyHeldDevices(const CDeviceFilter& filter,
                                     const std::optional<CFollowedDevice>& followed) {
    bool held = false;
    for (int index = 0; index < m_manager->GetSlotCount(); ++index) {
        const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(index);
        if (info != nullptr && info->GetInUse() && !m_manager->IsOpen(index) &&
            MayBe(index, filter, followed)) {
            held = m_manager->Reidentify(index) == IDENTIFY_IN_USE || held;
        }
    }
    return held;
}

void CFactory::SetDeviceInUse(int index) {
    m_manager->SetInUse(index, true);
}

void CFactory::OnDeviceArrived(int index) {
    Post(EVT_USB_DEVICE_ARRIVED, index, wxString());
}

void CFactory::OnDeviceRemoved(int index) {
    Post(EVT_USB_DEVICE_REMOVED, index, wxString());
}

void CFactory::OnDeviceError(int index, const SUSBResult& result) {
    Post(result.code == USB_DEVICE_IN_USE ? EVT_USB_DEVICE_IN_USE : EVT_USB_DEVICE_ERROR, index,
         GetResultText(result));
}

void CFactory::OnError(const SUSBResult& result) {
    OnDeviceError(kNoDevice, result);
}

void CFactory::Post(wxEventType type, int index, const wxString& text) {
    CEvent event(type, GetId());
    event.deviceIndex = index;
    event.source = this;
    event.text = text;
    PostEvent(event);
}

} // namespace Holm::USB
