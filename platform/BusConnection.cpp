/*
 * Runs the host's end of one device connection over a socket: opening, IOCTLs that block their
 * caller, and at most one bulk read and one bulk write in flight. Calling threads register what
 * they wait for, send a record and then wait on answered or return with the transfer pending. The
 * bus thread decodes the answers in OnReadable and completes the matching wait or slot by its tag.
 * lock guards the state, slots and tags, sendLock keeps records whole, and callbackLock covers the
 * calls into IDeviceEvents; lock is taken last when held with another. Failures shut the socket
 * down, and EndLocked then settles what is still open.
 */
#include "platform/BusConnection.h"

#include "platform/Event.h"
#include "platform/bus/BusConfig.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Platform {

using namespace VirtualBus;

namespace {

constexpr auto kAnswerTimeout = std::chrono::milliseconds(kAnswerTimeoutMs);

// A device's status is handed on as the error of the call it ends: the bus's numbers are the
// system's error numbers.
static_assert(kStatusSuccess == ERROR_SUCCESS && kStatusInvalidFunction == ERROR_INVALID_FUNCTION &&
              kStatusAccessDenied == ERROR_ACCESS_DENIED &&
              kStatusGenFailure == ERROR_GEN_FAILURE &&
              kStatusInvalidParameter == ERROR_INVALID_PARAMETER &&
              kStatusMoreData == ERROR_MORE_DATA &&
              kStatusOperationAborted == ERROR_OPERATION_ABORTED);

// What CreateFileA reports for the device's answer to OPEN.
DWORD OpenResult(DWORD status) {
    switch (status) {
    case kStatusSuccess:
        return ERROR_SUCCESS;
    case kStatusAccessDenied:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Moves a gathered write's parts past the bytes a partial send took.
void SkipSent(msghdr& message, std::size_t sent) {
    // With a head of 12 bytes, data of 100 and 50 sent, the head is dropped and the data moves on
    // by 38, leaving 62. A part sent exactly to its end is dropped too, so no empty part stays in
    // front.
    while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
        sent -= message.msg_iov->iov_len;
        ++message.msg_iov;
        --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
        message.msg_iov->iov_base = static_cast<std::uint8_t*>(message.msg_iov->iov_base) + sent;
        message.msg_iov->iov_len -= sent;
    }
}

} // namespace

CBusConnection::CBusConnection(int socket, bool writeAccess, IDeviceEvents& deviceEvents)
    : fd(socket), write(writeAccess), events(&deviceEvents) {}

CBusConnection::~CBusConnection() {
    // The only place that closes the descriptor. The other methods just shut it down, so its
    // number cannot be reused for another file while a thread still works with it.
    close(fd);
}

// Sends one whole record, then whatever CANCEL records were queued meanwhile.
bool CBusConnection::Send(const SRecord& record) {
    bool sent = false;
    {
        // Let go before SendCancels, which tries to take the same lock.
        std::lock_guard<std::mutex> guard(sendLock);
        sent = SendLocked(record, kAnswerTimeout);
    }
    SendCancels(kAnswerTimeout);
    return sent;
}

// With sendLock held: sends one whole record, waiting for room at most patience: a device that
// stops reading cannot hold the caller. The data goes from where it lies, after the head, in one
// gathered write. A failed send shuts the socket down; the bus thread then ends the connection.
bool CBusConnection::SendLocked(const SRecord& record, std::chrono::milliseconds patience) {
    std::uint8_t head[kMaxRecordHead];
    const std::size_t headSize = EncodeRecordHead(record, head, sizeof head);
    iovec parts[2] = {{head, headSize}, {const_cast<std::uint8_t*>(record.data), record.size}};
    msghdr message{};
    message.msg_iov = parts;
    // A record without data goes out as its head alone.
    message.msg_iovlen = record.size > 0 ? 2 : 1;
    const std::size_t size = headSize + record.size;
    // One deadline for the whole record: a device that takes a few bytes at a time does not extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::size_t sent = 0;
    while (headSize > 0 && sent < size) {
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            SkipSent(message, static_cast<std::size_t>(n));
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With patience 0 the time is already up here, so the first refusal ends the attempt
        // without a wait.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || left.count() <= 0) {
            break;
        }
        // A signal only cuts the wait short.
        pollfd waiting{fd, POLLOUT, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
    }
    // A record cut off in the middle would make the device read the next one from the wrong place,
    // so the socket cannot be used again. A head size of 0 means the record could not be encoded.
    if (headSize == 0 || sent < size) {
        shutdown(fd, SHUT_RDWR);
        return false;
    }
    return true;
}

// Call with lock held. The counter wraps around, so numbers still in use are skipped: after 6,
// with 7 still waited for, it gives 8.
std::uint32_t CBusConnection::NextTag() {
    do {
        ++tags;
    } while (ioctls.count(tags) != 0 || (reading.transfer != nullptr && reading.tag == tags) ||
             (writing.transfer != nullptr && writing.tag == tags));
    return tags;
}

DWORD CBusConnection::Open() {
    SRecord open;
    open.type = ERecordType::Open;
    open.access = write ? kAccessReadWrite : kAccessRead;
    open.version = kBusVersion;
    Send(open);
    std::unique_lock<std::mutex> guard(lock);
    if (!answered.wait_for(guard, kAnswerTimeout,
                           [this] { return opened || state == StateEnded; })) {
        // No answer in time: the shutdown makes the bus thread see the end of the stream.
        guard.unlock();
        shutdown(fd, SHUT_RDWR);
        return ERROR_SEM_TIMEOUT;
    }
    // The wait also ends when the connection does; without an answer that counts as a general
    // failure.
    return opened ? OpenResult(openStatus) : ERROR_GEN_FAILURE;
}

DWORD CBusConnection::Ioctl(DWORD code, const void* input, DWORD inSize, void* output,
                            DWORD outSize, DWORD& returned) {
    returned = 0;
    SIoctlWait wait{code,
                    InputHandle(input, inSize),
                    static_cast<std::uint8_t*>(output),
                    outSize,
                    ERROR_SUCCESS,
                    0,
                    false};
    SRecord record;
    record.type = ERecordType::Ioctl;
    record.code = code;
    record.capacity = outSize;
    record.data = static_cast<const std::uint8_t*>(input);
    record.size = inSize;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state != StateOpen) {
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        record.tag = NextTag();
        // The entry points into this call's stack frame. It is put in before sending because the
        // answer can arrive before Send returns.
        ioctls[record.tag] = &wait;
    }
    // The result is not needed: a failed send shuts the socket down, and the end of the connection
    // wakes the wait below.
    Send(record);
    std::unique_lock<std::mutex> guard(lock);
    const bool done =
        answered.wait_for(guard, kAnswerTimeout, [&] { return wait.done || state == StateEnded; });
    // Done under lock before every return below, so a late answer finds no entry instead of a
    // stack frame that is gone.
    ioctls.erase(record.tag);
    if (!done) {
        guard.unlock();
        shutdown(fd, SHUT_RDWR);
        return ERROR_SEM_TIMEOUT;
    }
    // An answer that came before the connection ended still counts, so done is looked at rather
    // than the state.
    if (!wait.done) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    returned = wait.returned;
    return wait.status;
}

DWORD CBusConnection::Start(SBulkTransfer& transfer) {
    SRecord record;
    {
        std::lock_guard<std::mutex> guard(lock);
        STransferSlot& slot = transfer.write ? writing : reading;
        if (state != StateOpen) {
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        // Reads are refused as well as writes when the connection was opened without write access.
        if (!write) {
            return ERROR_ACCESS_DENIED;
        }
        if (slot.transfer != nullptr || transfer.size == 0 || transfer.size > kMaxTransfer) {
            return ERROR_INVALID_PARAMETER;
        }
        record.tag = NextTag();
        // The slot is filled before the record is sent, since the bus thread may complete the
        // transfer before Send returns.
        slot = {&transfer, record.tag};
    }
    if (transfer.write) {
        record.type = ERecordType::Write;
        record.data = transfer.buffer;
        record.size = transfer.size;
    } else {
        record.type = ERecordType::Read;
        record.capacity = transfer.size;
    }
    // A failed send ends the connection on the bus thread, which reports the transfer.
    Send(record);
    // Returned even when the transfer is already over: its outcome is told only through
    // OnTransferDone.
    return ERROR_IO_PENDING;
}

// Never waits, as CancelIo never does: the CANCEL is queued, and sent at once when nobody else is
// sending, else by the sender when its record is out.
void CBusConnection::Cancel(SBulkTransfer& transfer) {
    {
        std::lock_guard<std::mutex> guard(lock);
        const STransferSlot& slot = transfer.write ? writing : reading;
        // A transfer already completed, or never started, has nothing to cancel. For one in flight
        // the slot stays taken, and its buffer in use, until the device's answer or the end of the
        // connection.
        if (slot.transfer != &transfer) {
            return;
        }
        const auto end = cancels + cancelCount;
        // Cancelling again while the tag is still queued adds nothing.
        if (std::find(cancels, end, slot.tag) == end && cancelCount < kMaxCancels) {
            cancels[cancelCount++] = slot.tag;
        }
    }
    SendCancels(std::chrono::milliseconds(0));
}

// A sender that finds the lock taken leaves its CANCELs to the holder, which looks for them after
// it lets go of the lock and waits for room as for its own record. A canceller waits for nothing
// (patience 0): a device that cannot take a few bytes now has stopped reading, and is let go.
void CBusConnection::SendCancels(std::chrono::milliseconds patience) {
    for (;;) {
        std::unique_lock<std::mutex> sending(sendLock, std::try_to_lock);
        if (!sending.owns_lock()) {
            return;
        }
        std::uint32_t tags[kMaxCancels];
        std::size_t count = 0;
        {
            // The tags are copied out so that lock is free while sending: the bus thread needs it
            // to handle answers.
            std::lock_guard<std::mutex> guard(lock);
            count = cancelCount;
            std::copy(cancels, cancels + count, tags);
            cancelCount = 0;
        }
        if (count == 0) {
            return;
        }
        // After these are out, sendLock is let go and the outer loop looks again for tags queued
        // in the meantime.
        for (std::size_t i = 0; i < count; ++i) {
            SRecord record;
            record.type = ERecordType::Cancel;
            record.tag = tags[i];
            SendLocked(record, patience);
        }
    }
}

// Call with callbackLock held. Running it twice reports no transfer twice, because the first run
// empties the slots.
void CBusConnection::EndLocked(DWORD status) {
    STransferSlot ended[2];
    {
        std::lock_guard<std::mutex> guard(lock);
        // From here on Start and Ioctl refuse, so no new transfer can slip into the slots emptied
        // below.
        state = StateEnded;
        ended[0] = reading;
        ended[1] = writing;
        reading = {};
        writing = {};
        interruptEvent.reset();
        answered.notify_all();
    }
    shutdown(fd, SHUT_RDWR);
    // Reported without lock, so that a callback may call Start or Cancel, which take it.
    for (const STransferSlot& slot : ended) {
        if (slot.transfer != nullptr && events != nullptr) {
            events->OnTransferDone(*slot.transfer, status, 0);
        }
    }
}

void CBusConnection::Close() {
    // Waits for a running callback to finish; once Close returns, no more are made. A callback
    // must not call Close, as its thread already holds this lock.
    std::lock_guard<std::mutex> guard(callbackLock);
    EndLocked(ERROR_OPERATION_ABORTED);
    events = nullptr;
}

bool CBusConnection::EndOnItsOwn() {
    std::lock_guard<std::mutex> guard(callbackLock);
    bool wasOpen = false;
    {
        std::lock_guard<std::mutex> stateGuard(lock);
        // Read before EndLocked changes the state. A connection that ends while opening gives no
        // OnDisconnected; Open reports that failure to its caller.
        wasOpen = state == StateOpen;
        if (state == StateEnded) {
            return false;
        }
    }
    EndLocked(ERROR_DEVICE_NOT_CONNECTED);
    if (wasOpen && events != nullptr) {
        // Comes after the pending transfers have been reported by EndLocked.
        events->OnDisconnected();
    }
    return wasOpen;
}

// False means the connection cannot go on: the device closed it, the socket failed, or a record
// was malformed or out of place.
bool CBusConnection::OnReadable() {
    std::lock_guard<std::mutex> guard(receiveLock);
    std::size_t room = 0;
    std::uint8_t* space = receiver.Space(room);
    const ssize_t n = recv(fd, space, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    receiver.Commit(static_cast<std::size_t>(n));
    SRecord record;
    EDecodeError error = EDecodeError::None;
    // One read can bring several records or only part of one; the loop stops when no whole record
    // is left, and that alone is no error.
    while (receiver.Next(record, error)) {
        if (!Handle(record)) {
            return false;
        }
    }
    return error == EDecodeError::None;
}

bool CBusConnection::Handle(const SRecord& record) {
    switch (record.type) {
    case ERecordType::Opened:
        return HandleOpened(record);
    case ERecordType::IoctlDone:
        return HandleIoctlDone(record);
    case ERecordType::WriteDone:
        return HandleTransferDone(record, writing);
    case ERecordType::ReadDone:
        return HandleTransferDone(record, reading);
    case ERecordType::Interrupt:
        HandleInterrupt();
        return true;
    default:
        // A device has no business sending the host's own kinds of record.
        return false;
    }
}

bool CBusConnection::HandleOpened(const SRecord& record) {
    std::lock_guard<std::mutex> guard(lock);
    if (opened || state != StateOpening) {
        return false;
    }
    opened = true;
    openStatus = record.status;
    // After a refused open the state stays StateOpening, so Ioctl and Start turn callers away.
    if (openStatus == ERROR_SUCCESS) {
        state = StateOpen;
    }
    answered.notify_all();
    return true;
}

bool CBusConnection::HandleIoctlDone(const SRecord& record) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = ioctls.find(record.tag);
    // Refuses an unknown tag, a second answer, and more data than the caller's buffer holds: with
    // a capacity of 4, an answer of 4 bytes is copied and one of 5 ends the connection.
    if (found == ioctls.end() || found->second->done || record.size > found->second->capacity) {
        return false;
    }
    SIoctlWait& wait = *found->second;
    if (record.size > 0) {
        std::memcpy(wait.output, record.data, record.size);
    }
    wait.returned = record.size;
    wait.status = record.status;
    wait.done = true;
    // The event to signal on interrupt notices goes with the device's answer, before any notice.
    if (record.status == ERROR_SUCCESS && wait.code == kIoctlRegisterEvent) {
        interruptEvent =
            Find<CEvent>(reinterpret_cast<HANDLE>(std::uintptr_t{wait.event}), EObjectKind::Event);
    } else if (record.status == ERROR_SUCCESS && wait.code == kIoctlUnregisterEvent) {
        interruptEvent.reset();
    }
    answered.notify_all();
    return true;
}

bool CBusConnection::HandleTransferDone(const SRecord& record, STransferSlot& slot) {
    // Held over the copy and the callback, so Close cannot return while the caller's buffer is
    // being filled.
    std::lock_guard<std::mutex> guard(callbackLock);
    SBulkTransfer* transfer = nullptr;
    {
        std::lock_guard<std::mutex> stateGuard(lock);
        if (slot.transfer == nullptr || slot.tag != record.tag) {
            return false;
        }
        transfer = slot.transfer;
        // A finished write states its count in a field, while a finished read is as long as the
        // data it carries.
        const DWORD moved = transfer->write ? record.bytes : record.size;
        if (moved > transfer->size) {
            return false;
        }
        // Emptied before the callback, so that OnTransferDone can start the next transfer in the
        // same direction.
        slot = {};
    }
    const DWORD bytes = transfer->write ? record.bytes : record.size;
    if (events != nullptr) {
        if (!transfer->write && bytes > 0) {
            std::memcpy(transfer->buffer, record.data, bytes);
        }
        events->OnTransferDone(*transfer, record.status, bytes);
    }
    return true;
}

void CBusConnection::HandleInterrupt() {
    std::shared_ptr<CEvent> event;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The copy keeps the event alive if the connection ends or the event is unregistered
        // before Set, which runs without lock.
        event = interruptEvent;
    }
    if (event) {
        event->Set();
    }
}

} // namespace Platform
