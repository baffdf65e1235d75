/*
 * Turns one received frame into one typed handler call. The message id in the header picks the
 * message type and its handler, and Dispatch calls that handler only if the body could be read
 * whole. Nothing is remembered between frames, so whether a reply was due is left to the subclass.
 */
#include "protocol/it/ITBase.h"

namespace Tarn::Protocol::IT {

// TMessage is deduced from the handler's parameter, so a case below whose id belongs to another
// message still compiles and misreads the body. The handlers are virtual, so the pointer reaches
// the subclass's override.
template <class TMessage>
void CITBase::Dispatch(CBitStream& stream, void (CITBase::*handler)(const TMessage&)) {
    TMessage message(this);
    if (ReadWhole(message, stream)) {
        (this->*handler)(message);
    }
}

void CITBase::OnMessage(CBitStream& stream, const Port::SMsgHeader* header) {
    // Version 2 passes and 3 is dropped with its body unread. The header's version is not handed
    // on to Dispatch.
    if (header->version > kMaxVersion) {
        return;
    }
    switch (header->messageId) {
    case CQryInfo::kId:
        return Dispatch(stream, &CITBase::OnQryInfo);
    case CRpyInfo::kId:
        return Dispatch(stream, &CITBase::OnRpyInfo);
    case CReqXfrBegin::kId:
        return Dispatch(stream, &CITBase::OnReqXfrBegin);
    case CAckXfrBegin::kId:
        return Dispatch(stream, &CITBase::OnAckXfrBegin);
    case CReqXfrData::kId:
        return Dispatch(stream, &CITBase::OnReqXfrData);
    case CAckXfrData::kId:
        return Dispatch(stream, &CITBase::OnAckXfrData);
    case CReqXfrEnd::kId:
        return Dispatch(stream, &CITBase::OnReqXfrEnd);
    case CAckXfrEnd::kId:
        return Dispatch(stream, &CITBase::OnAckXfrEnd);
    case CReqErase::kId:
        return Dispatch(stream, &CITBase::OnReqErase);
    case CAckErase::kId:
        return Dispatch(stream, &CITBase::OnAckErase);
    case CReqReset::kId:
        return Dispatch(stream, &CITBase::OnReqReset);
    case CAckReset::kId:
        return Dispatch(stream, &CITBase::OnAckReset);
    case CReqChecksum::kId:
        return Dispatch(stream, &CITBase::OnReqChecksum);
    case CRpyChecksum::kId:
        return Dispatch(stream, &CITBase::OnRpyChecksum);
    case CReqMemDump::kId:
        return Dispatch(stream, &CITBase::OnReqMemDump);
    case CAckMemDump::kId:
        return Dispatch(stream, &CITBase::OnAckMemDump);
    case CReqMemWrite::kId:
        return Dispatch(stream, &CITBase::OnReqMemWrite);
    case CAckMemWrite::kId:
        return Dispatch(stream, &CITBase::OnAckMemWrite);
    case CReqUpdRefChecksum::kId:
        return Dispatch(stream, &CITBase::OnReqUpdRefChecksum);
    case CAckUpdRefChecksum::kId:
        return Dispatch(stream, &CITBase::OnAckUpdRefChecksum);
    // A dropped frame leaves a running reply time-out armed, so CITProtocol keeps waiting for the
    // proper reply.
    default:
        return;
    }
}

} // namespace Tarn::Protocol::IT
