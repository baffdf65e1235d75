// The completion port object: a queue of packets that device files post to. A thread waiting on
// it serves the devices of the files associated with it meanwhile (IServedDevice), so that a
// transfer's end wakes that thread directly. Internal to platform/.
#pragma once

#include "platform/DriverBackend.h"
#include "platform/HandleTable.h"

#include <deque>
#include <vector>

namespace Platform {

struct SCompletionPacket {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED record;
    DWORD status;
};

class CCompletionPort : public CObject {
public:
    CCompletionPort();
    ~CCompletionPort() override;
    CCompletionPort(const CCompletionPort&) = delete;
    CCompletionPort& operator=(const CCompletionPort&) = delete;

    EObjectKind Kind() const override { return EObjectKind::CompletionPort; }
    void OnClose() override;
    // False when the system gave it no descriptor to sleep on.
    bool Usable() const { return wake >= 0; }
    // The device of a file associated with the port, for its waiters to serve (none: only the
    // devices gone are forgotten).
    void AddServed(const std::shared_ptr<IServedDevice>& device);
    void Post(const SCompletionPacket& packet);
    // Waits for the oldest packet; false with the error (WAIT_TIMEOUT, ERROR_ABANDONED_WAIT_0).
    bool Take(DWORD milliseconds, SCompletionPacket& packet, DWORD& error);

private:
    // The devices a waiter serves at most; more are left to their backend's thread.
    static constexpr std::size_t kMaxServed = 32;

    // With lock held: wakes the other waiters once more, when any sleeps.
    void PassOn();
    // Sleeps until a packet may have come: a post from another thread, the port's close, a
    // served device's data (handled here), or the time given (-1: none).
    void Wait(int milliseconds);
    // Lends the served devices to this thread, as many as it can take; how many.
    std::size_t LendDevices(std::shared_ptr<IServedDevice>* lent, int* descriptors);

    const int wake; // readable after a post or the close, while a waiter sleeps
    std::mutex lock;
    std::deque<SCompletionPacket> packets;
    std::vector<std::weak_ptr<IServedDevice>> served;
    int sleepers = 0;
    bool closed = false;
};

} // namespace Platform
