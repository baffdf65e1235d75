#pragma once

#include "port/PortUSBBase.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace Tarn::Port {

class CLoopbackLink;
class CLoopbackPort;

// A frame sent on one end of a loopback link and not yet delivered to the other.
struct SLoopbackFrame {
    CLoopbackPort* from;
    CProtocolBase* sender; // gets OnSent on delivery while registered; null after SendSync
    int sequence;
    std::vector<uint8_t> bytes;
};

// One end of a loopback link: a framing port whose sends queue a copy of the frame on the link
// and whose received frames come from the link. Frame errors reach every slot through OnError,
// as on the USB port. Thread: the owner's; nothing is delivered until the link is told to.
class CLoopbackPort : public CPortUSBBase {
public:
    explicit CLoopbackPort(CLoopbackLink& link) : m_link(link) {}

    // Queues the frame and returns its sequence number; -1 with nothing queued while the link is
    // disconnected.
    int Send(CProtocolBase* protocol, CBitStream& stream) override;
    // Queues the frame without a completion; nothing while the link is disconnected.
    void SendSync(CProtocolBase* protocol, CBitStream& stream) override;
    // A link has no settings and nothing waits on it to be dropped.
    void SetParameter(int, int) override {}
    int GetParameter(int) const override { return -1; }
    void Flush() override {}
    int MaxMessageSize() const override { return m_maxMessageSize; }
    // The text set with SetErrorText, for every code outside 1 to 7.
    wxString PortErrorText(const SPortError& error) const override;

    bool IsOpen() const override;
    // The record of the device at the other end, while the link is connected.
    const CUSBDeviceInfo* GetDeviceInfo() const override;
    // What identification would find for the device at the other end; a device model sets it
    // before each connect, as its program reports itself differently after a reboot.
    void SetDeviceInfo(const CUSBDeviceInfo& info) { m_deviceInfo = info; }
    void SetMaxMessageSize(int bytes) { m_maxMessageSize = bytes; }
    void SetErrorText(const wxString& text) { m_errorText = text; }
    // A link has one device: following it only notes that the port was asked to.
    void FollowDevice() override { m_following = true; }
    void StopFollowing() override { m_following = false; }
    bool IsFollowing() const { return m_following; }
    // A transport error: every slot gets OnError({code, detail}).
    void InjectError(int code, int detail);
    // The next Send fails as a transport write does: every slot gets OnError({code, 0}) and Send
    // returns -1 with nothing queued.
    void FailNextSend(int code) { m_sendFailure = code; }
    // Checks and dispatches one received transfer; a frame error goes to every slot.
    void Deliver(uint8_t* bytes, uint32_t size);

private:
    CLoopbackLink& m_link;
    int m_maxMessageSize = 0;
    CUSBDeviceInfo m_deviceInfo{0};
    wxString m_errorText;
    int m_sendFailure = PORT_ERROR_NONE;
    bool m_following = false;
};

// Two ports joined back to back: the host end, where the tool's protocols register, and the
// device end, where a model of the instrument registers its own. Sent frames wait in one queue,
// in the order sent, until DeliverOne or DeliverAll hands them over; the queue may be looked at
// and changed in between (to corrupt, drop or reorder frames). The link starts disconnected.
// Thread: the owner's; no threads, no timers.
class CLoopbackLink {
public:
    CLoopbackLink() : m_host(*this), m_device(*this) {}
    CLoopbackLink(const CLoopbackLink&) = delete;
    CLoopbackLink& operator=(const CLoopbackLink&) = delete;

    CLoopbackPort& Host() { return m_host; }
    CLoopbackPort& Device() { return m_device; }

    // Plugs in: both ends open, the device end's slots get OnConnect, then the host end's.
    void Connect();
    // Unplugs: queued frames are lost, the host end's slots get OnDisconnect, then the device
    // end's.
    void Disconnect();
    bool IsConnected() const { return m_connected; }

    // Delivers the oldest queued frame: its sender gets OnSent if still registered on its end,
    // then the other end receives the frame. Returns false when nothing was queued.
    bool DeliverOne();
    // Delivers until the queue is empty, including frames sent meanwhile; returns how many.
    int DeliverAll();
    std::deque<SLoopbackFrame>& Queue() { return m_queue; }

    // Used by the ends: queues the first position / 8 bytes of the stream.
    int Enqueue(CLoopbackPort& from, CProtocolBase* sender, const CBitStream& stream);

private:
    CLoopbackPort& Peer(const CLoopbackPort& end) { return &end == &m_host ? m_device : m_host; }

    CLoopbackPort m_host;
    CLoopbackPort m_device;
    std::deque<SLoopbackFrame> m_queue;
    int m_nextSequence = 0;
    bool m_connected = false;
};

} // namespace Tarn::Port
