#pragma once

#include "port/PortBase.h"

namespace Tarn::Port {

// Protocol numbers: the slot of a protocol on its port and the protocol id of its frames.
constexpr int kProtocolDummy = 0;
constexpr int kProtocolImageTransfer = 2;
constexpr int kProtocolDisplay = 6;
constexpr int kProtocolControl = 7;

// Base of every protocol. A protocol is built with its port, registered on it, and unregisters
// itself in its destructor. Thread: the GUI thread; the port calls the On operations from its
// event handlers, and a protocol may send from inside any of them.
class CProtocolBase {
public:
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;

    // A write this protocol started with Send has completed; sequence is what Send returned.
    virtual void OnSent(int sequence);
    // A checked frame of this protocol's number: the stream stands at the first body byte.
    virtual void OnMessage(CBitStream& stream, const SMsgHeader* header) = 0;
    virtual void OnConnect();
    virtual void OnDisconnect();
    virtual void OnError(const SPortError& error);
    virtual int GetProtocolId() const = 0;

    // The version word written into every frame this protocol sends.
    int GetVersion() const { return m_version; }
    // Hands a finished frame to the port; returns the write's sequence number or -1.
    int Send(CBitStream& stream);
    void WriteHeader(CBitStream& stream, uint32_t messageId, bool* sevenBit);
    void WriteTrailer(CBitStream& stream);
    void ReadHeader(CBitStream& stream, uint32_t messageId, SMsgHeader* header);
    void ReadTrailer(CBitStream& stream);
    wxString ErrorText(const SPortError& error) const;

protected:
    CProtocolBase(CPortBase* port, int version) : m_version(version), m_port(port) {}
    ~CProtocolBase() = default;

    // Reads a received message; false when its fields ran past the received bytes, in which case
    // the dispatcher drops it without calling a handler.
    static bool ReadWhole(CMsgBase& message, CBitStream& stream);

private:
    int m_version;
    CPortBase* m_port;
};

// The placeholder in every empty slot: it ignores every frame and every notification. One
// instance, made before the first port and living until the program ends.
class CProtocolDummy : public CProtocolBase {
public:
    static CProtocolDummy& Instance();

    void OnMessage(CBitStream& stream, const SMsgHeader* header) override;
    int GetProtocolId() const override { return kProtocolDummy; }

private:
    CProtocolDummy() : CProtocolBase(nullptr, 0) {}
};

} // namespace Tarn::Port
