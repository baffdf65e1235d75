/*
 * Allocates a slot's two transfer buffers and hands out write numbers from one counter shared by
 * the whole process.
 */
#include "usb/DeviceSlot.h"

#include "usb/Driver.h"

namespace Holm::USB {

namespace {

constexpr int32_t kLastSequence = 0x7FFFFFFE;

std::mutex g_sequenceLock;
int32_t g_sequence = 0;

} // namespace

SDeviceSlot::SDeviceSlot()
    : readBuffer(new uint8_t[kBulkTransferSize]), writeBuffer(new uint8_t[kBulkTransferSize]) {}

int32_t NextWriteSequence() {
    const std::lock_guard<std::mutex> lock(g_sequenceLock);
    // The counter stops here, so the increment below cannot overflow.
    if (g_sequence >= kLastSequence) {
        return 0;
    }
    return g_sequence++;
}

} // namespace Holm::USB
