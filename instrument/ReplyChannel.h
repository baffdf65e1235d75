// The way out of the instrument's answers, where the reply faults are committed.
#pragma once

#include "instrument/InstrumentConfig.h"
#include "port/MsgBase.h"
#include "port/ProtocolBase.h"

#include <cstdint>
#include <vector>

namespace Instrument {

// What the instrument does with a request it has been given.
enum class EAdmission {
    Serve,  // handle it; its reply goes out as the armed fault says
    Vanish, // leave the bus without answering
};

// Counts the requests the instrument serves and arms, for each, the fault that the
// configuration names for it (the first fault whose match it completes). The servers build their
// replies through the channel, which then sends, drops, delays or corrupts them. Thread: the
// thread that drives the instrument.
class CReplyChannel {
public:
    // Room for the longest reply the instrument sends: its flash information, 72 bytes.
    static constexpr uint32_t kReplyFrameSize = 128;

    explicit CReplyChannel(std::vector<SReplyFault> faults);

    // Counts one request and arms the fault it completes, if any, for the replies sent until the
    // next request. Errors: none.
    EAdmission Admit(const Tarn::Port::SMsgHeader& header);
    // The result a reply carries: the armed fault's failing result, or the given one.
    uint32_t ResultFor(uint32_t result) const;
    // Writes the reply and hands it to its protocol's port, unless the armed fault drops or delays
    // it; a corrupted reply goes out with its CRC broken. Errors: none; a port without a device
    // refuses the frame, as it would on the bus.
    void Send(Tarn::Port::CProtocolBase& from, Tarn::Port::CMsgBase& reply);
    // Sends the delayed replies in the order they were delayed; returns how many.
    int ReleaseDelayed();
    // Forgets the delayed replies: they were lost with the connection.
    void DropDelayed() { m_delayed.clear(); }
    size_t DelayedCount() const { return m_delayed.size(); }

private:
    struct SDelayedReply {
        Tarn::Port::CProtocolBase* from;
        std::vector<uint8_t> frame;
    };

    static bool Matches(const SRequestMatch& match, const Tarn::Port::SMsgHeader& header);
    static void BreakCrc(CBitStream& stream);
    void Delay(Tarn::Port::CProtocolBase& from, const CBitStream& stream);
    bool Armed(EReplyFault kind) const;

    std::vector<SReplyFault> m_faults;
    std::vector<uint32_t> m_seen; // matching requests so far, per fault
    const SReplyFault* m_armed = nullptr;
    uint8_t m_frame[kReplyFrameSize];
    std::vector<SDelayedReply> m_delayed;
};

} // namespace Instrument
