// The I/O completion port: CreateIoCompletionPort (creation; association is the device file's
// part), GetQueuedCompletionStatus and PostQueuedCompletionStatus.
#include "platform/CompletionPort.h"

#include "platform/DeviceFile.h"

namespace Platform {

void CCompletionPort::OnClose() {
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    posted.notify_all();
}

void CCompletionPort::Post(const SCompletionPacket& packet) {
    std::lock_guard<std::mutex> guard(lock);
    packets.push_back(packet);
    posted.notify_one();
}

bool CCompletionPort::Take(DWORD milliseconds, SCompletionPacket& packet, DWORD& error) {
    std::unique_lock<std::mutex> guard(lock);
    auto ready = [this] { return closed || !packets.empty(); };
    if (milliseconds == INFINITE) {
        posted.wait(guard, ready);
    } else if (!posted.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        error = WAIT_TIMEOUT;
        return false;
    }
    if (closed) {
        error = ERROR_ABANDONED_WAIT_0;
        return false;
    }
    packet = packets.front();
    packets.pop_front();
    return true;
}

} // namespace Platform

using namespace Platform;

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key,
                              DWORD concurrentThreads) {
    (void)concurrentThreads;
    if (file == INVALID_HANDLE_VALUE) {
        if (existingPort != nullptr) {
            return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
        }
        return AddHandle(std::make_shared<CCompletionPort>());
    }
    const auto device = Find<CDeviceFile>(file, EObjectKind::DeviceFile);
    const auto port = Find<CCompletionPort>(existingPort, EObjectKind::CompletionPort);
    if (!device || !port) {
        return nullptr;
    }
    if (!device->Associate(port, key)) {
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    return existingPort;
}

BOOL GetQueuedCompletionStatus(HANDLE handle, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* record,
                               DWORD milliseconds) {
    if (bytes == nullptr || key == nullptr || record == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    *record = nullptr;
    const auto port = Find<CCompletionPort>(handle, EObjectKind::CompletionPort);
    if (!port) {
        return FALSE;
    }
    SCompletionPacket packet{};
    DWORD error = ERROR_SUCCESS;
    if (!port->Take(milliseconds, packet, error)) {
        return Fail(error, FALSE);
    }
    *bytes = packet.bytes;
    *key = packet.key;
    *record = packet.record;
    if (packet.status != ERROR_SUCCESS) {
        return Fail(packet.status, FALSE);
    }
    return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE handle, DWORD bytes, ULONG_PTR key, LPOVERLAPPED record) {
    const auto port = Find<CCompletionPort>(handle, EObjectKind::CompletionPort);
    if (!port) {
        return FALSE;
    }
    port->Post({bytes, key, record, ERROR_SUCCESS});
    return TRUE;
}
