/*
 * Serves image transfers into the flash. A message passes the gate, the base class dispatches it
 * to its handler, a Can... check judges it, and Verdict() lets a fault override that judgement
 * before the handler acts and acknowledges. An open transfer lives in m_open, m_taken and m_sum,
 * which mean something only while the state is Receiving. A successful end copies m_open to
 * m_received, which the instrument reads when it restarts.
 */
#include "instrument/TransferServer.h"

#include "port/Sum16.h"

namespace Instrument {

using namespace Tarn::Protocol::IT;

namespace {

// What the information reply carries beside the flash that takes the image: a second entry in
// table 0 and entries in tables 1 and 2, none of which the image may be written to.
constexpr InfoTable::Entry kOtherFlashEntry{0x00000000, 0, 0x1000};
constexpr InfoTable::Entry kOtherMemoryEntry{0x20000000, 1, 0x400};

} // namespace

CTransferServer::CTransferServer(Tarn::Port::CPortBase& port, IRequestGate& gate,
                                 CReplyChannel& channel, CFlash& flash)
    : CITBase(&port, kVersion), m_port(port), m_gate(gate), m_channel(channel), m_flash(flash) {}

// The port must outlive this server, and must not keep a pointer to it.
CTransferServer::~CTransferServer() {
    m_port.Unregister(this);
}

void CTransferServer::OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) {
    // The gate comes before dispatch, so a request it turns away gets no acknowledgement at all,
    // not even a refusal.
    if (m_gate.Admit(*header)) {
        CITBase::OnMessage(stream, header);
    }
}

void CTransferServer::OnDisconnect() {
    // m_received is kept on purpose: completing a reboot disconnects first and checks the received
    // image afterwards.
    m_state = EState::Idle;
}

uint16_t CTransferServer::Verdict(bool accepted) const {
    // The fault replaces the result before the handler acts on it. A valid erase with a failing
    // result of 1 is therefore refused and leaves the flash untouched, rather than being done and
    // reported as failed.
    return static_cast<uint16_t>(m_channel.ResultFor(accepted ? kDone : kRefused));
}

void CTransferServer::Acknowledge(CAckBase& ack, uint16_t result) {
    ack.result = result;
    m_channel.Send(*this, ack);
}

void CTransferServer::OnQryInfo(const CQryInfo&) {
    CRpyInfo reply(this);
    const SFlashLayout& layout = m_flash.Layout();
    // Entry 0 of table 0 describes the flash that takes the image, straight from the configured
    // layout; the other entries are fixed.
    reply.tables[0].count = 2;
    reply.tables[0].entries[0].address = layout.address;
    reply.tables[0].entries[0].blockSize = layout.blockSize;
    reply.tables[0].entries[1] = kOtherFlashEntry;
    for (InfoTable* table : {&reply.tables[1], &reply.tables[2]}) {
        table->count = 1;
        table->entries[0] = kOtherMemoryEntry;
    }
    m_channel.Send(*this, reply);
}

bool CTransferServer::CanErase(const CReqErase& message) const {
    // Blocks count from 0, so a flash of 32 blocks accepts indexes 0 to 31.
    return message.memory == Tarn::Protocol::IT::kFlashMemory && message.reserved == 0 &&
           message.block < m_flash.Layout().blockCount;
}

void CTransferServer::OnReqErase(const CReqErase& message) {
    CAckErase ack(this);
    const uint16_t result = Verdict(CanErase(message));
    if (result == kDone) {
        m_flash.Erase(message.block);
    }
    Acknowledge(ack, result);
}

// The state is not checked: a begin accepted during an open transfer abandons that one and starts
// afresh.
bool CTransferServer::CanBegin(const CReqXfrBegin& message) const {
    return message.memory == Tarn::Protocol::IT::kFlashMemory && message.reserved == 0 &&
           m_flash.Contains(message.address, message.length);
}

void CTransferServer::OnReqXfrBegin(const CReqXfrBegin& message) {
    CAckXfrBegin ack(this);
    const uint16_t result = Verdict(CanBegin(message));
    if (result == kDone) {
        m_state = EState::Receiving;
        m_open = SReceivedImage{message.address, message.length};
        m_taken = 0;
        m_sum = 0;
        // The new data may overwrite the previous image, so that image stops counting as received
        // at once, even if this transfer never completes.
        m_received.reset();
    }
    Acknowledge(ack, result);
}

bool CTransferServer::CanTake(const CReqXfrData& message) const {
    // The sum is made in 64 bits because in 32 bits it could wrap to a small value and pass. With
    // 1000 bytes announced and 900 taken, a block of 100 fits and one of 101 is refused.
    return m_state == EState::Receiving &&
           static_cast<uint64_t>(m_taken) + message.length <= m_open.length;
}

void CTransferServer::OnReqXfrData(const CReqXfrData& message) {
    CAckXfrData ack(this);
    const uint16_t result = Verdict(CanTake(message));
    if (result == kDone) {
        // The target follows from the bytes taken so far: with a begin at 0x00100000 and 0x200
        // bytes taken, this block lands at 0x00100200. m_taken must therefore advance only after
        // programming.
        m_flash.Program(m_open.address + m_taken, message.data, message.length);
        // The previous sum is the seed, so the result covers the whole transfer and not just this
        // block.
        m_sum = Sum16(message.data, message.length, m_sum);
        m_taken += message.length;
    }
    Acknowledge(ack, result);
}

bool CTransferServer::CanClose(const CReqXfrEnd& message) const {
    // A transfer that is one byte short is refused even when the sum of what came happens to
    // match.
    return m_state == EState::Receiving && m_taken == m_open.length && m_sum == message.checksum;
}

void CTransferServer::OnReqXfrEnd(const CReqXfrEnd& message) {
    CAckXfrEnd ack(this);
    const uint16_t result = Verdict(CanClose(message));
    if (result == kDone) {
        m_received = m_open;
    }
    // The transfer closes whatever the result, so after a refused end the sender has to begin
    // again from the first byte.
    m_state = EState::Idle;
    Acknowledge(ack, result);
}

// Requests with an empty handler still pass the gate first, so they count towards a fault's
// occurrence although no reply follows.
void CTransferServer::OnReqUpdRefChecksum(const CReqUpdRefChecksum&) {}

void CTransferServer::OnReqChecksum(const CReqChecksum&) {}

void CTransferServer::OnReqMemWrite(const CReqMemWrite&) {}

void CTransferServer::OnReqMemDump(const CReqMemDump&) {}

void CTransferServer::OnReqReset(const CReqReset&) {}

// The handlers from here on take replies, which the instrument sends rather than expects; one that
// arrives changes no transfer state.
void CTransferServer::OnAckUpdRefChecksum(const CAckUpdRefChecksum&) {}

void CTransferServer::OnRpyChecksum(const CRpyChecksum&) {}

void CTransferServer::OnAckMemWrite(const CAckMemWrite&) {}

void CTransferServer::OnAckMemDump(const CAckMemDump&) {}

void CTransferServer::OnAckReset(const CAckReset&) {}

void CTransferServer::OnAckErase(const CAckErase&) {}

void CTransferServer::OnAckXfrEnd(const CAckXfrEnd&) {}

void CTransferServer::OnAckXfrData(const CAckXfrData&) {}

void CTransferServer::OnAckXfrBegin(const CAckXfrBegin&) {}

void CTransferServer::OnRpyInfo(const CRpyInfo&) {}

} // namespace Instrument
