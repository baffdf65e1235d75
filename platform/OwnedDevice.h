// The device a device file holds, for a backend whose open devices are shared objects (the bus
// thread or the event thread keeps them too): forwards every operation and closes the shared
// object when the device file lets it go. Internal to platform/.
#pragma once

#include "platform/DriverBackend.h"

#include <memory>

namespace Platform {

template <typename TConnection> class COwnedDevice : public IDriverDevice {
public:
    explicit COwnedDevice(std::shared_ptr<TConnection> opened) : connection(std::move(opened)) {}
    ~COwnedDevice() override { connection->Close(); }
    DWORD Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                DWORD& returned) override {
        return connection->Ioctl(code, input, inSize, output, outSize, returned);
    }
    DWORD Start(SBulkTransfer& transfer) override { return connection->Start(transfer); }
    void Cancel(SBulkTransfer& transfer) override { connection->Cancel(transfer); }

private:
    std::shared_ptr<TConnection> connection;
};

} // namespace Platform
