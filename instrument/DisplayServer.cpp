/*
 * Plays the instrument's displays: it offers a list, tracks whether the tool holds them and
 * records what they are given. Messages pass the gate in OnMessage before CUIBase gets them.
 * OnReqBegin and OnReqEnd switch takenOver, and Writable checks it for each text and progress
 * value.
 */
#include "instrument/DisplayServer.h"

#include <algorithm>

namespace Instrument {

using namespace Tarn::Protocol::UI;

namespace {

// A display whose param is above this takes progress values with the flag byte set.
constexpr uint32_t kPlainProgressParam = 1;

} // namespace

// The count is capped at the size of the list, so m_count can serve as the bound for indexes into
// the list and the records.
CDisplayServer::CDisplayServer(Tarn::Port::CPortBase& port, IRequestGate& gate,
                               CReplyChannel& channel, uint32_t count,
                               const std::array<DisplayInfo, kMaxDisplays>& displays)
    : CUIBase(&port), m_port(port), m_gate(gate), m_channel(channel),
      m_count(std::min(count, kMaxDisplays)), m_list(displays) {}

CDisplayServer::~CDisplayServer() {
    m_port.Unregister(this);
}

void CDisplayServer::OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) {
    if (m_gate.Admit(*header)) {
        CUIBase::OnMessage(stream, header);
    }
}

void CDisplayServer::OnDisconnect() {
    // The records stay, so what was shown can still be read after the link drops.
    m_displays.takenOver = false;
}

void CDisplayServer::OnQryInfo(const CQryInfo&) {
    CRpyInfo reply(this);
    // The channel may turn the result into another one; the list is filled in only if it is still
    // kDone.
    reply.result = m_channel.ResultFor(kDone);
    if (reply.result == kDone) {
        reply.count = m_count;
        std::copy(m_list.begin(), m_list.begin() + m_count, reply.entries);
    }
    m_channel.Send(*this, reply);
}

void CDisplayServer::OnReqBegin(const CReqBegin&) {
    CAckBegin ack(this);
    ack.result = m_channel.ResultFor(kDone);
    if (ack.result == kDone) {
        // Changed only when the answer is kDone, so the state agrees with what the tool is told.
        // Earlier records are not cleared: a second takeover adds to them.
        m_displays.takenOver = true;
    }
    m_channel.Send(*this, ack);
}

void CDisplayServer::OnReqEnd(const CReqEnd&) {
    CAckEnd ack(this);
    ack.result = m_channel.ResultFor(kDone);
    if (ack.result == kDone) {
        m_displays.takenOver = false;
    }
    m_channel.Send(*this, ack);
}

// The pointer leads into this object's own array, so it is good only as long as the server lives.
SDisplayRecord* CDisplayServer::Writable(uint8_t display) {
    if (!m_displays.takenOver || display >= m_count) {
        return nullptr;
    }
    return &m_displays.records[display];
}

void CDisplayServer::OnReqText(const CReqText& message) {
    if (message.reserved1 != 0 || message.reserved2 != 0) {
        return;
    }
    if (SDisplayRecord* record = Writable(message.display)) {
        record->texts.emplace_back(message.text);
    }
}

// The flag byte says how the display shows the value: set exactly for a display whose param is
// above 1.
void CDisplayServer::OnReqProgress(const CReqProgress& message) {
    // The display number is tested before it indexes m_list. A param of 2 needs flag 1; 0 or 1
    // needs flag 0.
    if (message.reserved != 0 || message.display >= m_count ||
        message.flag != (m_list[message.display].param > kPlainProgressParam ? 1 : 0)) {
        return;
    }
    if (SDisplayRecord* record = Writable(message.display)) {
        record->progress.push_back(message.value);
    }
}

void CDisplayServer::OnRpyInfo(const CRpyInfo&) {}

void CDisplayServer::OnAckEnd(const CAckEnd&) {}

void CDisplayServer::OnAckBegin(const CAckBegin&) {}

} // namespace Instrument
