// The contract between the device files of the platform layer and a driver backend: the maker's
// USB driver as the layer sees it. The virtual USB bus is one backend; a backend for real
// instruments (libusb) fits the same contract, so CreateFileA, DeviceIoControl, ReadFile,
// WriteFile, CancelIo, CloseHandle and the device-setup listing never change for it.
//
// Errors are Windows error numbers throughout (ERROR_SUCCESS for success).
#pragma once

#include "platform/Win32.h"

#include <memory>
#include <string>
#include <vector>

namespace Platform {

// One bulk transfer: a READ (bulk IN) into buffer or a WRITE (bulk OUT) from it. The device file
// owns it and keeps it, and its buffer, in place from Start until the backend reports it done.
struct SBulkTransfer {
    bool write;
    std::uint8_t* buffer;
    DWORD size;
};

// What a backend reports about one open device. Implemented by the device file.
// Thread: the backend's own thread, a thread the device is lent to (IServedDevice), or the caller
// of Start/Cancel/destructor (see there). Calls for one device never overlap, and none comes after
// the device's destructor has returned.
// An implementation must not call back into the backend from these.
class IDeviceEvents {
public:
    // A started transfer ended: status ERROR_SUCCESS, ERROR_MORE_DATA (a read cut to its size),
    // ERROR_OPERATION_ABORTED (cancelled or closed), ERROR_DEVICE_NOT_CONNECTED (the connection
    // ended), or the device's own error; bytes moved. Exactly once per started transfer.
    virtual void OnTransferDone(SBulkTransfer& transfer, DWORD status, DWORD bytes) = 0;
    // The connection ended on its own (the device went, or broke the bus's rules). Every transfer
    // outstanding has been reported done with ERROR_DEVICE_NOT_CONNECTED before this call.
    virtual void OnDisconnected() = 0;

protected:
    ~IDeviceEvents() = default;
};

// A device that a thread waiting for its transfers to end may serve itself while it waits, so
// that the device's data wakes that thread directly rather than the backend's thread, which would
// then have to wake it (as the system wakes a thread waiting on a Windows completion port). While
// the device is lent, the backend's thread leaves it alone.
// Thread: the borrowing thread, one at a time; IDeviceEvents and the change listener are called
// on it as they would be on the backend's thread.
class IServedDevice {
public:
    // Takes the device from the backend's thread; the descriptor to wait on, readable when the
    // device has something to say. -1 when the device is lent already or its connection has ended.
    virtual int Lend() = 0;
    // Handles what has arrived, on the calling thread.
    virtual void Serve() = 0;
    // Gives the device back to the backend's thread. Once per successful Lend.
    virtual void GiveBack() = 0;

protected:
    ~IServedDevice() = default;
};

// One open device. Every operation may be called from any thread, and concurrently with the
// others; the backend locks what it shares. No backend lock is held while it calls IDeviceEvents.
class IDriverDevice {
public:
    // Closes the device. Outstanding transfers are reported done with ERROR_OPERATION_ABORTED
    // (on the calling thread) before it returns.
    virtual ~IDriverDevice() = default;

    // One I/O control, synchronous: waits for the device's answer (at most 5 s; then the
    // connection is ended and the result is ERROR_SEM_TIMEOUT). output receives at most outSize
    // bytes; returned their count. The register-event control (input: an event handle, 4 or 8
    // bytes) makes the backend signal that event whenever interrupt data waits, until the
    // unregister control or the end of the connection. Errors: the device's status,
    // ERROR_SEM_TIMEOUT, ERROR_DEVICE_NOT_CONNECTED.
    virtual DWORD Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                        DWORD& returned) = 0;

    // Starts a transfer (size 1 to 65,536); at most one read and one write at a time. Returns
    // ERROR_IO_PENDING when started: the end comes through IDeviceEvents, possibly before Start
    // returns, on the backend's thread. Any other result: not started, no event follows.
    // Errors: ERROR_DEVICE_NOT_CONNECTED, ERROR_ACCESS_DENIED (opened for reading only),
    // ERROR_INVALID_PARAMETER (a second read or write, a size out of range).
    virtual DWORD Start(SBulkTransfer& transfer) = 0;

    // Asks the device to end a started transfer at once; it is then reported done with
    // ERROR_OPERATION_ABORTED, or with its own result when it finished first. Nothing for a
    // transfer already reported. Never waits for the device.
    virtual void Cancel(SBulkTransfer& transfer) = 0;

    // The device as a waiting thread may serve it; none when only the backend's thread can. It may
    // outlive this object; its connection has then ended.
    virtual std::shared_ptr<IServedDevice> Served() { return nullptr; }
};

// Receives change notices. Thread: the backend's own thread, or a thread a device is lent to.
class IDeviceChangeListener {
public:
    // A device appeared or went, or a connection ended on its own.
    virtual void OnDevicesChanged() = 0;

protected:
    ~IDeviceChangeListener() = default;
};

// A driver backend: listing, opening and change notification. Thread: any, concurrently.
class IDriverBackend {
public:
    virtual ~IDriverBackend() = default;

    // The device paths of the present devices of one interface class, sorted. Errors:
    // ERROR_VELA_BUS_NOT_PRIVATE (nothing can be listed safely; said once on standard error),
    // ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES or ERROR_NOT_ENOUGH_MEMORY (presence could
    // not be checked: that is no sign that a device has gone).
    virtual DWORD List(const GUID& interfaceClass, std::vector<std::string>& paths) = 0;

    // Opens a device path exclusively, for reading (I/O controls) or reading and writing.
    // Errors: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED (held by another open),
    // ERROR_GEN_FAILURE, ERROR_SEM_TIMEOUT, ERROR_VELA_BUS_NOT_PRIVATE, ERROR_TOO_MANY_OPEN_FILES
    // or ERROR_NOT_ENOUGH_MEMORY (the device could not be reached for want of a resource).
    virtual DWORD Open(const std::string& path, bool write, IDeviceEvents& events,
                       std::unique_ptr<IDriverDevice>& device) = 0;

    // Sets the one listener of change notices (null: none). Watching starts with the first
    // listener and follows the backend's location if it changes.
    virtual void SetChangeListener(IDeviceChangeListener* listener) = 0;
};

// The backend in use: the virtual USB bus and real instruments through libusb, side by side.
IDriverBackend& DriverBackend();

} // namespace Platform
