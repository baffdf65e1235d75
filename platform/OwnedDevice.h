// The device a device file holds, for a backend whose open devices are shared objects (the bus
// thread or the event thread keeps them too): forwards every operation and closes the shared
// object when the device file lets it go. Internal to platform/.
#pragma once

#include "platform/DriverBackend.h"

#include <memory>

namespace Platform {

template <typename TConnection> class COwnedDevice : public IDriverDevice {
public:
    explicit COwnedDevice(std::shared_ptr<TConnection> opened,
                          std::shared_ptr<IServedDevice> lendable = nullptr)
        : connection(std::move(opened)), served(std::move(lendable)) {}
    ~COwnedDevice() override { connection->Close(); }
    DWORD Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                DWORD& returned) override {
        return connection->Ioctl(code, input, inSize, output, outSize, returned);
    }
    DWORD Start(SBulkTransfer& transfer) override { return connection->Start(transfer); }
    void Cancel(SBulkTransfer& transfer) override { connection->Cancel(transfer); }
    std::shared_ptr<IServedDevice> Served() override { return served; }

private:
    std::shared_ptr<TConnection> connection;
    std::shared_ptr<IServedDevice> served;
};

} // namespace Platform
