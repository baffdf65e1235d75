#pragma once

#include "port/ProtocolBase.h"
#include "protocol/it/ItMessages.h"

namespace Tarn::Protocol::IT {

// The image-transfer protocol on a port: dispatches each received image-transfer frame to one
// handler with the message read from it. It registers nothing and answers nothing; the subclass
// (the transfer client, or a model of the instrument) is registered by its owner, overrides the
// handlers and sends through Send. Thread: the GUI thread; a handler's message, and any byte
// block pointing into the received frame, lives only for the call, and a handler may send.
class CITBase : public Port::CProtocolBase {
public:
    // The version word this system writes into its image-transfer frames.
    static constexpr int kVersion = 1;
    // Received frames of versions 0 to kMaxVersion are dispatched.
    static constexpr uint32_t kMaxVersion = 2;

    // version decides the extra u32 of CReqMemWrite, in both directions.
    CITBase(Port::CPortBase* port, int version) : CProtocolBase(port, version) {}

    // Frames of another version, unknown message numbers and bodies shorter than their fields
    // (byte blocks included) are dropped without a handler call and without an error.
    void OnMessage(CBitStream& stream, const Port::SMsgHeader* header) override;
    int GetProtocolId() const override { return Port::kProtocolImageTransfer; }

    virtual void OnReqUpdRefChecksum(const CReqUpdRefChecksum& message) = 0;
    virtual void OnReqChecksum(const CReqChecksum& message) = 0;
    virtual void OnReqMemWrite(const CReqMemWrite& message) = 0;
    virtual void OnReqMemDump(const CReqMemDump& message) = 0;
    virtual void OnReqReset(const CReqReset& message) = 0;
    virtual void OnReqErase(const CReqErase& message) = 0;
    virtual void OnReqXfrEnd(const CReqXfrEnd& message) = 0;
    virtual void OnReqXfrData(const CReqXfrData& message) = 0;
    virtual void OnReqXfrBegin(const CReqXfrBegin& message) = 0;
    virtual void OnQryInfo(const CQryInfo& message) = 0;
    virtual void OnAckUpdRefChecksum(const CAckUpdRefChecksum& message) = 0;
    virtual void OnRpyChecksum(const CRpyChecksum& message) = 0;
    virtual void OnAckMemWrite(const CAckMemWrite& message) = 0;
    virtual void OnAckMemDump(const CAckMemDump& message) = 0;
    virtual void OnAckReset(const CAckReset& message) = 0;
    virtual void OnAckErase(const CAckErase& message) = 0;
    virtual void OnAckXfrEnd(const CAckXfrEnd& message) = 0;
    virtual void OnAckXfrData(const CAckXfrData& message) = 0;
    virtual void OnAckXfrBegin(const CAckXfrBegin& message) = 0;
    virtual void OnRpyInfo(const CRpyInfo& message) = 0;

protected:
    ~CITBase() = default;

private:
    template <class TMessage>
    void Dispatch(CBitStream& stream, void (CITBase::*handler)(const TMessage&));
};

} // namespace Tarn::Protocol::IT
