// What the transport exchanges with the maker's USB driver: its device I/O controls, the USB
// control transfers sent through it, and the identification queries built on them. Every call
// here is synchronous and reports failure by its boolean result; the system's error number is
// then GetLastError's. Thread: any; the driver takes concurrent calls on one handle.
#pragma once

#include "platform/Win32.h"
#include "platform/bus/BusConfig.h"
#include "port/MsgBase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <wx/string.h>

namespace Holm::USB {

// The driver's I/O controls, by the names the transport uses.
constexpr DWORD IOCTL_USB_REGISTER_EVENT = VirtualBus::kIoctlRegisterEvent;
constexpr DWORD IOCTL_USB_UNREGISTER_EVENT = VirtualBus::kIoctlUnregisterEvent;
constexpr DWORD IOCTL_USB_READ_INTERRUPT = VirtualBus::kIoctlReadInterrupt;
constexpr DWORD IOCTL_USB_GET_DRIVER_NAME = VirtualBus::kIoctlGetDriverName;
constexpr DWORD IOCTL_USB_GET_MANUFACTURER_INDEX = VirtualBus::kIoctlGetManufacturerIndex;
constexpr DWORD IOCTL_USB_GET_PRODUCT_INDEX = VirtualBus::kIoctlGetProductIndex;
constexpr DWORD IOCTL_USB_GET_DEVICE_STRING_INDEX = VirtualBus::kIoctlGetDeviceStringIndex;
constexpr DWORD IOCTL_USB_GET_INTERFACE_STRING_INDEX = VirtualBus::kIoctlGetInterfaceStringIndex;
constexpr DWORD IOCTL_USB_GET_INTERFACE_NUMBER = VirtualBus::kIoctlGetInterfaceNumber;
constexpr DWORD IOCTL_USB_CONTROL_TRANSFER = VirtualBus::kIoctlControlTransfer;

// One interrupt packet, and one bulk transfer each way.
constexpr DWORD kInterruptPacketSize = VirtualBus::kMaxInterruptPacket;
constexpr DWORD kBulkTransferSize = Tarn::Port::kMaxFrameSize;
// The room given to the driver name and to string descriptors.
constexpr DWORD kDriverTextRoom = 255;

// The standard USB set-up record; sent in little-endian byte order.
struct SSetupPacket {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

// The three forms the transport sends, all device to host.
SSetupPacket DescriptorRequest(uint8_t type, uint8_t index, uint16_t length);
SSetupPacket DeviceVendorRequest(uint8_t request, uint16_t length);
SSetupPacket InterfaceVendorRequest(uint8_t request, uint16_t interfaceNumber, uint16_t length);

// True when the process runs under WOW64: IsWow64Process exists in kernel32 and reports exactly
// 1 for this process. Asked afresh on every call.
bool IsWow64();

// One I/O control call without an operation record; returned receives the bytes written to out.
bool DeviceControl(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out,
                   DWORD outSize, DWORD* returned);

// One control transfer with room bytes of output in data; returned receives what came back.
bool ControlTransferInto(HANDLE handle, const SSetupPacket& setup, uint8_t* data, DWORD room,
                         DWORD* returned);

// One control transfer with wLength bytes of room in data; true only when the call succeeds and
// exactly wLength bytes came back.
bool ControlTransfer(HANDLE handle, const SSetupPacket& setup, uint8_t* data);

// The device descriptor's idVendor and idProduct; false when the descriptor came back too short
// to hold them.
bool GetDeviceDescriptor(HANDLE handle, uint16_t* vendorId, uint16_t* productId);

// The text of a string descriptor as it came back (received bytes, the 2-byte header first): the
// low byte of each UTF-16 unit after the header, a final half unit included, up to the first
// zero. Only the received bytes count; the descriptor's own length byte is not trusted.
std::string StringDescriptorText(const uint8_t* bytes, size_t received);

// Reads a string descriptor into text (room bytes, room at least 2): first its length byte, then
// at most room bytes of it. The text (StringDescriptorText) replaces the descriptor in place,
// zero terminated; length receives its number of characters (0 on failure). False when either
// call fails or nothing came back.
bool GetStringDescriptor(HANDLE handle, SSetupPacket setup, uint8_t* text, DWORD room,
                         DWORD* length);

// Asks one of the four string-index controls for an index and reads that string (language
// 0x0409) into text; false, text untouched, for index 0, which names no string.
bool ReadDeviceString(HANDLE handle, DWORD indexControl, wxString* text);

} // namespace Holm::USB
