// A loopback end that asks for the seven-bit body forms, both when writing and when reading, so
// that the seven-bit forms of message bodies can be sent and checked on a link.
#pragma once

#include "port/LoopbackLink.h"

namespace VelaTest {

class CSevenBitPort : public Tarn::Port::CLoopbackPort {
public:
    using CLoopbackPort::CLoopbackPort;

    void WriteHeader(Tarn::Port::CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                     bool* sevenBit) override {
        CLoopbackPort::WriteHeader(protocol, stream, messageId, sevenBit);
        if (sevenBit != nullptr) {
            *sevenBit = true;
        }
    }
    void ReadHeader(Tarn::Port::CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                    Tarn::Port::SMsgHeader* header) override {
        CLoopbackPort::ReadHeader(protocol, stream, messageId, header);
        if (header != nullptr) {
            header->sevenBit = true;
        }
    }
};

} // namespace VelaTest
