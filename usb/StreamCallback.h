#pragma once

#include "usb/USBResult.h"

#include <cstdint>

namespace Holm::USB {

// What the device manager tells the stream that opened a slot. Called on the worker threads
// (OnRemoved on the GUI thread); an implementation only queues events for the GUI thread and
// keeps nothing it is handed.
class IStreamCallback {
public:
    // Interrupt data: 16 bytes with code 0, or no data and length 0 with code 9. Event-listener
    // thread.
    virtual void OnInterruptData(const SUSBResult& result, const uint8_t* data, int length) = 0;
    // A bulk read ended: bytes > 0 with code 0, or code 7 when reading on the slot has stopped
    // because the device failed a read (bytes may be 0). data, valid only during the call, points
    // into the slot's read buffer. I/O-completion thread, or the GUI thread when starting a read
    // failed.
    virtual void OnReadDone(const SUSBResult& result, const uint8_t* data, int bytes) = 0;
    // A bulk write ended with code 0 or 8; tag and sequence are the write's (tag 0 and the last
    // asynchronous sequence number for a synchronous write). I/O-completion thread.
    virtual void OnWriteDone(const SUSBResult& result, int bytes, uintptr_t tag, int sequence) = 0;
    // An error of no single transfer: codes 11 and 14. I/O-completion thread.
    virtual void OnError(const SUSBResult& result) = 0;
    // The slot's device has gone, or its connection has ended (a transfer failed with
    // ERROR_DEVICE_NOT_CONNECTED): no failure of the transfers it ended is reported. GUI thread.
    virtual void OnRemoved() = 0;

protected:
    ~IStreamCallback() = default;
};

} // namespace Holm::USB
