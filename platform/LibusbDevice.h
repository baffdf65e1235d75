// One open device of the libusb backend: its claimed interface, its bulk transfers, its interrupt
// pipe and its loss. Internal to platform/.
#pragma once

#include "platform/DriverBackend.h"
#include "platform/Event.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct libusb_device;
struct libusb_device_handle;
struct libusb_device_descriptor;
struct libusb_transfer;

namespace Platform {

// What the interface of a device offers: its number, its string index, its endpoints (0: none).
struct SLibusbInterface {
    std::uint8_t number = 0;
    std::uint8_t stringIndex = 0;
    std::uint8_t bulkIn = 0;
    std::uint8_t bulkOut = 0;
    std::uint8_t interruptIn = 0;
};

// The device behind a device file. Thread: any for the operations (see IDriverDevice);
// transfer completions and Lost on the backend's event thread. Reports to its events under one
// callback lock, so that reports never overlap and none follows Close.
class CLibusbDeviceCore {
public:
    CLibusbDeviceCore(libusb_device_handle* handle, const libusb_device_descriptor& descriptor,
                      const SLibusbInterface& usbInterface, bool write, IDeviceEvents& events);
    ~CLibusbDeviceCore();

    libusb_device* Device() const { return device; }
    DWORD Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                DWORD& returned);
    DWORD Start(SBulkTransfer& transfer);
    void Cancel(SBulkTransfer& transfer);
    // Ends every report, cancels what is outstanding and waits for it, then reports it aborted
    // on the calling thread.
    void Close();
    // The device left the bus: everything outstanding ends with ERROR_DEVICE_NOT_CONNECTED, then
    // the disconnection is reported once.
    void Lost();

    void OnBulkDone(libusb_transfer* usb);
    void OnInterruptDone(libusb_transfer* usb);

private:
    struct SSlot {
        SBulkTransfer* transfer = nullptr;
        libusb_transfer* usb = nullptr;
    };
    struct SPacket {
        std::array<std::uint8_t, 16> bytes{};
        std::uint32_t size = 0;
    };
    static constexpr std::size_t kQueuedPackets = 32;

    DWORD ControlTransfer(const void* input, DWORD inSize, void* output, DWORD outSize,
                          DWORD& returned);
    DWORD RegisterEvent(const void* input, DWORD inSize);
    DWORD UnregisterEvent();
    DWORD ReadInterrupt(void* output, DWORD outSize, DWORD& returned);
    DWORD Answer(std::uint32_t value, DWORD size, void* output, DWORD outSize, DWORD& returned);
    bool SubmitInterrupt();
    void CancelAll();
    // Whether the disconnection is to be reported now: gone, nothing outstanding, not yet said.
    bool DisconnectionDue();

    libusb_device_handle* const handle;
    libusb_device* const device;
    const std::uint8_t stringIndices[3];
    const SLibusbInterface usbInterface;
    const bool write;
    IDeviceEvents& events;

    std::mutex callbackLock;
    std::mutex lock;
    std::condition_variable settled;
    bool closing = false;
    bool gone = false;
    bool disconnectionSaid = false;
    SSlot reading;
    SSlot writing;
    libusb_transfer* interrupt = nullptr;
    bool interruptBusy = false;
    // The interrupt pipe's failure, reported once by the next read of interrupt data.
    DWORD interruptFailure = ERROR_SUCCESS;
    std::array<std::uint8_t, 16> interruptBuffer{};
    std::shared_ptr<CEvent> interruptEvent;
    std::array<SPacket, kQueuedPackets> packets{};
    std::size_t firstPacket = 0;
    std::size_t packetCount = 0;
};

} // namespace Platform
