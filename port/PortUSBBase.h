#pragma once

#include "port/PortBase.h"
#include "port/USBDeviceInfo.h"

namespace Tarn::Port {

// The framing port: checks each received transfer (size, length field, CRC, protocol number),
// dispatches it to its slot, and writes the header and trailer of sent frames. Concrete ports
// add the transmission. Thread: the GUI thread.
class CPortUSBBase : public CPortBase {
public:
    // The stream is attached to exactly the bytes of one received transfer. Returns 0 once the
    // frame is dispatched (whatever the protocol does with it), or PORT_ERROR_BUFFER_SIZE,
    // PORT_ERROR_CRC or PORT_ERROR_UNKNOWN_PROTOCOL without dispatching.
    int Receive(CBitStream& stream) override;
    int HeaderSize() const override { return kFrameHeaderSize; }
    int TrailerSize() const override { return kFrameTrailerSize; }
    // Plain framing only.
    int GetFeatures() const override { return 0; }
    int MaxMessageSize() const override { return 0; }

    // The device queries: whether a device is open, and its record, or null while the port
    // waits for a device. A port without a transport has neither.
    virtual bool IsOpen() const { return false; }
    virtual const CUSBDeviceInfo* GetDeviceInfo() const { return nullptr; }
    // From now until StopFollowing the port takes only the instrument now open when it comes
    // back from a reboot, not another one plugged in meanwhile. A port without a transport has
    // nothing to follow.
    virtual void FollowDevice() {}
    virtual void StopFollowing() {}
    void ReadHeader(CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                    SMsgHeader* header) override;
    // Bodies are always plain on this port: the seven-bit flag comes back false.
    void WriteHeader(CProtocolBase* protocol, CBitStream& stream, uint32_t messageId,
                     bool* sevenBit) override;
    void ReadTrailer(CProtocolBase* protocol, CBitStream& stream) override;
    void WriteTrailer(CProtocolBase* protocol, CBitStream& stream) override;

private:
    // Fills m_header from a frame that passes; returns 0 or the frame error code.
    int CheckFrame(CBitStream& stream);

    SMsgHeader m_header{};
};

} // namespace Tarn::Port
