// Device files and I/O controls: CreateFileA, ReadFile, WriteFile, GetOverlappedResult, CancelIo,
// DeviceIoControl, and the completion port's association.
//
// An operation's record carries its state as the system keeps it: Internal is ERROR_IO_PENDING
// while it runs, then its error number; InternalHigh the bytes moved. Both change under
// WaitMutex(), so GetOverlappedResult can wait for them. Outcomes have a condition of their own:
// a transfer's start and end wake only the waits for an outcome, not every wait on events and
// threads (the interrupt listener's among them).
#include "platform/DeviceFile.h"

#include "platform/bus/BusRecord.h"

#include <condition_variable>

namespace Platform {

namespace {

// Never destroyed, like the mutex: a waiter may still be woken while the process ends.
std::condition_variable& OutcomeChanged() {
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

// Sets a record's outcome and wakes whoever waits for it, once the lock is free for them to take.
void Finish(LPOVERLAPPED record, DWORD status, DWORD bytes) {
    {
        std::lock_guard<std::mutex> guard(WaitMutex());
        record->Internal = status;
        record->InternalHigh = bytes;
    }
    OutcomeChanged().notify_all();
}

// Waits for a record's outcome: the operation's error, ERROR_IO_INCOMPLETE when it runs and
// wait is false.
DWORD Outcome(LPOVERLAPPED record, bool wait, DWORD& bytes) {
    std::unique_lock<std::mutex> lock(WaitMutex());
    auto done = [record] { return record->Internal != ERROR_IO_PENDING; };
    if (!done()) {
        if (!wait) {
            return ERROR_IO_INCOMPLETE;
        }
        OutcomeChanged().wait(lock, done);
    }
    bytes = static_cast<DWORD>(record->InternalHigh);
    return static_cast<DWORD>(record->Internal);
}

bool ValidAccess(DWORD access) {
    return access == GENERIC_READ || access == (GENERIC_READ | GENERIC_WRITE);
}

} // namespace

void CDeviceFile::Attach(std::unique_ptr<IDriverDevice> opened) {
    std::lock_guard<std::mutex> guard(lock);
    device = std::move(opened);
}

void CDeviceFile::OnClose() {
    std::shared_ptr<IDriverDevice> closing;
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = std::move(device);
    }
    // The last user of the device closes it; its outstanding transfers end as aborted.
}

std::shared_ptr<IDriverDevice> CDeviceFile::Device() {
    std::lock_guard<std::mutex> guard(lock);
    return device;
}

// The port's waiters serve the device from then on, where its backend lets them.
bool CDeviceFile::Associate(std::shared_ptr<CCompletionPort> completionPort,
                            ULONG_PTR completionKey) {
    std::shared_ptr<IServedDevice> served;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!overlapped || port) {
            return false;
        }
        port = completionPort;
        key = completionKey;
        served = device ? device->Served() : nullptr;
    }
    completionPort->AddServed(served);
    return true;
}

BOOL CDeviceFile::Transfer(bool isWrite, std::uint8_t* buffer, DWORD size, LPDWORD bytes,
                           LPOVERLAPPED record) {
    if (buffer == nullptr || size == 0 || size > VirtualBus::kMaxTransfer ||
        (overlapped != (record != nullptr)) || (!overlapped && bytes == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!write) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    SOperation& operation = isWrite ? writing : reading;
    OVERLAPPED own{};
    LPOVERLAPPED used = overlapped ? record : &own;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (operation.active) {
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        }
        operation.transfer = {isWrite, buffer, size};
        operation.active = true;
    }
    if (!Start(operation, used)) {
        return FALSE;
    }
    if (overlapped) {
        return Fail(ERROR_IO_PENDING, FALSE);
    }
    const DWORD status = Outcome(used, true, *bytes);
    return status == ERROR_SUCCESS ? TRUE : Fail(status, FALSE);
}

// Starts a reserved operation; on failure frees it and sets the record's outcome.
BOOL CDeviceFile::Start(SOperation& operation, LPOVERLAPPED record) {
    Finish(record, ERROR_IO_PENDING, 0);
    if (record->hEvent != nullptr) {
        ResetEvent(record->hEvent);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        operation.record = record;
        operation.starter = std::this_thread::get_id();
    }
    const std::shared_ptr<IDriverDevice> opened = Device();
    const DWORD started = opened ? opened->Start(operation.transfer) : ERROR_INVALID_HANDLE;
    if (started == ERROR_IO_PENDING) {
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        operation.active = false;
    }
    Finish(record, started, 0);
    return Fail(started, FALSE);
}

void CDeviceFile::OnTransferDone(SBulkTransfer& transfer, DWORD status, DWORD bytes) {
    LPOVERLAPPED record = nullptr;
    std::shared_ptr<CCompletionPort> completionPort;
    ULONG_PTR completionKey = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        SOperation& operation = &transfer == &writing.transfer ? writing : reading;
        record = operation.record;
        operation.active = false;
        completionPort = port;
        completionKey = key;
    }
    const HANDLE event = record->hEvent;
    Finish(record, status, bytes);
    // The record may be reused from here on: only the values taken above are used.
    if (event != nullptr) {
        SetEvent(event);
    }
    if (completionPort) {
        completionPort->Post({bytes, completionKey, record, status});
    }
}

BOOL CDeviceFile::Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                        LPDWORD returned) {
    if ((input == nullptr && inSize > 0) || (output == nullptr && outSize > 0) ||
        inSize > VirtualBus::kMaxTransfer || outSize > VirtualBus::kMaxTransfer) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    const std::shared_ptr<IDriverDevice> opened = Device();
    if (!opened) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    DWORD count = 0;
    const DWORD status = opened->Ioctl(code, input, inSize, output, outSize, count);
    if (returned != nullptr) {
        *returned = count;
    }
    return status == ERROR_SUCCESS ? TRUE : Fail(status, FALSE);
}

// The device is asked after the lock is let go: the transfer's end, which takes the lock on the
// backend's thread, may come meanwhile, and must not wait for this caller.
BOOL CDeviceFile::CancelOwn() {
    const std::shared_ptr<IDriverDevice> opened = Device();
    SBulkTransfer* own[2] = {};
    {
        std::lock_guard<std::mutex> guard(lock);
        for (SOperation* operation : {&reading, &writing}) {
            if (operation->active && operation->starter == std::this_thread::get_id()) {
                own[operation == &writing] = &operation->transfer;
            }
        }
    }
    for (SBulkTransfer* transfer : own) {
        if (opened && transfer != nullptr) {
            opened->Cancel(*transfer);
        }
    }
    return TRUE;
}

} // namespace Platform

using namespace Platform;

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    (void)shareMode;
    if (path == nullptr || !ValidAccess(access) || security != nullptr ||
        creation != OPEN_EXISTING ||
        (flags & ~(FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL)) != 0 || templateFile != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    const bool write = (access & GENERIC_WRITE) != 0;
    auto file = std::make_shared<CDeviceFile>((flags & FILE_FLAG_OVERLAPPED) != 0, write);
    std::unique_ptr<IDriverDevice> device;
    const DWORD opened = DriverBackend().Open(path, write, *file, device);
    if (opened != ERROR_SUCCESS) {
        return Fail(opened, INVALID_HANDLE_VALUE);
    }
    file->Attach(std::move(device));
    const HANDLE handle = AddHandle(file);
    if (handle == nullptr) {
        file->OnClose();
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED record) {
    const auto file = Find<CDeviceFile>(handle, EObjectKind::DeviceFile);
    return file ? file->Transfer(false, static_cast<std::uint8_t*>(buffer), size, bytesRead, record)
                : FALSE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD bytesWritten,
               LPOVERLAPPED record) {
    const auto file = Find<CDeviceFile>(handle, EObjectKind::DeviceFile);
    // A write's buffer is only read: the transfer record is shared with reads.
    auto* bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer));
    return file ? file->Transfer(true, bytes, size, bytesWritten, record) : FALSE;
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED record, LPDWORD bytes, BOOL wait) {
    if (!Find<CDeviceFile>(handle, EObjectKind::DeviceFile)) {
        return FALSE;
    }
    if (record == nullptr || bytes == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    const DWORD status = Outcome(record, wait != FALSE, *bytes);
    return status == ERROR_SUCCESS ? TRUE : Fail(status, FALSE);
}

BOOL CancelIo(HANDLE handle) {
    const auto file = Find<CDeviceFile>(handle, EObjectKind::DeviceFile);
    return file ? file->CancelOwn() : FALSE;
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputSize, LPVOID output,
                     DWORD outputSize, LPDWORD bytesReturned, LPOVERLAPPED record) {
    const auto file = Find<CDeviceFile>(handle, EObjectKind::DeviceFile);
    if (!file) {
        return FALSE;
    }
    if (record != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    return file->Ioctl(code, input, inputSize, output, outputSize, bytesReturned);
}
