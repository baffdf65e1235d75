/*
 * Keeps the device paths in a plain vector searched from the front, so a position is valid only
 * until the next Remove, which moves later entries down by one.
 */
#include "usb/USBDeviceDriverList.h"

#include <algorithm>

namespace Holm::USB {

void CUSBDeviceDriverList::Add(const std::string& path) {
    m_entries.push_back({path, GUID{}});
}

void CUSBDeviceDriverList::SetInterfaceClass(uint16_t index, const GUID& interfaceClass) {
    m_entries[index].interfaceClass = interfaceClass;
}

std::vector<SDeviceEntry>::const_iterator
CUSBDeviceDriverList::Find(const std::string& path) const {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&path](const SDeviceEntry& entry) { return entry.path == path; });
}

bool CUSBDeviceDriverList::Contains(const std::string& path) const {
    return Find(path) != m_entries.end();
}

// With entries A and B, B gives 1, but an absent C gives 0 just as A does; Contains tells the two
// apart.
uint16_t CUSBDeviceDriverList::IndexOf(const std::string& path) const {
    const auto found = Find(path);
    return found == m_entries.end() ? 0 : static_cast<uint16_t>(found - m_entries.begin());
}

void CUSBDeviceDriverList::Remove(const std::string& path) {
    const auto found = Find(path);
    if (found != m_entries.end()) {
        m_entries.erase(found);
    }
}

} // namespace Holm::USB
