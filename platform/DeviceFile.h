// A device file: an open device of the driver backend behind a handle, with its two transfer
// slots (one read, one write) and its completion port. Internal to platform/.
#pragma once

#include "platform/CompletionPort.h"
#include "platform/DriverBackend.h"

#include <thread>

namespace Platform {

class CDeviceFile : public CObject, public IDeviceEvents {
public:
    CDeviceFile(bool overlappedIo, bool writeAccess)
        : overlapped(overlappedIo), write(writeAccess) {}
    EObjectKind Kind() const override { return EObjectKind::DeviceFile; }
    void OnClose() override;

    void Attach(std::unique_ptr<IDriverDevice> opened);
    bool Associate(std::shared_ptr<CCompletionPort> completionPort, ULONG_PTR completionKey);

    // ReadFile and WriteFile: the call's result, with the last error set.
    BOOL Transfer(bool isWrite, std::uint8_t* buffer, DWORD size, LPDWORD bytes,
                  LPOVERLAPPED record);
    BOOL Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
               LPDWORD returned);
    BOOL CancelOwn();

    void OnTransferDone(SBulkTransfer& transfer, DWORD status, DWORD bytes) override;
    void OnDisconnected() override {}

private:
    struct SOperation {
        SBulkTransfer transfer{};
        LPOVERLAPPED record = nullptr;
        std::thread::id starter;
        bool active = false;
    };

    std::shared_ptr<IDriverDevice> Device();
    BOOL Start(SOperation& operation, LPOVERLAPPED record);

    const bool overlapped;
    const bool write;
    std::mutex lock;
    std::shared_ptr<IDriverDevice> device;
    std::shared_ptr<CCompletionPort> port;
    ULONG_PTR key = 0;
    SOperation reading;
    SOperation writing;
};

} // namespace Platform
