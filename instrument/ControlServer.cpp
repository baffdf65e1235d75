/*
 * Answers control queries for the simulated instrument. OnMessage asks the gate first and passes
 * only admitted messages to CCtrlBase; the query handlers then fill a reply from CPrograms and
 * send it through the reply channel. A reboot request is just noted in CPrograms and gets no reply
 * here.
 */
#include "instrument/ControlServer.h"

namespace Instrument {

using namespace Tarn::Protocol::Ctrl;

namespace {

// The status of a CRpyVersionSpec for a program that is there.
constexpr uint8_t kVersionAvailable = 0;

} // namespace

// Port, gate, channel and programs are held by reference and must outlive the server. Registering
// comes last, when those members are set.
CControlServer::CControlServer(Tarn::Port::CPortBase& port, IRequestGate& gate,
                               CReplyChannel& channel, CPrograms& programs)
    : CCtrlBase(&port), m_port(port), m_gate(gate), m_channel(channel), m_programs(programs) {
    m_port.Register(this);
}

CControlServer::~CControlServer() {
    // The port was given a pointer to this object, so it has to be taken back before the object
    // goes.
    m_port.Unregister(this);
}

void CControlServer::OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) {
    // The header is dereferenced without a test, so it must not be null.
    if (m_gate.Admit(*header)) {
        CCtrlBase::OnMessage(stream, header);
    }
}

void CControlServer::OnQryVersion(const CQryVersion*) {
    CRpyVersion reply(this);
    reply.mode = m_programs.Mode();
    m_channel.Send(*this, reply);
}

void CControlServer::OnQryProtocol(const CQryProtocol*) {
    CRpyProtocol reply(this);
    const ProtocolVersions& listed = m_programs.Protocols();
    for (size_t number = 0; number < listed.size(); ++number) {
        // The protocol number is the index in both arrays. An entry of kNotListed is sent as
        // unsupported with version 0, so the marker itself does not go out.
        reply.supported[number] = listed[number] != kNotListed;
        reply.versions[number] = reply.supported[number] ? listed[number] : 0;
    }
    m_channel.Send(*this, reply);
}

void CControlServer::OnQryVersionSpec(const CQryVersionSpec* message) {
    CRpyVersionSpec reply(this);
    const std::optional<SVersion> version = m_programs.VersionOf(message->mode);
    // Without a version, the reply is still sent, with the status and numbers its constructor gave
    // it.
    if (version) {
        reply.status = kVersionAvailable;
        reply.versionNumber = version->version;
        reply.build = version->build;
    }
    m_channel.Send(*this, reply);
}

void CControlServer::OnReqReboot(const CReqReboot* message) {
    if (message->mode == kModeOperatingSystem || message->mode == kModeUpdate) {
        m_programs.RequestReboot(message->mode);
    }
}

void CControlServer::OnReqSetSerial(const CReqSetSerial*) {}

void CControlServer::OnReqBoot(const CReqBoot*) {}

void CControlServer::OnAckSetSerial(const CAckSetSerial*) {}

void CControlServer::OnRpyVersionSpec(const CRpyVersionSpec*) {}

void CControlServer::OnRpyProtocol(const CRpyProtocol*) {}

void CControlServer::OnRpyVersion(const CRpyVersion*) {}

} // namespace Instrument
