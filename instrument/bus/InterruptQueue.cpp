/*
 * Keeps the packets in a ring where m_first is the oldest: with m_first 30 and m_count 3, the next
 * packet goes to slot 33 % 32 = 1.
 */
#include "instrument/bus/InterruptQueue.h"

namespace Instrument {

void CInterruptQueue::Push(const SInterruptPacket& packet) {
    if (m_count == kCapacity) {
        return;
    }
    m_packets[(m_first + m_count) % kCapacity] = packet;
    ++m_count;
}

SInterruptPacket CInterruptQueue::Pop() {
    if (m_count == 0) {
        return SInterruptPacket{};
    }
    const SInterruptPacket packet = m_packets[m_first];
    m_first = (m_first + 1) % kCapacity;
    --m_count;
    return packet;
}

} // namespace Instrument
