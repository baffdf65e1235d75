#pragma once

#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"

namespace Tarn::Protocol::Ctrl {

// The control protocol on a port: dispatches each received control frame to one handler with the
// message read from it. The subclass registers itself, overrides the handlers and sends its
// requests. Thread: the GUI thread; a handler's message lives only for the call.
class CCtrlBase : public Port::CProtocolBase {
public:
    // The version word of every control frame, the only one accepted.
    static constexpr int kVersion = 0;

    explicit CCtrlBase(Port::CPortBase* port) : CProtocolBase(port, kVersion) {}

    // Frames of another version, unknown message numbers and bodies shorter than their fields are
    // dropped without a handler call.
    void OnMessage(CBitStream& stream, const Port::SMsgHeader* header) override;
    int GetProtocolId() const override { return Port::kProtocolControl; }

    virtual void OnReqSetSerial(const CReqSetSerial* message) = 0;
    virtual void OnQryVersionSpec(const CQryVersionSpec* message) = 0;
    virtual void OnReqBoot(const CReqBoot* message) = 0;
    virtual void OnReqReboot(const CReqReboot* message) = 0;
    virtual void OnQryProtocol(const CQryProtocol* message) = 0;
    virtual void OnQryVersion(const CQryVersion* message) = 0;
    virtual void OnAckSetSerial(const CAckSetSerial* message) = 0;
    virtual void OnRpyVersionSpec(const CRpyVersionSpec* message) = 0;
    virtual void OnRpyProtocol(const CRpyProtocol* message) = 0;
    virtual void OnRpyVersion(const CRpyVersion* message) = 0;

protected:
    ~CCtrlBase() = default;

private:
    template <class TMessage>
    void Dispatch(CBitStream& stream, void (CCtrlBase::*handler)(const TMessage*));
};

} // namespace Tarn::Protocol::Ctrl
