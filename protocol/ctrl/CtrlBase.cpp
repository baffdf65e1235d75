/*
 * Turns a checked control frame into a typed message and one handler call. OnMessage picks the
 * handler by message number, and Dispatch builds the matching message, reads it from the stream
 * and calls the handler if the read stayed within the received bytes.
 */
#include "protocol/ctrl/CtrlBase.h"

namespace Tarn::Protocol::Ctrl {

// TMessage is deduced from the handler's parameter, so a case cannot pair a handler with the wrong
// message type.
template <class TMessage>
void CCtrlBase::Dispatch(CBitStream& stream, void (CCtrlBase::*handler)(const TMessage*)) {
    TMessage message(this);
    if (ReadWhole(message, stream)) {
        (this->*handler)(&message);
    }
}

void CCtrlBase::OnMessage(CBitStream& stream, const Port::SMsgHeader* header) {
    // Checked before the number, since the field layouts read below hold for this version alone.
    if (header->version != kVersion) {
        return;
    }
    switch (header->messageId) {
    case CQryVersion::kId:
        return Dispatch(stream, &CCtrlBase::OnQryVersion);
    case CRpyVersion::kId:
        return Dispatch(stream, &CCtrlBase::OnRpyVersion);
    case CQryProtocol::kId:
        return Dispatch(stream, &CCtrlBase::OnQryProtocol);
    case CRpyProtocol::kId:
        return Dispatch(stream, &CCtrlBase::OnRpyProtocol);
    case CReqReboot::kId:
        return Dispatch(stream, &CCtrlBase::OnReqReboot);
    case CReqBoot::kId:
        return Dispatch(stream, &CCtrlBase::OnReqBoot);
    case CQryVersionSpec::kId:
        return Dispatch(stream, &CCtrlBase::OnQryVersionSpec);
    case CRpyVersionSpec::kId:
        return Dispatch(stream, &CCtrlBase::OnRpyVersionSpec);
    case CReqSetSerial::kId:
        return Dispatch(stream, &CCtrlBase::OnReqSetSerial);
    case CAckSetSerial::kId:
        return Dispatch(stream, &CCtrlBase::OnAckSetSerial);
    default:
        return;
    }
}

} // namespace Tarn::Protocol::Ctrl
