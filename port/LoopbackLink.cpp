/*
 * Carries frames between two in-memory ports through one shared queue. Send and SendSync on either
 * end hand the stream to Enqueue, which copies its bytes; nothing arrives until DeliverOne takes
 * the front frame, reports completion to its sender and has the other end receive it. The
 * connection state lives in the link, so both ends open and close together, and one counter
 * numbers the frames of both directions.
 */
#include "port/LoopbackLink.h"

#include "port/ProtocolBase.h"

#include <utility>

namespace Tarn::Port {

int CLoopbackPort::Send(CProtocolBase* protocol, CBitStream& stream) {
    if (!IsOpen()) {
        return -1;
    }
    if (m_sendFailure != PORT_ERROR_NONE) {
        // The pending failure is cleared before the slots are told, so a Send made from an OnError
        // handler does not fail a second time.
        const int code = std::exchange(m_sendFailure, PORT_ERROR_NONE);
        NotifyError(SPortError{code, 0});
        return -1;
    }
    return m_link.Enqueue(*this, protocol, stream);
}

void CLoopbackPort::SendSync(CProtocolBase*, CBitStream& stream) {
    if (IsOpen()) {
        m_link.Enqueue(*this, nullptr, stream);
    }
}

wxString CLoopbackPort::PortErrorText(const SPortError&) const {
    return m_errorText;
}

bool CLoopbackPort::IsOpen() const {
    return m_link.IsConnected();
}

const CUSBDeviceInfo* CLoopbackPort::GetDeviceInfo() const {
    return IsOpen() ? &m_deviceInfo : nullptr;
}

void CLoopbackPort::InjectError(int code, int detail) {
    NotifyError(SPortError{code, detail});
}

void CLoopbackPort::Deliver(uint8_t* bytes, uint32_t size) {
    CBitStream stream;
    stream.Attach(bytes, size * kBitsPerByte);
    const int code = Receive(stream);
    if (code != PORT_ERROR_NONE) {
        NotifyError(SPortError{code, 0});
    }
}

void CLoopbackLink::Connect() {
    m_connected = true;
    m_device.NotifyConnect();
    m_host.NotifyConnect();
}

void CLoopbackLink::Disconnect() {
    // Closed and emptied before the handlers run: a Send from OnDisconnect returns -1 and leaves
    // no frame behind.
    m_connected = false;
    m_queue.clear();
    m_host.NotifyDisconnect();
    m_device.NotifyDisconnect();
}

int CLoopbackLink::Enqueue(CLoopbackPort& from, CProtocolBase* sender, const CBitStream& stream) {
    const uint8_t* data = stream.GetData();
    const int sequence = m_nextSequence++;
    m_queue.push_back(
        SLoopbackFrame{&from, sender, sequence,
                       std::vector<uint8_t>(data, data + stream.GetPosition() / kBitsPerByte)});
    return sequence;
}

bool CLoopbackLink::DeliverOne() {
    if (m_queue.empty()) {
        return false;
    }
    // Taken off the queue first: the handlers below may send.
    SLoopbackFrame frame = std::move(m_queue.front());
    m_queue.pop_front();
    // The sender may have left its slot while the frame waited, so its pointer is looked up among
    // the slots before it is called through.
    if (frame.sender != nullptr && frame.from->IsRegistered(frame.sender)) {
        frame.sender->OnSent(frame.sequence);
    }
    Peer(*frame.from).Deliver(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()));
    return true;
}

int CLoopbackLink::DeliverAll() {
    int delivered = 0;
    while (DeliverOne()) {
        ++delivered;
    }
    return delivered;
}

} // namespace Tarn::Port
