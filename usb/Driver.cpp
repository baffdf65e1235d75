/*
 * Builds USB control requests, sends them through a device handle and turns the replies into ids
 * and text. A request starts as an SSetupPacket, is encoded by ControlTransferInto and leaves
 * through DeviceControl; the descriptor readers are built on that path. No state is kept between
 * calls: results go to the caller's pointers, and a false return means failure.
 */
#include "usb/Driver.h"

#include <cstring>

namespace Holm::USB {

namespace {

constexpr uint8_t kDeviceToHostStandard = 0x80;
constexpr uint8_t kDeviceToHostVendorDevice = 0xC0;
constexpr uint8_t kDeviceToHostVendorInterface = 0xC1;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint16_t kDeviceDescriptorSize = 18;
constexpr DWORD kSetupPacketSize = 8;
// Descriptor offsets: idVendor and idProduct; the text of a string descriptor.
constexpr int kVendorIdOffset = 8;
constexpr int kProductIdOffset = 10;
constexpr DWORD kStringHeaderSize = 2;

uint16_t LittleEndianU16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Writes each 16-bit field low byte first, the order USB uses on the wire: a wValue of 0x0302
// becomes 02 03.
void Encode(const SSetupPacket& setup, uint8_t* out) {
    out[0] = setup.bmRequestType;
    out[1] = setup.bRequest;
    out[2] = static_cast<uint8_t>(setup.wValue);
    out[3] = static_cast<uint8_t>(setup.wValue >> 8);
    out[4] = static_cast<uint8_t>(setup.wIndex);
    out[5] = static_cast<uint8_t>(setup.wIndex >> 8);
    out[6] = static_cast<uint8_t>(setup.wLength);
    out[7] = static_cast<uint8_t>(setup.wLength >> 8);
}

} // namespace

// Skips the two-byte header, then keeps the low byte of each two-byte unit until a zero one or the
// end. The bytes 06 03 41 00 42 00 give "AB".
std::string StringDescriptorText(const uint8_t* bytes, size_t received) {
    std::string text;
    for (size_t at = kStringHeaderSize; at < received && bytes[at] != 0; at += 2) {
        text.push_back(static_cast<char>(bytes[at]));
    }
    return text;
}

// The type goes in the high byte of wValue and the index in the low one, so string 2 gives 0x0302.
// Only strings carry a language.
SSetupPacket DescriptorRequest(uint8_t type, uint8_t index, uint16_t length) {
    const uint16_t language = type == kStringDescriptorType ? kEnglishUs : 0;
    return {kDeviceToHostStandard, kGetDescriptor, static_cast<uint16_t>(type << 8 | index),
            language, length};
}

SSetupPacket DeviceVendorRequest(uint8_t request, uint16_t length) {
    return {kDeviceToHostVendorDevice, request, 0, 0, length};
}

SSetupPacket InterfaceVendorRequest(uint8_t request, uint16_t interfaceNumber, uint16_t length) {
    return {kDeviceToHostVendorInterface, request, 0, interfaceNumber, length};
}

// The function is looked up at run time, so a system without it yields false instead of failing to
// load the program.
bool IsWow64() {
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, BOOL*);
    const HMODULE kernel = GetModuleHandleA("kernel32");
    const auto isWow64Process =
        kernel == nullptr
            ? nullptr
            : reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel, "IsWow64Process"));
    BOOL wow64 = FALSE;
    return isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64) && wow64 == 1;
}

bool DeviceControl(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out,
                   DWORD outSize, DWORD* returned) {
    *returned = 0;
    return DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, returned,
                           nullptr) != FALSE;
}

bool ControlTransferInto(HANDLE handle, const SSetupPacket& setup, uint8_t* data, DWORD room,
                         DWORD* returned) {
    uint8_t packet[kSetupPacketSize];
    Encode(setup, packet);
    return DeviceControl(handle, IOCTL_USB_CONTROL_TRANSFER, packet, kSetupPacketSize, data, room,
                         returned);
}

// Needs wLength bytes at data; a reply of any other length counts as failure.
bool ControlTransfer(HANDLE handle, const SSetupPacket& setup, uint8_t* data) {
    DWORD returned = 0;
    return ControlTransferInto(handle, setup, data, setup.wLength, &returned) &&
           returned == setup.wLength;
}

bool GetDeviceDescriptor(HANDLE handle, uint16_t* vendorId, uint16_t* productId) {
    uint8_t descriptor[kDeviceDescriptorSize] = {};
    DWORD returned = 0;
    // A short descriptor is accepted once it covers both ids, 10 + 2 = 12 bytes; on failure
    // neither output is written.
    if (!ControlTransferInto(handle,
                             DescriptorRequest(kDeviceDescriptorType, 0, kDeviceDescriptorSize),
                             descriptor, kDeviceDescriptorSize, &returned) ||
        returned < kProductIdOffset + sizeof(uint16_t)) {
        return false;
    }
    *vendorId = LittleEndianU16(descriptor + kVendorIdOffset);
    *productId = LittleEndianU16(descriptor + kProductIdOffset);
    return true;
}

// Asks twice: first for the header, whose first byte is the descriptor's full length, then for
// that many bytes. The setup is a copy because its wLength is replaced each time. The text buffer
// first holds the raw descriptor, then the converted text, and room must be at least 1 for the
// terminating zero.
bool GetStringDescriptor(HANDLE handle, SSetupPacket setup, uint8_t* text, DWORD room,
                         DWORD* length) {
    *length = 0;
    uint8_t header[kStringHeaderSize] = {};
    DWORD returned = 0;
    setup.wLength = kStringHeaderSize;
    if (!ControlTransferInto(handle, setup, header, kStringHeaderSize, &returned) ||
        returned == 0) {
        return false;
    }
    // The cast loses nothing: room is chosen only when it is no larger than header[0], which is at
    // most 255.
    setup.wLength = header[0] < room ? header[0] : static_cast<uint16_t>(room);
    if (!ControlTransferInto(handle, setup, text, room, &returned)) {
        return false;
    }
    // The conversion reads only what came back; the text is shorter than that, so it and its
    // terminating zero stay within the room.
    const DWORD received = returned < room ? returned : room;
    const std::string chars = StringDescriptorText(text, received);
    std::memcpy(text, chars.data(), chars.size());
    text[chars.size()] = 0;
    *length = static_cast<DWORD>(chars.size());
    // A transfer that succeeds but brings no bytes is reported as failure, with an empty text.
    return received != 0;
}

bool ReadDeviceString(HANDLE handle, DWORD indexControl, wxString* text) {
    uint8_t index = 0;
    DWORD returned = 0;
    // Index 0 names no string: its descriptor is the language list, which reads as no text.
    if (!DeviceControl(handle, indexControl, nullptr, 0, &index, sizeof index, &returned) ||
        returned != sizeof index || index == 0) {
        return false;
    }
    uint8_t buffer[kDriverTextRoom] = {};
    DWORD length = 0;
    // The length of 0 is a placeholder, since GetStringDescriptor sets its own for both transfers.
    if (!GetStringDescriptor(handle, DescriptorRequest(kStringDescriptorType, index, 0), buffer,
                             kDriverTextRoom, &length)) {
        return false;
    }
    *text = wxString::From8BitData(reinterpret_cast<const char*>(buffer), length);
    return true;
}

} // namespace Holm::USB
