#pragma once

#include "port/DeviceFilter.h"

#include <cstdint>
#include <wx/string.h>

// What the system knows about a connected instrument: one record per device slot, filled by
// identification and read by ports, streams and the update engine. A new record holds the
// values below; identification overwrites every field but the slot index and the in-use flag.
// Thread: the GUI thread.
class CUSBDeviceInfo {
public:
    explicit CUSBDeviceInfo(uint8_t slotIndex) : m_slotIndex(slotIndex) {}

    // True when the filter lists the product id (or kAnyDevice) and accepts the program kind.
    bool Matches(const CDeviceFilter& filter) const;

    // 0 Main, 1 Trace, 2 DSP Monitor.
    int32_t GetProgramKind() const { return m_programKind; }
    void SetProgramKind(int32_t value) { m_programKind = value; }
    uint16_t GetInterfaceNumber() const { return m_interfaceNumber; }
    void SetInterfaceNumber(uint16_t value) { m_interfaceNumber = value; }
    uint16_t GetRequest0Value() const { return m_request0Value; }
    void SetRequest0Value(uint16_t value) { m_request0Value = value; }
    uint16_t GetRequest1Value() const { return m_request1Value; }
    void SetRequest1Value(uint16_t value) { m_request1Value = value; }
    // 0 OS, 1 Test, 4 Update.
    uint16_t GetImageKind() const { return m_imageKind; }
    void SetImageKind(uint16_t value) { m_imageKind = value; }
    // 0 Release, 1 Debug.
    uint16_t GetBuildKind() const { return m_buildKind; }
    void SetBuildKind(uint16_t value) { m_buildKind = value; }
    const wxString& GetRequest6Text() const { return m_request6Text; }
    void SetRequest6Text(const wxString& value) { m_request6Text = value; }
    uint16_t GetVendorId() const { return m_vendorId; }
    void SetVendorId(uint16_t value) { m_vendorId = value; }
    int32_t GetProductId() const { return m_productId; }
    void SetProductId(int32_t value) { m_productId = value; }
    uint16_t GetVersion() const { return m_version; }
    void SetVersion(uint16_t value) { m_version = value; }
    uint16_t GetBuild() const { return m_build; }
    void SetBuild(uint16_t value) { m_build = value; }
    // The largest frame the instrument takes, in bytes.
    uint32_t GetMaxMessageSize() const { return m_maxMessageSize; }
    void SetMaxMessageSize(uint32_t value) { m_maxMessageSize = value; }
    bool GetHasInterruptPipe() const { return m_hasInterruptPipe; }
    void SetHasInterruptPipe(bool value) { m_hasInterruptPipe = value; }
    const wxString& GetInterfaceName() const { return m_interfaceName; }
    void SetInterfaceName(const wxString& value) { m_interfaceName = value; }
    const wxString& GetManufacturer() const { return m_manufacturer; }
    void SetManufacturer(const wxString& value) { m_manufacturer = value; }
    const wxString& GetProductName() const { return m_productName; }
    void SetProductName(const wxString& value) { m_productName = value; }
    const wxString& GetDeviceString() const { return m_deviceString; }
    void SetDeviceString(const wxString& value) { m_deviceString = value; }
    uint8_t GetSlotIndex() const { return m_slotIndex; }
    // True when the descriptor, strings and vendor values were not queried.
    bool GetNoDeviceQueries() const { return m_noDeviceQueries; }
    void SetNoDeviceQueries(bool value) { m_noDeviceQueries = value; }
    // Set when an open found the device held by another application or by the port factory.
    bool GetInUse() const { return m_inUse; }
    void SetInUse(bool value) { m_inUse = value; }

private:
    int32_t m_programKind = -1;
    uint16_t m_interfaceNumber = 0;
    uint16_t m_request0Value = 0;
    uint16_t m_request1Value = 0;
    uint16_t m_imageKind = 0;
    uint16_t m_buildKind = 0;
    wxString m_request6Text;
    uint16_t m_vendorId = 0;
    int32_t m_productId = -1;
    uint16_t m_version = 0;
    uint16_t m_build = 0;
    uint32_t m_maxMessageSize = 0;
    bool m_hasInterruptPipe = false;
    wxString m_interfaceName;
    wxString m_manufacturer;
    wxString m_productName;
    wxString m_deviceString;
    uint8_t m_slotIndex;
    bool m_noDeviceQueries = false;
    bool m_inUse = false;
};
