/*
 * Counts admitted requests against the configured faults and applies the armed one to the replies
 * that follow. Admit() must run before a reply is built, because ResultFor() and Send() read the
 * fault it leaves armed. That pointer aims into m_faults, so the vector must not change after
 * construction.
 */
#include "instrument/ReplyChannel.h"

#include <utility>

namespace Instrument {

using Tarn::Port::CMsgBase;
using Tarn::Port::CProtocolBase;
using Tarn::Port::SMsgHeader;

// m_seen takes its size from the member, since the parameter has already been moved from; m_faults
// must stay declared first.
CReplyChannel::CReplyChannel(std::vector<SReplyFault> faults)
    : m_faults(std::move(faults)), m_seen(m_faults.size(), 0) {}

bool CReplyChannel::Matches(const SRequestMatch& match, const SMsgHeader& header) {
    return match.protocolId == header.protocolId && match.messageId == header.messageId;
}

EAdmission CReplyChannel::Admit(const SMsgHeader& header) {
    m_armed = nullptr;
    for (size_t i = 0; i < m_faults.size(); ++i) {
        if (!Matches(m_faults[i].request, header)) {
            continue;
        }
        // A fault counts the request even when another is already armed. With two faults on one
        // message at occurrences 1 and 2, the first request arms the first and the second request
        // arms the second.
        ++m_seen[i];
        if (m_seen[i] == m_faults[i].request.occurrence && m_armed == nullptr) {
            m_armed = &m_faults[i];
        }
    }
    return Armed(EReplyFault::Vanish) ? EAdmission::Vanish : EAdmission::Serve;
}

bool CReplyChannel::Armed(EReplyFault kind) const {
    return m_armed != nullptr && m_armed->kind == kind;
}

uint32_t CReplyChannel::ResultFor(uint32_t result) const {
    return Armed(EReplyFault::FailResult) ? m_armed->result : result;
}

void CReplyChannel::Send(CProtocolBase& from, CMsgBase& reply) {
    if (Armed(EReplyFault::Drop)) {
        return;
    }
    CBitStream stream;
    stream.Attach(m_frame, kReplyFrameSize * kBitsPerByte);
    reply.Write(stream);
    if (Armed(EReplyFault::Delay)) {
        return Delay(from, stream);
    }
    if (Armed(EReplyFault::CorruptCrc)) {
        BreakCrc(stream);
    }
    from.Send(stream);
}

void CReplyChannel::BreakCrc(CBitStream& stream) {
    constexpr uint32_t kCrcBits = Tarn::Port::kFrameTrailerSize * kBitsPerByte;
    // The stream stands at the frame's end, so the CRC is its last bits; inverting them all
    // guarantees a mismatch.
    const uint32_t crcPosition = stream.GetPosition() - kCrcBits;
    stream.WriteBitsAt(crcPosition, ~stream.PeekBitsAt(crcPosition, kCrcBits), kCrcBits);
}

void CReplyChannel::Delay(CProtocolBase& from, const CBitStream& stream) {
    const uint8_t* data = stream.GetData();
    // The next reply overwrites m_frame, so a delayed one needs its own copy.
    m_delayed.push_back(SDelayedReply{
        &from, std::vector<uint8_t>(data, data + stream.GetPosition() / kBitsPerByte)});
}

int CReplyChannel::ReleaseDelayed() {
    // Taking the list out first keeps the loop valid if sending causes another reply to be delayed
    // or the list to be dropped.
    std::vector<SDelayedReply> delayed = std::move(m_delayed);
    m_delayed.clear();
    for (SDelayedReply& reply : delayed) {
        CBitStream stream;
        const uint32_t bits = static_cast<uint32_t>(reply.frame.size()) * kBitsPerByte;
        stream.Attach(reply.frame.data(), bits);
        // The position tells how much of the frame is filled, as it does after a reply is written.
        stream.SetPosition(bits);
        reply.from->Send(stream);
    }
    return static_cast<int>(delayed.size());
}

} // namespace Instrument
