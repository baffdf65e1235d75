// The base of a message whose body is one field list.
#pragma once

#include "port/FieldKinds.h"
#include "port/MsgBase.h"

#include <cstdint>

namespace Tarn::Port {

// A message of number Id bound to a protocol of class TProtocol. TMessage lists its body's fields
// once, in wire order, in a public member template Fields(archive) made of the kinds of
// port/FieldKinds.h; Write walks that list with a CFieldWriter and Read with a CFieldReader. A
// message without a body lists nothing.
template <class TMessage, class TProtocol, uint32_t Id> class CFieldMessage : public CMsgBase {
public:
    static constexpr uint32_t kId = Id;

    explicit CFieldMessage(TProtocol* protocol) : CMsgBase(protocol) {}

    int Write(CBitStream& stream) override { return WriteFields(stream, kId, Self()); }
    int Read(CBitStream& stream) override { return ReadFields(stream, kId, Self()); }

    template <class TArchive> void Fields(TArchive&) {}

private:
    TMessage& Self() { return static_cast<TMessage&>(*this); }
};

// The messages of one protocol, in the order of their numbers, for whoever goes through all of
// them (the instrument's event log names them).
template <class... TMessages> struct SMessageList {};

// Calls visit with a null TMessage* for each message of the list, in order.
template <class... TMessages, class TVisit>
void ForEachMessage(SMessageList<TMessages...>, TVisit&& visit) {
    (visit(static_cast<TMessages*>(nullptr)), ...);
}

} // namespace Tarn::Port
