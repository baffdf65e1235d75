#include "usbport/PortUSB.h"

#include "port/BitStream.h"
#include "port/MsgBase.h"
#include "port/ProtocolBase.h"
#include "usbport/Factory.h"
#include "usbport/PortUSBEvent.h"

using Tarn::Port::CProtocolBase;
using Tarn::Port::SPortError;

namespace Holm::Port {

namespace {

constexpr const char* kAccessDeniedText = "Access denied";
// The slot number of in-use reports that name every slot.
constexpr int kEverySlot = 255;

// The port code that carries a transport result: transport codes move up by 12 past the
// framework's codes; 25 shares 36 with 24, and everything from 33 up (no transport code of its
// own) is 45.
int PortErrorCode(int32_t transportCode) {
    if (transportCode == USB::USB_SUCCESS) {
        return Tarn::Port::PORT_ERROR_NONE;
    }
    if (transportCode == 25) {
        return 36;
    }
    if (transportCode >= 1 && transportCode <= 32) {
        return transportCode + 12;
    }
    return 45;
}

// The transport code whose text a port code shows; 34, "Unknown result", for codes that name
// none.
int32_t TransportCode(int portCode) {
    if (portCode == Tarn::Port::PORT_ERROR_NONE) {
        return USB::USB_SUCCESS;
    }
    if (portCode == 36 || portCode == 37) {
        return 24;
    }
    if (portCode >= 13 && portCode <= 44) {
        return portCode - 12;
    }
    return USB::USB_UNFILLED;
}

} // namespace

CPortUSB::CPortUSB(USB::CFactory* factory, const CDeviceFilter& filter, wxEvtHandler* target,
                   bool passive, std::optional<USB::CFollowedDevice> chosen)
    : CEventHandlerEx(-1), m_factory(factory), m_filter(filter), m_passive(passive),
      m_retryTimer(this, kRetryTimerId), m_watchTimer(this, kWatchTimerId),
      m_chosen(std::move(chosen)) {
    SetTarget(target);
    PushHandler(m_factory, this);
    OpenStream();
    if (IsOpen()) {
        TakeMaxMessageSize();
    }
}

CPortUSB::~CPortUSB() {
    NotifyDisconnect();
    RemoveHandler(m_factory, this);
    m_stream.reset();
    m_retryTimer.Stop();
    m_watchTimer.Stop();
}

bool CPortUSB::IsOpen() const {
    return m_stream != nullptr && m_stream->IsOpen();
}

const CUSBDeviceInfo* CPortUSB::GetDeviceInfo() const {
    static const CUSBDeviceInfo kNoStream{USB::CStreamDuplex::kNoDevice};
    return m_stream != nullptr ? m_stream->GetDeviceInfo() : &kNoStream;
}

std::string CPortUSB::GetDevicePath() const {
    return IsOpen() ? m_factory->GetDevicePath(m_stream->GetDeviceIndex()) : std::string();
}

void CPortUSB::OpenStream() {
    m_stream.reset();
    m_stream = m_factory->CreateStream(m_filter, this, -1, m_passive, Followed());
}

void CPortUSB::FollowDevice() {
    if (!IsOpen()) {
        return;
    }
    m_followed = USB::CFollowedDevice::Of(GetDevicePath(), *m_stream->GetDeviceInfo());
    m_stream->Follow(m_followed);
}

void CPortUSB::StopFollowing() {
    m_followed.reset();
    if (m_stream != nullptr) {
        m_stream->Follow(m_chosen);
    }
}

const std::optional<USB::CFollowedDevice>& CPortUSB::Followed() const {
    return m_followed ? m_followed : m_chosen;
}

void CPortUSB::OfferPresentDevice() {
    if (!m_passive && !IsOpen() && m_factory->FindFreeDevice(m_filter, Followed()) >= 0) {
        OpenStream();
    }
}

bool CPortUSB::Reopen() {
    if (m_passive) {
        return false;
    }
    if (m_stream != nullptr) {
        m_factory->SetDeviceInUse(m_stream->GetDeviceIndex());
    }
    OpenStream();
    if (IsOpen()) {
        TakeMaxMessageSize();
    }
    return true;
}

int CPortUSB::Register(CProtocolBase* protocol) {
    const int id = CPortUSBBase::Register(protocol);
    if (id >= 0 && IsOpen() && !m_passive) {
        protocol->OnConnect();
    }
    return id;
}

void CPortUSB::SendSync(CProtocolBase*, CBitStream& stream) {
    if (!IsOpen()) {
        return;
    }
    try {
        m_stream->WriteSync(stream.GetData(), stream.GetPosition() / kBitsPerByte);
    } catch (const USB::XUSBException& failure) {
        ReportTransportError(failure.GetResult());
    }
}

// With no device open nothing is written: the write would name no slot. The sender learns of the
// missing device from OnDisconnect, or its reply time-out.
int CPortUSB::Send(CProtocolBase* protocol, CBitStream& stream) {
    if (!IsOpen()) {
        return -1;
    }
    try {
        return m_stream->WriteAsync(stream.GetData(), stream.GetPosition() / kBitsPerByte,
                                    reinterpret_cast<uintptr_t>(protocol));
    } catch (const USB::XUSBException& failure) {
        ReportTransportError(failure.GetResult());
        return -1;
    }
}

wxString CPortUSB::PortErrorText(const SPortError& error) const {
    return USB::GetResultText({TransportCode(error.code), static_cast<DWORD>(error.detail)});
}

// A report about a device the port would not take (another product, another program, another
// instrument than the one it follows) is passed on: it may concern another port.
void CPortUSB::OnDeviceInUse(USB::CEvent& event) {
    const int index = static_cast<uint8_t>(event.deviceIndex);
    if (index != kEverySlot && ((IsOpen() && index != m_stream->GetDeviceIndex()) ||
                                !m_factory->MayBe(index, m_filter, Followed()))) {
        event.Skip();
        return;
    }
    m_lastDeviceIndex = static_cast<int8_t>(event.deviceIndex);
    if (m_passive) {
        PostAccessDenied();
        return;
    }
    if (m_stream != nullptr) {
        m_stream->SetActive(false);
    }
    m_retryTimer.StartOnce(kRetryDelayMs);
}

// The device is identified again, which clears the in-use mark that would keep it from being
// offered (and fills the record of a device held since it was plugged in). Only a device still
// held then is reported to the user; it stays under watch so that closing the other application
// is enough.
void CPortUSB::RetryOpen(wxTimerEvent&) {
    if (m_passive || IsOpen()) {
        return;
    }
    const bool held = m_factory->Reidentify(m_lastDeviceIndex) == USB::IDENTIFY_IN_USE;
    try {
        OpenStream();
    } catch (const USB::XUSBException& failure) {
        if (failure.GetResult().code == USB::USB_DEVICE_IN_USE) {
            return;
        }
    }
    if (IsOpen()) {
        TakeMaxMessageSize();
        return;
    }
    if (held) {
        PostAccessDenied();
        m_watchTimer.Start(kWatchIntervalMs);
    }
}

// A slow look, on the GUI thread: each identification opens the device for a moment.
void CPortUSB::WatchHeldDevices(wxTimerEvent&) {
    if (m_passive || IsOpen() || !m_factory->ReidentifyHeldDevices(m_filter, Followed())) {
        m_watchTimer.Stop();
    }
}

void CPortUSB::OnStreamRead(USB::CIOEvent& event) {
    if (event.result.code != USB::USB_SUCCESS) {
        ReportTransportError(event.result);
        return;
    }
    CBitStream stream;
    stream.Attach(event.GetData(), static_cast<uint32_t>(event.GetLength()) * kBitsPerByte);
    const int code = Receive(stream);
    if (code != Tarn::Port::PORT_ERROR_NONE) {
        const SPortError error{code, 0};
        NotifyError(error);
        PostPortEvent(EVT_PORT_USB_ERROR, ErrorText(error));
    }
}

void CPortUSB::OnStreamWrite(USB::CIOEvent& event) {
    if (event.result.code != USB::USB_SUCCESS) {
        ReportTransportError(event.result);
        return;
    }
    auto* protocol = reinterpret_cast<CProtocolBase*>(event.tag);
    if (IsRegistered(protocol)) {
        protocol->OnSent(event.sequence);
    }
}

// Interrupt packets carry nothing the protocols use; only a failure is worth telling.
void CPortUSB::OnStreamInterrupt(USB::CIOEvent& event) {
    if (event.result.code != USB::USB_SUCCESS) {
        ReportTransportError(event.result);
    }
}

void CPortUSB::OnStreamError(USB::CResultEvent& event) {
    ReportTransportError(event.result);
}

// The stream may have lost its device again before this event came: then nothing has connected.
void CPortUSB::OnStreamOpened(USB::CEvent&) {
    m_retryTimer.Stop();
    m_watchTimer.Stop();
    if (!IsOpen()) {
        return;
    }
    TakeMaxMessageSize();
    NotifyConnect();
    PostPortEvent(EVT_PORT_USB_CONNECTED, m_stream->GetDeviceInfo()->GetProductName());
}

// The stream stays and waits: it opens the next matching device that arrives, or, after a removal
// outside an update, a free matching device that is already present.
void CPortUSB::OnStreamRemoved(USB::CEvent&) {
    m_retryTimer.Stop();
    const bool following = m_followed.has_value();
    NotifyDisconnect();
    PostPortEvent(EVT_PORT_USB_DISCONNECTED, wxString());
    if (!following) {
        OfferPresentDevice();
    }
}

void CPortUSB::TakeMaxMessageSize() {
    m_maxMessageSize = static_cast<int>(m_stream->GetDeviceInfo()->GetMaxMessageSize());
}

void CPortUSB::ReportTransportError(const USB::SUSBResult& result) {
    NotifyError({PortErrorCode(result.code), static_cast<int>(result.systemError)});
    PostPortEvent(EVT_PORT_USB_ERROR, USB::GetResultText(result));
}

void CPortUSB::PostPortEvent(wxEventType type, const wxString& text) {
    CPortUSBEvent event(type, GetId());
    event.text = text;
    PostEvent(event);
}

void CPortUSB::PostAccessDenied() {
    CPortUSBEventEx event(EVT_PORT_USB_ACCESS_DENIED, GetId());
    event.text = kAccessDeniedText;
    event.deviceIndex = m_lastDeviceIndex;
    PostEvent(event);
}

// The event table stands last: the formatter leaves it as written from here on.
// clang-format off
wxBEGIN_EVENT_TABLE(CPortUSB, CEventHandlerEx)
    EVT_USB_EVENT(USB::EVT_USB_DEVICE_IN_USE, wxID_ANY, CPortUSB::OnDeviceInUse)
    EVT_USB_IO_EVENT(USB::EVT_USB_STREAM_READ, wxID_ANY, CPortUSB::OnStreamRead)
    EVT_USB_IO_EVENT(USB::EVT_USB_STREAM_WRITE, wxID_ANY, CPortUSB::OnStreamWrite)
    EVT_USB_IO_EVENT(USB::EVT_USB_STREAM_INTERRUPT, wxID_ANY, CPortUSB::OnStreamInterrupt)
    EVT_USB_RESULT_EVENT(USB::EVT_USB_STREAM_ERROR, wxID_ANY, CPortUSB::OnStreamError)
    EVT_USB_EVENT(USB::EVT_USB_STREAM_OPENED, wxID_ANY, CPortUSB::OnStreamOpened)
    EVT_USB_EVENT(USB::EVT_USB_STREAM_REMOVED, wxID_ANY, CPortUSB::OnStreamRemoved)
    EVT_TIMER(CPortUSB::kRetryTimerId, CPortUSB::RetryOpen)
    EVT_TIMER(CPortUSB::kWatchTimerId, CPortUSB::WatchHeldDevices)
wxEND_EVENT_TABLE()

} // namespace Holm::Port
