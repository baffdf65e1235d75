// The host's end of one connection to a device process on the virtual USB bus: the open
// handshake, I/O controls, bulk transfers with their tags, cancellation and interrupt notices.
// Internal to platform/.
#pragma once

#include "platform/DriverBackend.h"
#include "platform/Event.h"
#include "platform/bus/BusRecord.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace Platform {

class CBusConnection {
public:
    CBusConnection(int socket, bool writeAccess, IDeviceEvents& deviceEvents);
    ~CBusConnection();
    CBusConnection(const CBusConnection&) = delete;
    CBusConnection& operator=(const CBusConnection&) = delete;

    int Socket() const { return fd; }

    // Caller's thread: sends OPEN and waits for OPENED (5 s at most).
    DWORD Open();
    // Caller's thread: the IDriverDevice operations.
    DWORD Ioctl(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                DWORD& returned);
    DWORD Start(SBulkTransfer& transfer);
    void Cancel(SBulkTransfer& transfer);
    // Caller's thread: ends the connection by the host's own close; transfers end as aborted and
    // no event follows.
    void Close();

    // Bus thread, or a thread the connection is lent to: reads what arrived and handles whole
    // records. False when the connection has ended (on its own, or after Close); the bus then
    // forgets it.
    bool OnReadable();
    // Bus thread, or a thread the connection is lent to: ends the connection on its own. True
    // when it was open, so the ending is a device change.
    bool EndOnItsOwn();

private:
    struct SIoctlWait {
        DWORD code;
        DWORD event;
        std::uint8_t* output;
        DWORD capacity;
        DWORD status;
        DWORD returned;
        bool done;
    };
    struct STransferSlot {
        SBulkTransfer* transfer = nullptr;
        std::uint32_t tag = 0;
    };
    // Numbered states of a connection.
    enum EState { StateOpening = 1, StateOpen = 2, StateEnded = 3 };

    bool Send(const VirtualBus::SRecord& record);
    bool SendLocked(const VirtualBus::SRecord& record, std::chrono::milliseconds patience);
    void SendCancels(std::chrono::milliseconds patience);
    std::uint32_t NextTag();
    bool Handle(const VirtualBus::SRecord& record);
    bool HandleOpened(const VirtualBus::SRecord& record);
    bool HandleIoctlDone(const VirtualBus::SRecord& record);
    bool HandleTransferDone(const VirtualBus::SRecord& record, STransferSlot& slot);
    void HandleInterrupt();
    // With callbackLock held: ends the connection, reporting outstanding transfers with status.
    void EndLocked(DWORD status);

    const int fd;
    const bool write;
    // Taken before lock when both are needed; held while IDeviceEvents is called.
    std::mutex callbackLock;
    IDeviceEvents* events;
    std::mutex lock;
    std::condition_variable answered;
    EState state = StateOpening;
    bool opened = false;
    DWORD openStatus = 0;
    std::uint32_t tags = 0;
    std::map<std::uint32_t, SIoctlWait*> ioctls;
    STransferSlot reading;
    STransferSlot writing;
    std::shared_ptr<CEvent> interruptEvent;
    // CANCELs waiting for sendLock: at most one per outstanding transfer.
    static constexpr std::size_t kMaxCancels = 2;
    std::uint32_t cancels[kMaxCancels] = {};
    std::size_t cancelCount = 0;
    std::mutex sendLock;
    // Held while reading: the bus thread may still be reading a connection just lent, and the
    // thread it was lent to one just given back.
    std::mutex receiveLock;
    VirtualBus::CRecordReceiver receiver{VirtualBus::EBusSide::Host};
};

} // namespace Platform
