/*
 * Turns a received display frame into one typed handler call: the version is checked first, then
 * the message number selects the handler, and the body is read into a stack message before the
 * handler sees it.
 */
#include "protocol/ui/UIBase.h"

namespace Tarn::Protocol::UI {

template <class TMessage>
void CUIBase::Dispatch(CBitStream& stream, void (CUIBase::*handler)(const TMessage&)) {
    TMessage message(this);
    // A body that cannot be read whole ends here, so no handler sees half-filled fields.
    if (ReadWhole(message, stream)) {
        (this->*handler)(message);
    }
}

void CUIBase::OnMessage(CBitStream& stream, const Port::SMsgHeader* header) {
    if (header->version != static_cast<uint32_t>(kVersion)) {
        return;
    }
    // TMessage is deduced from the handler's parameter, so each case names only its handler.
    switch (header->messageId) {
    case CReqBegin::kId:
        return Dispatch(stream, &CUIBase::OnReqBegin);
    case CAckBegin::kId:
        return Dispatch(stream, &CUIBase::OnAckBegin);
    case CReqEnd::kId:
        return Dispatch(stream, &CUIBase::OnReqEnd);
    case CAckEnd::kId:
        return Dispatch(stream, &CUIBase::OnAckEnd);
    case CQryInfo::kId:
        return Dispatch(stream, &CUIBase::OnQryInfo);
    case CRpyInfo::kId:
        return Dispatch(stream, &CUIBase::OnRpyInfo);
    case CReqText::kId:
        return Dispatch(stream, &CUIBase::OnReqText);
    case CReqProgress::kId:
        return Dispatch(stream, &CUIBase::OnReqProgress);
    default:
        return;
    }
}

} // namespace Tarn::Protocol::UI
