// The fixed values of the virtual USB bus, shared by the host side, the device programs and any
// other backend that identifies the maker's devices.
#pragma once

#include "platform/Win32.h"

#include <cstdint>

namespace VirtualBus {

// The maker's vendor id and the product ids of the driver's rows.
constexpr std::uint16_t kVendorId = 0x3A7C;
constexpr std::uint16_t kProductGeneric = 0x7F00;
constexpr std::uint16_t kProductLattice = 0x0021;
constexpr std::uint16_t kProductLumen = 0x0025;
// Products that have no interrupt pipe, whatever their row says.
constexpr std::uint16_t kNoInterruptProducts[] = {0x7F00, 0x0025, 0x0030};

// The driver's four device-interface classes.
constexpr GUID kClassGeneric = {
    0x6F2B1C3A, 0x8E4D, 0x4F7A, {0x9B, 0x21, 0x3C, 0x5D, 0x7E, 0x9F, 0x0A, 0x11}};
constexpr GUID kClassGenericTrace = {
    0x6F2B1C3A, 0x8E4D, 0x4F7A, {0x9B, 0x21, 0x3C, 0x5D, 0x7E, 0x9F, 0x0A, 0x12}};
constexpr GUID kClassLattice = {
    0x6F2B1C3A, 0x8E4D, 0x4F7A, {0x9B, 0x21, 0x3C, 0x5D, 0x7E, 0x9F, 0x0A, 0x13}};
constexpr GUID kClassLumen = {
    0x6F2B1C3A, 0x8E4D, 0x4F7A, {0x9B, 0x21, 0x3C, 0x5D, 0x7E, 0x9F, 0x0A, 0x14}};

// The name the driver reports through the driver-name I/O control.
constexpr char kDriverName[] = "velabus 1";

// The driver's I/O control codes (device type 0x22, buffered, any access).
constexpr DWORD kIoctlRegisterEvent = 0x222000;
constexpr DWORD kIoctlUnregisterEvent = 0x222004;
constexpr DWORD kIoctlReadInterrupt = 0x22200C;
constexpr DWORD kIoctlGetDriverName = 0x222080;
constexpr DWORD kIoctlGetManufacturerIndex = 0x2220C0;
constexpr DWORD kIoctlGetProductIndex = 0x2220C4;
constexpr DWORD kIoctlGetDeviceStringIndex = 0x2220C8;
constexpr DWORD kIoctlGetInterfaceStringIndex = 0x2220CC;
constexpr DWORD kIoctlGetInterfaceNumber = 0x2220D0;
constexpr DWORD kIoctlControlTransfer = 0x222100;
// The largest interrupt packet the read-interrupt control returns.
constexpr std::uint32_t kMaxInterruptPacket = 16;

// The bus protocol's version and the two kinds of access an OPEN asks for.
constexpr std::uint32_t kBusVersion = 1;
constexpr std::uint32_t kAccessRead = 1;
constexpr std::uint32_t kAccessReadWrite = 3;

// How long the host waits for OPENED or IOCTL_DONE before it ends the connection.
constexpr std::uint32_t kAnswerTimeoutMs = 5000;
// How long a device stays away after it detaches before it attaches again.
constexpr std::uint32_t kReattachDelayMs = 600;

} // namespace VirtualBus
