// The fixed values of the virtual USB bus, shared by the host side, the device programs and any
// other backend that identifies the maker's devices.
#pragma once

#include "platform/bus/Guid.h"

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
constexpr std::uint32_t kIoctlRegisterEvent = 0x222000;
constexpr std::uint32_t kIoctlUnregisterEvent = 0x222004;
constexpr std::uint32_t kIoctlReadInterrupt = 0x22200C;
constexpr std::uint32_t kIoctlGetDriverName = 0x222080;
constexpr std::uint32_t kIoctlGetManufacturerIndex = 0x2220C0;
constexpr std::uint32_t kIoctlGetProductIndex = 0x2220C4;
constexpr std::uint32_t kIoctlGetDeviceStringIndex = 0x2220C8;
constexpr std::uint32_t kIoctlGetInterfaceStringIndex = 0x2220CC;
constexpr std::uint32_t kIoctlGetInterfaceNumber = 0x2220D0;
constexpr std::uint32_t kIoctlControlTransfer = 0x222100;

// The status of a device's answer (OPENED, IOCTL_DONE, WRITE_DONE, READ_DONE): a Windows error
// number, which the host hands on as the error of the call the answer ends.
constexpr std::uint32_t kStatusSuccess = 0;
constexpr std::uint32_t kStatusInvalidFunction = 1; // an I/O control the device does not know
constexpr std::uint32_t kStatusAccessDenied = 5;    // held by another open, or opened to read only
constexpr std::uint32_t kStatusGenFailure = 31;     // the device failed or stalled the request
constexpr std::uint32_t kStatusInvalidParameter = 87;  // a request the bus's rules do not allow
constexpr std::uint32_t kStatusMoreData = 234;         // a bulk IN cut to the capacity asked for
constexpr std::uint32_t kStatusOperationAborted = 995; // cancelled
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
