#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Holm::USB {

// One device interface: its path and the class it was listed under.
struct SDeviceEntry {
    std::string path;
    GUID interfaceClass;
};

// The device paths the manager has seen and not yet seen go, in the order they came. Paths
// compare byte for byte. Thread: the GUI thread.
class CUSBDeviceDriverList {
public:
    // Appends an entry with that path and no class yet.
    void Add(const std::string& path);
    void SetInterfaceClass(uint16_t index, const GUID& interfaceClass);
    bool Contains(const std::string& path) const;
    // Position of the first entry with that path; 0 when there is none.
    uint16_t IndexOf(const std::string& path) const;
    uint16_t Count() const { return static_cast<uint16_t>(m_entries.size()); }
    const SDeviceEntry& At(uint16_t index) const { return m_entries[index]; }
    // Removes the first entry with that path; nothing when there is none.
    void Remove(const std::string& path);

private:
    std::vector<SDeviceEntry>::const_iterator Find(const std::string& path) const;

    std::vector<SDeviceEntry> m_entries;
};

} // namespace Holm::USB
