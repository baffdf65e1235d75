#pragma once

#include "platform/Win32.h"
#include "port/USBDeviceInfo.h"
#include "usb/StreamCallback.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Holm::USB {

// The per-device record of the I/O engine, one per slot of the device manager. The GUI thread
// assigns, opens, closes and resets slots; the worker threads touch a slot only while it has a
// transfer outstanding (the completion thread) or an interrupt event armed (the listener). The
// fields both sides touch are atomic.
struct SDeviceSlot {
    SDeviceSlot();

    std::string path; // the device interface path; empty when the slot is free
    uint8_t slotIndex = 0;
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
    std::atomic<bool> open{false};
    // The first read after opening that fails before this time counts as succeeded; the epoch
    // once that read has completed, or when the slot was not opened.
    std::atomic<std::chrono::steady_clock::time_point> startingUntil{};
    std::unique_ptr<CUSBDeviceInfo> info;
    std::atomic<IStreamCallback*> callback{nullptr};
    OVERLAPPED readRecord{};
    OVERLAPPED writeRecord{};
    std::atomic<bool> readPending{false};
    // Set while a write, synchronous or not, has not yet had its completion: its record is not
    // reused before then.
    std::atomic<bool> writePending{false};
    // The completion clears writePending under writeLock and then signals writeIdle, so that a
    // write that follows one still completing wakes on that completion.
    std::mutex writeLock;
    std::condition_variable writeIdle;
    std::atomic<bool> closing{false};
    // Set by the first transfer that finds the slot's connection ended; the GUI thread then reports
    // the device's removal. Cleared when the slot is opened or reset.
    std::atomic<bool> connectionEnded{false};
    std::atomic<bool> suspended{false};
    bool hasInterruptPipe = false;
    // The listener may drain the slot's interrupt data while armed; busy while it does.
    std::atomic<bool> interruptArmed{false};
    std::atomic<bool> interruptBusy{false};
    // Held while a finished read is delivered and while a resume decides to read again, so that
    // exactly one read follows.
    std::mutex readLock;
    std::unique_ptr<uint8_t[]> readBuffer;
    std::unique_ptr<uint8_t[]> writeBuffer;
    uintptr_t writeTag = 0;
    int32_t writeSequence = -1; // of the last asynchronous write
};

// The next number of the process-wide write sequence: 0, 1, 2, ..., and 0 for every call from
// 0x7FFFFFFE on. Thread: any; guarded by a lock.
int32_t NextWriteSequence();

} // namespace Holm::USB
