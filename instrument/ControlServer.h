// The instrument's side of the control protocol.
#pragma once

#include "instrument/Programs.h"
#include "instrument/ReplyChannel.h"
#include "instrument/RequestGate.h"
#include "protocol/ctrl/CtrlBase.h"

namespace Instrument {

// Answers the version, protocol and CQryVersionSpec queries from the instrument's programs and
// records reboot requests for the driver to carry out. Registers itself on the device end and
// stays registered for its whole life: every program speaks the control protocol. Replies sent
// by the tool, and the set-serial and boot requests, are ignored. Thread: the thread that drives
// the link. Errors: none; a malformed request is dropped by the protocol base.
class CControlServer : public Tarn::Protocol::Ctrl::CCtrlBase {
public:
    CControlServer(Tarn::Port::CPortBase& port, IRequestGate& gate, CReplyChannel& channel,
                   CPrograms& programs);
    ~CControlServer();

    // Handles the request when the gate admits it.
    void OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) override;

    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial* message) override;
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec* message) override;
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot* message) override;
    // Reboots into the operating system or update mode; other mode codes are ignored.
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot* message) override;
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol* message) override;
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion* message) override;
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial* message) override;
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec* message) override;
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol* message) override;
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion* message) override;

private:
    Tarn::Port::CPortBase& m_port;
    IRequestGate& m_gate;
    CReplyChannel& m_channel;
    CPrograms& m_programs;
};

} // namespace Instrument
