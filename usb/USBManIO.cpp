// The slots' I/O engine: opening and closing, bulk reads and writes, their completions on the
// I/O-completion thread and interrupt data on the event-listener thread.
#include "usb/USBMan.h"

#include "port/BitStream.h"
#include "port/Crc16.h"
#include "port/MsgBase.h"
#include "port/ProtocolBase.h"
#include "port/ShortenedWait.h"
#include "protocol/ctrl/CtrlBase.h"
#include "usb/Driver.h"

#include <chrono>
#include <cstring>

namespace Holm::USB {

namespace {

// Interrupt data left from before the open is discarded, at most this many packets.
constexpr int kOpenDrainLimit = 1024;
// A read that fails this soon after the open is not an error.
constexpr DWORD kStartingGraceMs = 50;
// How long a synchronous write waits for an earlier write, and for its own completion.
constexpr DWORD kSyncWriteIdleTimeoutMs = 100;
constexpr DWORD kSyncWriteTimeoutMs = 5000;
constexpr DWORD kSyncWritePollMs = 10;
// How long an asynchronous write waits for an earlier write's completion.
constexpr DWORD kAsyncWriteIdleTimeoutMs = 5000;
// Closing: how long the instrument's answer to the version query may take to end the read.
constexpr int kCancelReadPolls = 100;
constexpr DWORD kCancelReadPollMs = 5;
// Closing: transfers end promptly once the handle is closed; the bound covers a broken driver.
constexpr DWORD kTransfersEndTimeoutMs = 5000;
// The listener's drain is one driver call, which the driver bounds.
constexpr DWORD kInterruptIdleTimeoutMs = 10000;

using Clock = std::chrono::steady_clock;

// Polls every pollMs until done() or timeoutMs have passed; returns done().
template <class TDone> bool AwaitCondition(TDone done, DWORD timeoutMs, DWORD pollMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= end) {
            return done();
        }
        Sleep(pollMs);
    }
    return true;
}

DWORD WriteTimeoutMs(DWORD shippedMs) {
    return static_cast<DWORD>(
        Holm::Port::ShortenedInTests(CUSBMan::kWriteTimeoutVariable, static_cast<int>(shippedMs)));
}

// The control protocol's version query, which the instrument always answers: sent while closing
// to end the outstanding read. Static, so that a write given up on never reads a freed buffer.
const uint8_t* CancelQuery() {
    static uint8_t frame[Tarn::Port::kMinFrameSize];
    static const bool built = [] {
        CBitStream stream;
        stream.Attach(frame, sizeof frame * kBitsPerByte);
        stream.WriteU32(Tarn::Port::kMinFrameSize);
        stream.WriteU32(Tarn::Port::kProtocolControl);
        stream.WriteU32(Tarn::Protocol::Ctrl::CCtrlBase::kVersion);
        stream.WriteU32(Tarn::Protocol::Ctrl::CQryVersion::kId);
        stream.WriteU16(Crc16(frame, Tarn::Port::kFrameHeaderSize, kCrc16Initial));
        return true;
    }();
    static_cast<void>(built);
    return frame;
}

// A transfer that failed because the slot's connection has ended: the device has gone, or the bus
// ended the connection while the device stays listed. Either way the device is reported as removed,
// and the failure itself is not.
bool IsConnectionEnd(const SUSBResult& result) {
    return result.code != USB_SUCCESS && result.systemError == ERROR_DEVICE_NOT_CONNECTED;
}

// A failed read ends reading on its slot; the stream hears of it unless the connection has ended.
bool IsReportedReadFailure(const SUSBResult& result) {
    return result.code == USB_READ_FAILED && !IsConnectionEnd(result);
}

} // namespace

SDeviceSlot& CUSBMan::CheckedSlot(int index, int32_t failure) const {
    SDeviceSlot* slot = SlotAt(index);
    if (slot == nullptr) {
        throw XUSBException({failure, ERROR_INVALID_PARAMETER});
    }
    return *slot;
}

void CUSBMan::OpenPort(int index, IStreamCallback* callback, bool startReading) {
    SDeviceSlot& slot = CheckedSlot(index, USB_OPEN_FAILED);
    // A slot another stream has open stays with that stream, like a device another application
    // holds.
    const HANDLE handle = IsOpen(index)
                              ? INVALID_HANDLE_VALUE
                              : CreateFileA(slot.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = IsOpen(index) ? ERROR_ACCESS_DENIED : GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            SetInUse(index, true);
            m_callback->OnDeviceError(index, {USB_DEVICE_IN_USE, error});
            throw XUSBException({USB_DEVICE_IN_USE, 0});
        }
        throw XUSBException({USB_OPEN_FAILED, error});
    }
    slot.callback = callback;
    slot.handle = handle;
    if (slot.hasInterruptPipe) {
        OpenInterruptPipe(index);
    }
    slot.closing = false;
    slot.connectionEnded = false;
    slot.writePending = false;
    slot.readPending = false;
    slot.open = true;
    if (startReading) {
        BeginReading(index);
    }
}

// The stream that asked takes no slot when its open fails, so nobody else would close this one:
// left open, it would keep the device taken and its callback would outlive the stream.
void CUSBMan::BeginReading(int index) {
    try {
        StartFirstRead(index);
    } catch (const XUSBException&) {
        try {
            ClosePort(index);
        } catch (const XUSBException&) {
            // The device is closed all the same; the open's own failure is what the caller hears.
        }
        throw;
    }
}

// Armed before the event is registered: the driver may signal it at once.
void CUSBMan::OpenInterruptPipe(int index) {
    SDeviceSlot& slot = m_slots[index];
    SUSBResult result = DrainInterrupt(slot);
    if (result.code == USB_SUCCESS) {
        slot.interruptArmed = true;
        result = RegisterEvent(slot, m_slotEvents[index], IOCTL_USB_REGISTER_EVENT,
                               USB_REGISTER_EVENT_FAILED);
    }
    if (result.code != USB_SUCCESS) {
        // Nothing else holds the handle: close it, or the device stays taken.
        DisarmInterrupt(slot);
        CloseHandle(slot.handle);
        slot.handle = INVALID_HANDLE_VALUE;
        slot.callback = nullptr;
        throw XUSBException(result);
    }
}

// The grace is a time stamp, not a sleep: the GUI thread that opens one instrument after another
// (several updated at once, each back from its reboot) goes on at once.
void CUSBMan::StartFirstRead(int index) {
    SDeviceSlot& slot = m_slots[index];
    slot.startingUntil = Clock::now() + std::chrono::milliseconds(kStartingGraceMs);
    try {
        if (CreateIoCompletionPort(slot.handle, m_completionPort, slot.slotIndex, 0) == nullptr) {
            throw XUSBException({USB_COMPLETION_PORT_FAILED, GetLastError()});
        }
        ReadAsync(index, slot.readBuffer.get(), kBulkTransferSize);
    } catch (const XUSBException&) {
        slot.startingUntil = Clock::time_point();
        throw;
    }
}

bool CUSBMan::ReadAsync(int index, uint8_t* buffer, DWORD size) {
    SDeviceSlot& slot = CheckedSlot(index, USB_READ_FAILED);
    if (slot.readPending) {
        throw XUSBException({USB_READ_ALREADY_SENT, 0});
    }
    slot.readPending = true;
    slot.readRecord = OVERLAPPED{};
    if (ReadFile(slot.handle, buffer, size, nullptr, &slot.readRecord)) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        return true;
    }
    slot.readPending = false;
    throw XUSBException({USB_READ_FAILED, error});
}

void CUSBMan::RequestRead(int index) {
    SDeviceSlot& slot = m_slots[index];
    try {
        ReadAsync(index, slot.readBuffer.get(), kBulkTransferSize);
    } catch (const XUSBException& failure) {
        ReportReadFailure(slot, failure.GetResult());
    }
}

void CUSBMan::ReportReadFailure(SDeviceSlot& slot, const SUSBResult& result) {
    if (IsConnectionEnd(result)) {
        EndConnection(m_window, slot);
        return;
    }
    IStreamCallback* callback = slot.callback;
    if (callback != nullptr && IsReportedReadFailure(result)) {
        callback->OnReadDone(result, nullptr, 0);
    }
}

// Closing ends the connection on purpose: nothing to report then.
void CUSBMan::EndConnection(HWND window, SDeviceSlot& slot) {
    if (slot.closing || slot.connectionEnded.exchange(true)) {
        return;
    }
    if (!PostMessageA(window, WM_USB_CONNECTION_ENDED, static_cast<WPARAM>(slot.slotIndex), 0)) {
        if (IStreamCallback* callback = slot.callback) {
            callback->OnError({USB_POST_MESSAGE_FAILED, GetLastError()});
        }
    }
}

void CUSBMan::WaitForWriteCompletion(SDeviceSlot& slot, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(slot.writeLock);
    if (!slot.writeIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&slot] { return !slot.writePending; })) {
        throw XUSBException({USB_WRITE_FAILED, ERROR_SEM_TIMEOUT});
    }
}

int CUSBMan::WriteAsync(int index, const uint8_t* data, DWORD length, uintptr_t tag) {
    SDeviceSlot& slot = CheckedSlot(index, USB_WRITE_FAILED);
    if (length == 0 || length > kBulkTransferSize) {
        throw XUSBException({USB_WRITE_FAILED, ERROR_INVALID_PARAMETER});
    }
    WaitForWriteCompletion(slot, WriteTimeoutMs(kAsyncWriteIdleTimeoutMs));
    slot.writeTag = tag;
    slot.writeSequence = NextWriteSequence();
    std::memcpy(slot.writeBuffer.get(), data, length);
    slot.writeRecord = OVERLAPPED{};
    slot.writePending = true;
    if (WriteFile(slot.handle, slot.writeBuffer.get(), length, nullptr, &slot.writeRecord)) {
        return slot.writeSequence;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        return slot.writeSequence;
    }
    slot.writePending = false;
    const SUSBResult failed{USB_WRITE_FAILED, error};
    if (IsConnectionEnd(failed)) {
        EndConnection(m_window, slot);
        return slot.writeSequence;
    }
    throw XUSBException(failed);
}

DWORD CUSBMan::WriteSync(int index, const uint8_t* data, DWORD length) {
    SDeviceSlot& slot = CheckedSlot(index, USB_WRITE_FAILED);
    if (length == 0 || length > kBulkTransferSize) {
        throw XUSBException({USB_WRITE_FAILED, ERROR_INVALID_PARAMETER});
    }
    WaitForWriteCompletion(slot, kSyncWriteIdleTimeoutMs);
    slot.writeTag = 0;
    slot.writeRecord = OVERLAPPED{};
    slot.writePending = true;
    DWORD bytes = 0;
    if (WriteFile(slot.handle, data, length, &bytes, &slot.writeRecord)) {
        return bytes;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        slot.writePending = false;
        throw XUSBException({USB_WRITE_FAILED, error});
    }
    return AwaitSyncWrite(slot);
}

// Giving up leaves the write outstanding: writePending stays set until its completion. A write
// given up on reports ERROR_SEM_TIMEOUT (121, "The semaphore timeout period has expired."), which
// tells the user it timed out, rather than the last poll's ERROR_IO_INCOMPLETE (996, "Overlapped
// I/O event is not in a signaled state."), which tells nothing.
DWORD CUSBMan::AwaitSyncWrite(SDeviceSlot& slot) {
    const Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(WriteTimeoutMs(kSyncWriteTimeoutMs));
    DWORD error = ERROR_SEM_TIMEOUT;
    while (Clock::now() < end) {
        DWORD bytes = 0;
        if (GetOverlappedResult(slot.handle, &slot.writeRecord, &bytes, FALSE)) {
            Sleep(kSyncWritePollMs);
            return bytes;
        }
        error = GetLastError();
        if (error != ERROR_IO_INCOMPLETE) {
            break;
        }
        error = ERROR_SEM_TIMEOUT;
        Sleep(kSyncWritePollMs);
    }
    throw XUSBException({USB_WRITE_FAILED, error});
}

void CUSBMan::ClosePort(int index) {
    if (!IsOpen(index)) {
        return;
    }
    SDeviceSlot& slot = m_slots[index];
    slot.closing = true;
    DisarmInterrupt(slot);
    if (slot.readPending || slot.writePending) {
        CancelTransfers(index);
    }
    SUSBResult unregistered{USB_SUCCESS, 0};
    if (slot.hasInterruptPipe) {
        unregistered = RegisterEvent(slot, m_slotEvents[index], IOCTL_USB_UNREGISTER_EVENT,
                                     USB_UNREGISTER_EVENT_FAILED);
    }
    CloseHandle(slot.handle);
    AwaitTransfersEnd(slot);
    MarkClosed(slot);
    if (unregistered.code != USB_SUCCESS) {
        throw XUSBException(unregistered);
    }
}

// The write is cancelled. The read is ended by the instrument's answer to a version query; one
// that still has no answer is cancelled too.
void CUSBMan::CancelTransfers(int index) {
    SDeviceSlot& slot = m_slots[index];
    if (slot.writePending) {
        CancelIo(slot.handle);
    }
    if (slot.readPending) {
        try {
            if (WriteSync(index, CancelQuery(), Tarn::Port::kMinFrameSize) ==
                Tarn::Port::kMinFrameSize) {
                AwaitCondition([&slot] { return !slot.readPending; },
                               kCancelReadPolls * kCancelReadPollMs, kCancelReadPollMs);
            }
        } catch (const XUSBException&) {
            // Closing goes on whatever the query's fate.
        }
    }
    if (slot.readPending) {
        CancelIo(slot.handle);
    }
}

// closing stays set until the next open, so that completions still to come are dropped.
void CUSBMan::MarkClosed(SDeviceSlot& slot) {
    slot.handle = INVALID_HANDLE_VALUE;
    slot.callback = nullptr;
    slot.open = false;
    slot.startingUntil = Clock::time_point();
    slot.readPending = false;
    slot.writePending = false;
    slot.suspended = false;
}

// After this no completion of the slot's transfers calls its callback any more.
void CUSBMan::AwaitTransfersEnd(SDeviceSlot& slot) {
    AwaitCondition([&slot] { return !slot.readPending && !slot.writePending; },
                   kTransfersEndTimeoutMs, 1);
    // A read completion clears readPending inside its lock and may still post there.
    const std::lock_guard<std::mutex> lock(slot.readLock);
}

SUSBResult CUSBMan::DrainInterrupt(SDeviceSlot& slot) {
    for (int i = 0; i < kOpenDrainLimit; ++i) {
        uint8_t packet[kInterruptPacketSize];
        DWORD returned = 0;
        if (!DeviceControl(slot.handle, IOCTL_USB_READ_INTERRUPT, nullptr, 0, packet, sizeof packet,
                           &returned)) {
            return {USB_INTERRUPT_READ_FAILED, GetLastError()};
        }
        if (returned == 0) {
            break;
        }
    }
    return {USB_SUCCESS, 0};
}

SUSBResult CUSBMan::RegisterEvent(SDeviceSlot& slot, HANDLE event, DWORD code, int32_t failure) {
    const HANDLE handle = slot.handle;
    if (code == IOCTL_USB_UNREGISTER_EVENT && handle == INVALID_HANDLE_VALUE) {
        return {USB_SUCCESS, 0};
    }
    // The handle goes as 32 bits, widened to 64 under WOW64.
    uint8_t input[8] = {};
    const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    std::memcpy(input, &value, sizeof value);
    const DWORD size = IsWow64() ? 8 : 4;
    DWORD returned = 0;
    if (!DeviceControl(handle, code, input, size, nullptr, 0, &returned)) {
        return {failure, GetLastError()};
    }
    return {USB_SUCCESS, 0};
}

// The listener marks itself busy before it looks at the armed flag, and closing clears the flag
// before it looks at busy, so one of them always sees the other.
void CUSBMan::DisarmInterrupt(SDeviceSlot& slot) {
    slot.interruptArmed = false;
    AwaitCondition([&slot] { return !slot.interruptBusy; }, kInterruptIdleTimeoutMs, 1);
}

void CUSBMan::ReadInterrupt(HWND window, SDeviceSlot& slot) {
    slot.interruptBusy = true;
    while (slot.interruptArmed) {
        IStreamCallback* callback = slot.callback;
        uint8_t packet[kInterruptPacketSize] = {};
        DWORD returned = 0;
        if (!DeviceControl(slot.handle, IOCTL_USB_READ_INTERRUPT, nullptr, 0, packet, sizeof packet,
                           &returned)) {
            const SUSBResult failed{USB_INTERRUPT_READ_FAILED, GetLastError()};
            if (IsConnectionEnd(failed)) {
                EndConnection(window, slot);
            } else if (callback != nullptr) {
                callback->OnInterruptData(failed, nullptr, 0);
            }
            break;
        }
        if (returned == 0) {
            break;
        }
        if (callback != nullptr) {
            callback->OnInterruptData({USB_SUCCESS, 0}, packet, kInterruptPacketSize);
        }
    }
    slot.interruptBusy = false;
}

void CUSBMan::DispatchCompletion(const SWorkers& workers, ULONG_PTR key, OVERLAPPED* record) {
    const int index = static_cast<int8_t>(key);
    if (index < 0 || index >= workers.slotCount) {
        return;
    }
    SDeviceSlot* slot = &workers.slots[index];
    if (record == &slot->readRecord) {
        ReadDone(workers, index);
    } else if (record == &slot->writeRecord) {
        WriteDone(workers.window, *slot);
    } else if (IStreamCallback* callback = slot->callback) {
        callback->OnError({USB_NO_MATCHING_OVERLAPPED, 0});
    }
}

void CUSBMan::ReadDone(const SWorkers& workers, int index) {
    SDeviceSlot& slot = workers.slots[index];
    DWORD bytes = 0;
    const bool succeeded = GetOverlappedResult(slot.handle, &slot.readRecord, &bytes, TRUE);
    const DWORD error = succeeded ? 0 : GetLastError();
    const std::lock_guard<std::mutex> lock(slot.readLock);
    const bool dropped = slot.closing || slot.suspended;
    const bool starting = Clock::now() < slot.startingUntil.exchange(Clock::time_point());
    const SUSBResult result{succeeded || starting ? USB_SUCCESS : USB_READ_FAILED, error};
    IStreamCallback* callback = slot.callback;
    if (!dropped && callback != nullptr && (bytes > 0 || IsReportedReadFailure(result))) {
        callback->OnReadDone(result, slot.readBuffer.get(), static_cast<int>(bytes));
    }
    slot.readPending = false;
    if (!dropped && IsConnectionEnd(result)) {
        EndConnection(workers.window, slot);
    }
    if (dropped || result.code != USB_SUCCESS) {
        return;
    }
    if (!PostMessageA(workers.window, WM_USB_NEXT_READ, static_cast<WPARAM>(index), 0) &&
        callback != nullptr) {
        callback->OnError({USB_POST_MESSAGE_FAILED, GetLastError()});
    }
}

void CUSBMan::WriteDone(HWND window, SDeviceSlot& slot) {
    DWORD bytes = 0;
    SUSBResult result{USB_SUCCESS, 0};
    if (!GetOverlappedResult(slot.handle, &slot.writeRecord, &bytes, TRUE)) {
        result = {USB_WRITE_FAILED, GetLastError()};
    }
    IStreamCallback* callback = slot.callback;
    if (IsConnectionEnd(result)) {
        EndConnection(window, slot);
    } else if (callback != nullptr && !slot.closing) {
        callback->OnWriteDone(result, static_cast<int>(bytes), slot.writeTag, slot.writeSequence);
    }
    {
        const std::lock_guard<std::mutex> lock(slot.writeLock);
        slot.writePending = false;
    }
    slot.writeIdle.notify_all();
}

} // namespace Holm::USB
