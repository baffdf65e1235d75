/*
 * Passes each protocol's framing and sending calls on to its port, adding the protocol itself as
 * an argument so that the port knows whose number and version to write. The notifications do
 * nothing by default, so a protocol overrides just those it needs.
 */
#include "port/ProtocolBase.h"

namespace Tarn::Port {

void CProtocolBase::OnSent(int) {}

void CProtocolBase::OnConnect() {}

void CProtocolBase::OnDisconnect() {}

void CProtocolBase::OnError(const SPortError&) {}

int CProtocolBase::Send(CBitStream& stream) {
    return m_port->Send(this, stream);
}

void CProtocolBase::WriteHeader(CBitStream& stream, uint32_t messageId, bool* sevenBit) {
    m_port->WriteHeader(this, stream, messageId, sevenBit);
}

void CProtocolBase::WriteTrailer(CBitStream& stream) {
    m_port->WriteTrailer(this, stream);
}

void CProtocolBase::ReadHeader(CBitStream& stream, uint32_t messageId, SMsgHeader* header) {
    m_port->ReadHeader(this, stream, messageId, header);
}

void CProtocolBase::ReadTrailer(CBitStream& stream) {
    m_port->ReadTrailer(this, stream);
}

wxString CProtocolBase::ErrorText(const SPortError& error) const {
    return m_port->ErrorText(error);
}

// The overrun is checked once, after the whole read, so on false the message may already hold some
// fields and must not be used.
bool CProtocolBase::ReadWhole(CMsgBase& message, CBitStream& stream) {
    message.Read(stream);
    return !stream.IsOverrun();
}

// The instance has a null port, so the sending and framing calls must not be made on it.
CProtocolDummy& CProtocolDummy::Instance() {
    // Made by the first port that fills its slots, destroyed after every port made later.
    static CProtocolDummy instance;
    return instance;
}

void CProtocolDummy::OnMessage(CBitStream&, const SMsgHeader*) {}

} // namespace Tarn::Port
