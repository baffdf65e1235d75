// The completion port object: a queue of packets that device files post to. Internal to
// platform/.
#pragma once

#include "platform/HandleTable.h"

#include <deque>

namespace Platform {

struct SCompletionPacket {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED record;
    DWORD status;
};

class CCompletionPort : public CObject {
public:
    EObjectKind Kind() const override { return EObjectKind::CompletionPort; }
    void OnClose() override;
    void Post(const SCompletionPacket& packet);
    // Waits for the oldest packet; false with the error (WAIT_TIMEOUT, ERROR_ABANDONED_WAIT_0).
    bool Take(DWORD milliseconds, SCompletionPacket& packet, DWORD& error);

private:
    std::mutex lock;
    std::condition_variable posted;
    std::deque<SCompletionPacket> packets;
    bool closed = false;
};

} // namespace Platform
