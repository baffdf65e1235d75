/*
 * Reduces a device record to a path and serial, then tests later records against that pair.
 */
#include "usb/FollowedDevice.h"

#include "usb/Identification.h"

#include <utility>

namespace Holm::USB {

CFollowedDevice::CFollowedDevice(std::string path, wxString serial)
    : m_path(std::move(path)), m_serial(std::move(serial)) {}

CFollowedDevice CFollowedDevice::Of(const std::string& path, const CUSBDeviceInfo& info) {
    return CFollowedDevice(path, SerialOf(info));
}

wxString CFollowedDevice::SerialOf(const CUSBDeviceInfo& info) {
    const wxString& text = info.GetDeviceString();
    // Without this mapping, a device string left unread after a reboot would compare "(unknown)"
    // with the real serial and fail IsSame.
    return text == kUnknownText ? wxString() : text;
}

bool CFollowedDevice::IsSame(const std::string& path, const CUSBDeviceInfo& info) const {
    const wxString serial = SerialOf(info);
    return path == m_path && (m_serial.empty() || serial.empty() || serial == m_serial);
}

} // namespace Holm::USB
