// The instrument a port follows while an update reboots it.
#pragma once

#include "port/USBDeviceInfo.h"

#include <string>
#include <wx/string.h>

namespace Holm::USB {

// One instrument, known by its device path, which both backends keep across a reboot, and by its
// serial where it has one. Serials need not be unique: the path decides, and a serial only rules
// out another instrument plugged into the same port. Thread: the GUI thread.
class CFollowedDevice {
public:
    // serial: empty when the instrument has none, or when only the path is to count.
    explicit CFollowedDevice(std::string path, wxString serial = wxString());
    // The device at path with the record info, as it is now.
    static CFollowedDevice Of(const std::string& path, const CUSBDeviceInfo& info);
    // The record's serial: its device string, or empty when it has none.
    static wxString SerialOf(const CUSBDeviceInfo& info);

    const std::string& GetPath() const { return m_path; }
    const wxString& GetSerial() const { return m_serial; }
    // Whether the device at path with the record info is this instrument: the same path, and the
    // same serial where both have one.
    bool IsSame(const std::string& path, const CUSBDeviceInfo& info) const;

private:
    std::string m_path;
    wxString m_serial;
};

} // namespace Holm::USB
