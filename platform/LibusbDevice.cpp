/*
 * Runs one open USB device on libusb's asynchronous transfers: at most one bulk transfer each way,
 * and an interrupt transfer that is submitted again as packets come in. Start and RegisterEvent
 * submit on the caller's thread; libusb calls back on the event thread, where OnBulkDone reports
 * to the events and OnInterruptDone queues packets for ReadInterrupt. One mutex guards the state
 * and a second keeps reports one at a time; where both are needed, callbackLock is taken first.
 * Lost and Close both cancel what is outstanding, and Close must come last, as it gives up the
 * handle.
 */
#include "platform/LibusbDevice.h"

#include "platform/bus/BusConfig.h"

#include <algorithm>
#include <cstring>
#include <libusb.h>

namespace Platform {

using namespace VirtualBus;

namespace {

constexpr char kLibusbDriverName[] = "libusb 1.0";
// The largest bulk transfer Start accepts, in bytes; 65536 itself still passes.
constexpr DWORD kMaxTransfer = 65536;
constexpr DWORD kSetupSize = 8;

// The core is the transfer's user data, so it has to outlive every transfer it submits; Close
// waits for them for this reason.
void OnBulk(libusb_transfer* usb) {
    static_cast<CLibusbDeviceCore*>(usb->user_data)->OnBulkDone(usb);
}

void OnInterrupt(libusb_transfer* usb) {
    static_cast<CLibusbDeviceCore*>(usb->user_data)->OnInterruptDone(usb);
}

// The end of a bulk transfer as a device file reports it.
DWORD TransferStatus(libusb_transfer_status status) {
    // Stalls and other transfer errors fall to the general failure. A cancel is reported as
    // aborted here, but OnBulkDone overrides that when the device is gone.
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return ERROR_SUCCESS;
    case LIBUSB_TRANSFER_OVERFLOW:
        return ERROR_MORE_DATA;
    case LIBUSB_TRANSFER_CANCELLED:
        return ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return ERROR_DEVICE_NOT_CONNECTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Copies what fits of size bytes into the caller's output; returns the count.
DWORD CopyOut(const void* bytes, DWORD size, void* output, DWORD outSize) {
    const DWORD count = std::min(size, outSize);
    // A caller with no room may pass a null output; the test keeps memcpy from being given it.
    if (count > 0) {
        std::memcpy(output, bytes, count);
    }
    return count;
}

} // namespace

// Takes over an open handle whose interface is already claimed; Close gives both back. The string
// indices are stored as manufacturer, product, serial number, the order Ioctl picks them by. The
// events are held by reference and must outlive the reports.
CLibusbDeviceCore::CLibusbDeviceCore(libusb_device_handle* opened,
                                     const libusb_device_descriptor& descriptor,
                                     const SLibusbInterface& claimed, bool writeAccess,
                                     IDeviceEvents& deviceEvents)
    : handle(opened), device(libusb_get_device(opened)), stringIndices{descriptor.iManufacturer,
                                                                       descriptor.iProduct,
                                                                       descriptor.iSerialNumber},
      usbInterface(claimed), write(writeAccess), events(deviceEvents) {}

// Frees nothing of libusb's: the handle, the claim and the interrupt transfer are given back by
// Close alone.
CLibusbDeviceCore::~CLibusbDeviceCore() = default;

DWORD CLibusbDeviceCore::Ioctl(DWORD code, const void* input, DWORD inSize, void* output,
                               DWORD outSize, DWORD& returned) {
    returned = 0;
    {
        // The lock is let go before the switch because the interrupt requests take it again, and a
        // control transfer may end in Lost, which takes it too.
        std::lock_guard<std::mutex> guard(lock);
        if (gone) {
            return ERROR_DEVICE_NOT_CONNECTED;
        }
    }
    switch (code) {
    case kIoctlRegisterEvent:
        return RegisterEvent(input, inSize);
    case kIoctlUnregisterEvent:
        return UnregisterEvent();
    case kIoctlReadInterrupt:
        return ReadInterrupt(output, outSize, returned);
    case kIoctlGetDriverName:
        // The name goes out without its terminating zero: 10 bytes for "libusb 1.0", fewer if the
        // output is smaller.
        returned = CopyOut(kLibusbDriverName, sizeof(kLibusbDriverName) - 1, output, outSize);
        return ERROR_SUCCESS;
    case kIoctlGetManufacturerIndex:
        return Answer(stringIndices[0], 1, output, outSize, returned);
    case kIoctlGetProductIndex:
        return Answer(stringIndices[1], 1, output, outSize, returned);
    case kIoctlGetDeviceStringIndex:
        return Answer(stringIndices[2], 1, output, outSize, returned);
    case kIoctlGetInterfaceStringIndex:
        return Answer(usbInterface.stringIndex, 1, output, outSize, returned);
    case kIoctlGetInterfaceNumber:
        return Answer(usbInterface.number, 2, output, outSize, returned);
    case kIoctlControlTransfer:
        return ControlTransfer(input, inSize, output, outSize, returned);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// A little-endian value of size bytes, cut to the caller's capacity.
DWORD CLibusbDeviceCore::Answer(std::uint32_t value, DWORD size, void* output, DWORD outSize,
                                DWORD& returned) {
    returned = std::min(size, outSize);
    for (DWORD i = 0; i < returned; ++i) {
        // Low byte first: interface number 1 asked for as 2 bytes gives 01 00, and with room for
        // one byte only the 01.
        static_cast<std::uint8_t*>(output)[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return ERROR_SUCCESS;
}

// Control transfers of the default pipe, device to host: the set-up packet in, its data out.
DWORD CLibusbDeviceCore::ControlTransfer(const void* input, DWORD inSize, void* output,
                                         DWORD outSize, DWORD& returned) {
    const auto* setup = static_cast<const std::uint8_t*>(input);
    // The size is tested first, so the set-up bytes are read only when all 8 are there. Requests
    // from host to device, with the top bit of the first byte clear, are refused.
    if (inSize != kSetupSize || (setup[0] & LIBUSB_ENDPOINT_IN) == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Bytes 6 and 7 hold the length, low byte first: 12 01 in hex is 0x0112, or 274. The device is
    // asked for no more than the output holds, so with outSize 64 the request goes out for 64.
    const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    const int result = libusb_control_transfer(
        handle, setup[0], setup[1], static_cast<std::uint16_t>(setup[2] | setup[3] << 8),
        static_cast<std::uint16_t>(setup[4] | setup[5] << 8), static_cast<unsigned char*>(output),
        static_cast<std::uint16_t>(std::min<DWORD>(length, outSize)), kAnswerTimeoutMs);
    if (result >= 0) {
        returned = static_cast<DWORD>(result);
        return ERROR_SUCCESS;
    }
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        // The loss is acted on at once instead of waiting for the hot-plug notice. No lock may be
        // held here, as Lost takes both.
        Lost();
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return result == LIBUSB_ERROR_TIMEOUT ? ERROR_SEM_TIMEOUT : ERROR_GEN_FAILURE;
}

DWORD CLibusbDeviceCore::RegisterEvent(const void* input, DWORD inSize) {
    // A device without an interrupt endpoint answers as for an unknown request.
    if (usbInterface.interruptIn == 0) {
        return ERROR_INVALID_FUNCTION;
    }
    std::shared_ptr<CEvent> event = EventOfInput(input, inSize);
    if (!event) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> guard(lock);
    interruptEvent = event;
    // Packets may still be queued from an earlier registration; the new event is set at once, or
    // its owner would not learn of them until another packet came.
    if (packetCount > 0) {
        event->Set();
    }
    return interruptBusy || SubmitInterrupt() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

DWORD CLibusbDeviceCore::UnregisterEvent() {
    // The cancel is only a request: interruptBusy stays true until OnInterruptDone has run on the
    // event thread. Packets already queued stay readable.
    std::lock_guard<std::mutex> guard(lock);
    interruptEvent.reset();
    if (interruptBusy) {
        libusb_cancel_transfer(interrupt);
    }
    return ERROR_SUCCESS;
}

DWORD CLibusbDeviceCore::ReadInterrupt(void* output, DWORD outSize, DWORD& returned) {
    std::lock_guard<std::mutex> guard(lock);
    // An empty queue is no error: the read succeeds with 0 bytes, unless a pipe failure is
    // waiting, which is handed over and cleared.
    if (packetCount == 0) {
        const DWORD failure = interruptFailure;
        interruptFailure = ERROR_SUCCESS;
        return failure;
    }
    const SPacket& packet = packets[firstPacket];
    // The packet leaves the queue even when the output was too small for it; the bytes that did
    // not fit are lost.
    returned = CopyOut(packet.bytes.data(), packet.size, output, outSize);
    firstPacket = (firstPacket + 1) % kQueuedPackets;
    --packetCount;
    return ERROR_SUCCESS;
}

// Lock held.
bool CLibusbDeviceCore::SubmitInterrupt() {
    // The transfer is allocated once and used again for each submission, until Close frees it. A
    // time-out of 0 lets it wait for a packet without limit.
    if (interrupt == nullptr) {
        interrupt = libusb_alloc_transfer(0);
    }
    if (interrupt == nullptr) {
        return false;
    }
    libusb_fill_interrupt_transfer(interrupt, handle, usbInterface.interruptIn,
                                   interruptBuffer.data(), interruptBuffer.size(), OnInterrupt,
                                   this, 0);
    // Submitted under the lock, so a completion that comes at once waits in OnInterruptDone until
    // interruptBusy has its value.
    interruptBusy = libusb_submit_transfer(interrupt) == 0;
    return interruptBusy;
}

// The transfer goes on after an empty packet, an overflow or a time-out, as the listener would
// wait on; any other end but a cancel is the pipe's failure, which the next read of interrupt data
// reports once the packets before it are taken.
void CLibusbDeviceCore::OnInterruptDone(libusb_transfer* usb) {
    std::shared_ptr<CEvent> event;
    {
        std::lock_guard<std::mutex> guard(lock);
        interruptBusy = false;
        const bool received = usb->status == LIBUSB_TRANSFER_COMPLETED && usb->actual_length > 0;
        // Like the instrument's endpoint buffer, a full queue drops what comes next.
        if (received && packetCount < kQueuedPackets) {
            // The queue is a ring: with firstPacket at 30 and 5 packets held, the next goes to (30
            // + 5) % 32 = 3. The copy fits because the buffer and a packet are both 16 bytes, and
            // it must come before the resubmission, which reuses the buffer.
            SPacket& packet = packets[(firstPacket + packetCount) % kQueuedPackets];
            packet.size = static_cast<std::uint32_t>(usb->actual_length);
            std::memcpy(packet.bytes.data(), interruptBuffer.data(), packet.size);
            ++packetCount;
        }
        const bool goesOn = usb->status == LIBUSB_TRANSFER_COMPLETED ||
                            usb->status == LIBUSB_TRANSFER_OVERFLOW ||
                            usb->status == LIBUSB_TRANSFER_TIMED_OUT;
        // Close, Lost and UnregisterEvent empty interruptEvent, which ends the chain of
        // submissions here.
        if (!closing && interruptEvent && usb->status != LIBUSB_TRANSFER_CANCELLED) {
            if (!goesOn || !SubmitInterrupt()) {
                interruptFailure = usb->status == LIBUSB_TRANSFER_NO_DEVICE
                                       ? ERROR_DEVICE_NOT_CONNECTED
                                       : ERROR_GEN_FAILURE;
            }
            if (received || interruptFailure != ERROR_SUCCESS) {
                event = interruptEvent;
            }
        }
        // Close may be waiting for interruptBusy to fall. It checks its condition again on waking,
        // so a notice after a resubmission does no harm.
        settled.notify_all();
    }
    // Set outside the lock, through a local pointer that keeps the event alive even if it is
    // unregistered meanwhile. No member is touched from here on, as Close may already have gone
    // ahead.
    if (event) {
        event->Set();
    }
}

// ERROR_IO_PENDING is the success value: the outcome follows through OnTransferDone. Any other
// value means nothing was started and no report will come. The transfer and its buffer must stay
// valid until the report.
DWORD CLibusbDeviceCore::Start(SBulkTransfer& transfer) {
    if (transfer.size < 1 || transfer.size > kMaxTransfer) {
        return ERROR_INVALID_PARAMETER;
    }
    if (transfer.write && !write) {
        return ERROR_ACCESS_DENIED;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (gone) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    SSlot& slot = transfer.write ? writing : reading;
    // One transfer at a time in each direction; a read and a write may overlap, since each has its
    // own slot.
    if (slot.transfer != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    libusb_transfer* usb = libusb_alloc_transfer(0);
    if (usb == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    libusb_fill_bulk_transfer(usb, handle,
                              transfer.write ? usbInterface.bulkOut : usbInterface.bulkIn,
                              transfer.buffer, static_cast<int>(transfer.size), OnBulk, this, 0);
    const int submitted = libusb_submit_transfer(usb);
    if (submitted != 0) {
        libusb_free_transfer(usb);
        return submitted == LIBUSB_ERROR_NO_DEVICE ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    }
    // Filled after the submission but still under the lock, so OnBulkDone cannot look for the slot
    // before it is set.
    slot = {&transfer, usb};
    return ERROR_IO_PENDING;
}

// Only asks for the end; the report still comes through OnBulkDone, and with success if the data
// arrived first. A transfer that is no longer in a slot is passed over.
void CLibusbDeviceCore::Cancel(SBulkTransfer& transfer) {
    std::lock_guard<std::mutex> guard(lock);
    for (SSlot* slot : {&reading, &writing}) {
        if (slot->transfer == &transfer) {
            libusb_cancel_transfer(slot->usb);
        }
    }
}

void CLibusbDeviceCore::OnBulkDone(libusb_transfer* usb) {
    // Held through the reports, so they do not overlap. The state lock is released before them, so
    // code in a report may call Start or Cancel, but not Close or Lost, which need this mutex.
    std::lock_guard<std::mutex> reporting(callbackLock);
    SBulkTransfer* transfer = nullptr;
    DWORD status = ERROR_SUCCESS;
    bool report = false;
    bool disconnected = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        SSlot& slot = usb == reading.usb ? reading : writing;
        transfer = slot.transfer;
        // Emptied before DisconnectionDue is asked, which would otherwise count this transfer as
        // outstanding. It also lets a new transfer start from within the report.
        slot = {};
        gone = gone || usb->status == LIBUSB_TRANSFER_NO_DEVICE;
        // A transfer cancelled because the device went ended with the connection.
        status = gone && usb->status == LIBUSB_TRANSFER_CANCELLED ? ERROR_DEVICE_NOT_CONNECTED
                                                                  : TransferStatus(usb->status);
        // Once Close has begun nothing is reported here; Close itself reports the transfers it
        // found outstanding.
        report = !closing;
        disconnected = report && DisconnectionDue();
        settled.notify_all();
    }
    const DWORD bytes = std::min(static_cast<DWORD>(usb->actual_length), transfer->size);
    libusb_free_transfer(usb);
    if (report) {
        events.OnTransferDone(*transfer, status, bytes);
    }
    // Comes after the transfer's own report, so the disconnection is the last thing the events
    // hear of this loss.
    if (disconnected) {
        events.OnDisconnected();
    }
}

// Lock held.
bool CLibusbDeviceCore::DisconnectionDue() {
    if (!gone || disconnectionSaid || reading.usb != nullptr || writing.usb != nullptr) {
        return false;
    }
    disconnectionSaid = true;
    return true;
}

// Lock held.
void CLibusbDeviceCore::CancelAll() {
    // The slots stay full here; each is emptied by OnBulkDone when the cancelled transfer
    // completes.
    for (libusb_transfer* usb : {reading.usb, writing.usb}) {
        if (usb != nullptr) {
            libusb_cancel_transfer(usb);
        }
    }
    if (interruptBusy) {
        libusb_cancel_transfer(interrupt);
    }
}

void CLibusbDeviceCore::Lost() {
    std::lock_guard<std::mutex> reporting(callbackLock);
    bool disconnected = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Close has taken over the ending, and no disconnection is to be reported after it.
        if (closing) {
            return;
        }
        // Set before the cancels, so OnBulkDone turns their cancelled status into
        // ERROR_DEVICE_NOT_CONNECTED.
        gone = true;
        interruptEvent.reset();
        CancelAll();
        // True only when no bulk transfer was outstanding; otherwise the last OnBulkDone reports
        // the disconnection.
        disconnected = DisconnectionDue();
    }
    if (disconnected) {
        events.OnDisconnected();
    }
}

// Must not run on the event thread or inside a report: it waits for completions that arrive on
// that thread, and it takes the mutex a report holds. It may run only once, since it frees the
// handle.
void CLibusbDeviceCore::Close() {
    SBulkTransfer* outstanding[2] = {};
    {
        // Taking callbackLock first lets a report under way finish before closing is set. The
        // transfers are noted now because OnBulkDone empties the slots.
        std::lock_guard<std::mutex> reporting(callbackLock);
        std::unique_lock<std::mutex> guard(lock);
        closing = true;
        outstanding[0] = reading.transfer;
        outstanding[1] = writing.transfer;
        interruptEvent.reset();
        CancelAll();
    }
    {
        // Waits without callbackLock, which OnBulkDone needs in order to empty the slots; holding
        // it here would block both threads.
        std::unique_lock<std::mutex> guard(lock);
        settled.wait(guard, [this] {
            return reading.usb == nullptr && writing.usb == nullptr && !interruptBusy;
        });
    }
    // The interrupt transfer is null when no event was ever registered, which libusb accepts. The
    // interface is released while the handle is still open, as the release goes through it.
    libusb_free_transfer(interrupt);
    libusb_release_interface(handle, usbInterface.number);
    libusb_close(handle);
    for (SBulkTransfer* transfer : outstanding) {
        if (transfer != nullptr) {
            // Reported as aborted with 0 bytes however the transfer really ended, even if its data
            // came in before the cancel took hold.
            events.OnTransferDone(*transfer, ERROR_OPERATION_ABORTED, 0);
        }
    }
}

} // namespace Platform
