#pragma once

#include "port/ProtocolBase.h"
#include "protocol/ui/UiMessages.h"

namespace Tarn::Protocol::UI {

// The instrument-display protocol on a port: dispatches each received display frame to one
// handler with the message read from it. It registers nothing and answers nothing; the subclass
// (the display client, or a model of the instrument) registers itself, overrides the handlers and
// sends through Send. Thread: the GUI thread; a handler's message lives only for the call, and a
// handler may send.
class CUIBase : public Port::CProtocolBase {
public:
    // The version word of every display frame, the only one accepted.
    static constexpr int kVersion = 1;

    explicit CUIBase(Port::CPortBase* port) : CProtocolBase(port, kVersion) {}

    // Frames of another version, unknown message numbers and bodies shorter than their fields are
    // dropped without a handler call and without an error.
    void OnMessage(CBitStream& stream, const Port::SMsgHeader* header) override;
    int GetProtocolId() const override { return Port::kProtocolDisplay; }

    virtual void OnReqProgress(const CReqProgress& message) = 0;
    virtual void OnReqText(const CReqText& message) = 0;
    virtual void OnQryInfo(const CQryInfo& message) = 0;
    virtual void OnReqEnd(const CReqEnd& message) = 0;
    virtual void OnReqBegin(const CReqBegin& message) = 0;
    virtual void OnRpyInfo(const CRpyInfo& message) = 0;
    virtual void OnAckEnd(const CAckEnd& message) = 0;
    virtual void OnAckBegin(const CAckBegin& message) = 0;

protected:
    ~CUIBase() = default;

private:
    template <class TMessage>
    void Dispatch(CBitStream& stream, void (CUIBase::*handler)(const TMessage&));
};

} // namespace Tarn::Protocol::UI
