// The two directions of a message's field list: a writer and a reader of the bit stream.
#pragma once

#include "port/BitStream.h"

namespace Tarn::Port {

// What one frame's body fields are written to or read from: the stream at the first body byte,
// whether the header asks for the seven-bit forms, and the version word of the protocol the
// message is bound to.
struct SFieldContext {
    CBitStream& stream;
    bool sevenBit;
    int version;
};

enum class EFieldDirection { Write, Read };

// Walks a message's field list in one direction. A field list is a member template
// Fields(archive) that calls archive(field, field, ...) in wire order, each field made by a kind
// of port/FieldKinds.h; the same list writes the body through a CFieldWriter and reads it back
// through a CFieldReader, so the wire order is stated once. Every call is resolved at compile
// time: no virtual call and no allocation per field. A read past the received bytes overruns the
// stream; the fields then hold zeros and the dispatcher drops the message.
// Thread: the message's.
template <EFieldDirection Direction> class CFieldArchive {
public:
    explicit CFieldArchive(const SFieldContext& context) : m_context(context) {}

    template <class... TFields> void operator()(const TFields&... fields) {
        if constexpr (Direction == EFieldDirection::Write) {
            (fields.Write(*this), ...);
        } else {
            (fields.Read(*this), ...);
        }
    }

    CBitStream& Stream() const { return m_context.stream; }
    bool SevenBit() const { return m_context.sevenBit; }
    int Version() const { return m_context.version; }

private:
    SFieldContext m_context;
};

using CFieldWriter = CFieldArchive<EFieldDirection::Write>;
using CFieldReader = CFieldArchive<EFieldDirection::Read>;

} // namespace Tarn::Port
