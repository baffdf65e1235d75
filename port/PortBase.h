#pragma once

#include "port/MsgBase.h"

#include <wx/string.h>

namespace Tarn::Port {

class CProtocolBase;

// Codes 1 to 7 are the framework's; codes from 13 up carry transport errors, whose texts the
// concrete port gives (PortErrorText).
enum EPortError : int {
    PORT_ERROR_NONE = 0,
    PORT_ERROR_FAILURE = 1,
    PORT_ERROR_CRC = 2,
    PORT_ERROR_BUFFER_SIZE = 3,
    PORT_ERROR_UNKNOWN_PROTOCOL = 4,
    PORT_ERROR_UNREGISTERED_PROTOCOL = 5,
    PORT_ERROR_SEND_FAILED = 6,
    PORT_ERROR_UNKNOWN_MESSAGE = 7,
};

// An error as protocols receive it; detail is a secondary number such as a system error, or 0.
struct SPortError {
    int code;
    int detail;
};

// One connection to one instrument, with a slot per protocol number. An empty slot holds the
// placeholder protocol, never null. Thread: the GUI thread only; nothing here locks or
// allocates.
class CPortBase {
public:
    static constexpr int kSlotCount = 15;

    CPortBase();
    CPortBase(const CPortBase&) = delete;
    CPortBase& operator=(const CPortBase&) = delete;
    virtual ~CPortBase() = default;

    // Puts the protocol into the slot of its number, replacing any occupant; returns the number,
    // or -1 (and changes nothing) for a number outside the slots.
    virtual int Register(CProtocolBase* protocol);
    // Empties the slot of the protocol's number, whoever occupies it; returns the number, or -1
    // for a number outside the slots.
    virtual int Unregister(CProtocolBase* protocol);
    // Checks one received frame and dispatches it; returns 0 or the frame error code.
    virtual int Receive(CBitStream& stream) = 0;
    // Transmits the first position / 8 bytes and waits for completion.
    virtual void SendSync(CProtocolBase* protocol, CBitStream& stream) = 0;
    // Transmits the first position / 8 bytes asynchronously; the protocol gets OnSent with the
    // returned sequence number when the write completes. Returns -1 after a failure, which has
    // then been reported to every slot.
    virtual int Send(CProtocolBase* protocol, CBitStream& stream) = 0;
    // Port settings by number, and dropping whatever waits to go out. Nothing in the tool calls
    // them; a port without such settings does nothing and answers -1 for every setting.
    virtual void SetParameter(int parameter, int value) = 0;
    virtual int GetParameter(int parameter) const = 0;
    virtual void Flush() = 0;
    virtual int HeaderSize() const = 0;
    virtual int TrailerSize() const = 0;
    // Flags of what the port offers beyond plain framing; nothing in the tool calls it.
    virtual int GetFeatures() const = 0;
    // The largest frame the device takes, in bytes; senders size their buffers with it.
    virtual int MaxMessageSize() const = 0;
    // Text of an error code outside 1 to 7.
    virtual wxString PortErrorText(const SPortError& error) const = 0;
    virtual void ReadHeader(CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                            SMsgHeader* header) = 0;
    virtual void WriteHeader(CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                             bool* sevenBit) = 0;
    virtual void ReadTrailer(CProtocolBase* protocol, CBitStream& stream) = 0;
    virtual void WriteTrailer(CProtocolBase* protocol, CBitStream& stream) = 0;

    bool IsRegistered(const CProtocolBase* protocol) const;
    // Each calls every slot, 0 to 14, the placeholder included.
    void NotifyConnect();
    void NotifyDisconnect();
    void NotifyError(const SPortError& error);
    wxString ErrorText(const SPortError& error) const;

protected:
    // id from 0 to kSlotCount - 1.
    CProtocolBase& ProtocolAt(uint32_t id) const { return *m_protocols[id]; }

private:
    CProtocolBase* m_protocols[kSlotCount];
};

} // namespace Tarn::Port
