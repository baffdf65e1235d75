#pragma once

#include "port/ProtocolBase.h"

#include <gmock/gmock.h>

namespace VelaTest {

// A protocol of any number and version whose every operation is a mock; it registers on its
// port on construction and unregisters on destruction, like the system's protocols.
class CMockProtocol : public Tarn::Port::CProtocolBase {
public:
    CMockProtocol(Tarn::Port::CPortBase* port, int id, int version = 0)
        : CProtocolBase(port, version), m_port(port), m_id(id) {
        m_port->Register(this);
    }
    ~CMockProtocol() { m_port->Unregister(this); }

    MOCK_METHOD(void, OnSent, (int sequence), (override));
    MOCK_METHOD(void, OnMessage, (CBitStream & stream, const Tarn::Port::SMsgHeader* header),
                (override));
    MOCK_METHOD(void, OnConnect, (), (override));
    MOCK_METHOD(void, OnDisconnect, (), (override));
    MOCK_METHOD(void, OnError, (const Tarn::Port::SPortError& error), (override));
    int GetProtocolId() const override { return m_id; }

private:
    Tarn::Port::CPortBase* m_port;
    int m_id;
};

} // namespace VelaTest
