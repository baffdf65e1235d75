// The instrument's interrupt pipe: the packets it has queued and the host has not fetched yet.
#pragma once

#include <array>
#include <cstdint>

namespace Instrument {

// One interrupt packet: 1 to kMaxSize bytes.
struct SInterruptPacket {
    static constexpr uint32_t kMaxSize = 16;

    std::array<uint8_t, kMaxSize> bytes{};
    uint32_t size = 0;
};

// A first-in first-out queue of a fixed number of packets; like the instrument's endpoint
// buffer, a full queue drops what comes next. Thread: the thread that serves the bus. Errors:
// none.
class CInterruptQueue {
public:
    static constexpr uint32_t kCapacity = 32;

    // Queues a packet of 1 to SInterruptPacket::kMaxSize bytes; a full queue drops it.
    void Push(const SInterruptPacket& packet);
    // Takes the oldest packet off the queue; a packet of size 0 when the queue is empty.
    SInterruptPacket Pop();
    bool Empty() const { return m_count == 0; }

private:
    std::array<SInterruptPacket, kCapacity> m_packets;
    uint32_t m_first = 0;
    uint32_t m_count = 0;
};

} // namespace Instrument
