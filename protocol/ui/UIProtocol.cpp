/*
 * Runs the host's display conversation as a small state machine. A query, begin or end moves it
 * from idle to a waiting state, starts the reply time-out and sends; the matching reply stops the
 * time-out, settles the next state and only then calls the owner. Texts and progress values go out
 * only while idle and change no state. A time-out, or a port error during a wait, ends in the
 * broken state, from which nothing leads back.
 */
#include "protocol/ui/UIProtocol.h"

#include <algorithm>
#include <iterator>

namespace Holm::Protocol::UI {

using namespace Tarn::Protocol::UI;

namespace {

// ShowProgress and ShowText go to the first display.
constexpr uint32_t kFirstDisplay = 0;
// A display whose param is above this gets progress values with the flag byte set.
constexpr uint32_t kPlainProgressParam = 1;

} // namespace

CUIProtocol::CUIProtocol(Tarn::Port::CPortBase* port, IUIFinish* owner)
    : CUIBase(port), m_owner(owner), m_port(port) {
    m_port->Register(this);
}

CUIProtocol::~CUIProtocol() {
    m_port->Unregister(this);
}

int CUIProtocol::QueryInfo() {
    CQryInfo query(this);
    return Request(query, STATE_WAIT_INFO);
}

int CUIProtocol::Begin() {
    CReqBegin begin(this);
    return Request(begin, STATE_WAIT_BEGIN);
}

int CUIProtocol::End() {
    CReqEnd end(this);
    return Request(end, STATE_WAIT_END);
}

int CUIProtocol::ShowProgressOn(int value, uint32_t display) {
    if (m_state != STATE_IDLE) {
        return UI_NOT_IDLE;
    }
    if (display >= kMaxDisplays) {
        return UI_NO_DISPLAY;
    }
    CReqProgress progress(this);
    progress.display = static_cast<uint8_t>(display);
    // Param 2 sets the flag, param 1 does not; before a display list has arrived param is 0, so
    // the flag stays 0.
    progress.flag = m_displays[display].param > kPlainProgressParam ? 1 : 0;
    progress.value = static_cast<uint8_t>(value);
    SendFrame(progress);
    return UI_OK;
}

int CUIProtocol::ShowTextOn(const char* text, uint32_t display) {
    if (m_state != STATE_IDLE) {
        return UI_NOT_IDLE;
    }
    if (display >= kMaxDisplays) {
        return UI_NO_DISPLAY;
    }
    CReqText request(this);
    request.display = static_cast<uint8_t>(display);
    request.SetText(text);
    SendFrame(request);
    return UI_OK;
}

int CUIProtocol::ShowProgress(int value) {
    // Checked here as well as in ShowProgressOn, so that a waiting or broken client reports
    // UI_NOT_IDLE even when no display is known.
    if (m_state != STATE_IDLE) {
        return UI_NOT_IDLE;
    }
    if (m_displayCount == 0) {
        return UI_NO_DISPLAY;
    }
    return ShowProgressOn(value, kFirstDisplay);
}

int CUIProtocol::ShowText(const char* text) {
    if (m_state != STATE_IDLE) {
        return UI_NOT_IDLE;
    }
    if (m_displayCount == 0) {
        return UI_NO_DISPLAY;
    }
    return ShowTextOn(text, kFirstDisplay);
}

void CUIProtocol::OnError(const Tarn::Port::SPortError&) {
    // While idle no reply is awaited, so an error then leaves the client usable.
    if (m_state != STATE_IDLE) {
        Break();
    }
}

void CUIProtocol::OnReqProgress(const CReqProgress&) {}

void CUIProtocol::OnReqText(const CReqText&) {}

void CUIProtocol::OnQryInfo(const CQryInfo&) {}

void CUIProtocol::OnReqEnd(const CReqEnd&) {}

void CUIProtocol::OnReqBegin(const CReqBegin&) {}

void CUIProtocol::OnRpyInfo(const CRpyInfo& message) {
    if (m_state != STATE_WAIT_INFO) {
        return;
    }
    StopTimeout();
    // A refused query leaves nothing to wait for: the client refuses everything from now on, and a
    // second reply finds nobody waiting.
    if (message.result != 0) {
        m_state = STATE_BROKEN;
        m_owner->OnInfoRecevied(true, 0, m_displays);
        return;
    }
    m_displayCount = std::min(message.count, kMaxDisplays);
    // Copies the whole array, not just the counted entries, so a shorter list leaves no entry of
    // an earlier query behind.
    std::copy(std::begin(message.entries), std::end(message.entries), m_displays);
    // Idle before the owner is told: it may send its next request, or destroy the client, inside
    // the call, so nothing may follow that call.
    m_state = STATE_IDLE;
    m_owner->OnInfoRecevied(false, m_displayCount, m_displays);
}

void CUIProtocol::OnAckEnd(const CAckEnd& message) {
    if (m_state != STATE_WAIT_END) {
        return;
    }
    StopTimeout();
    m_state = message.result == 0 ? STATE_IDLE : STATE_BROKEN;
    m_owner->UIEndFinished(message.result != 0);
}

void CUIProtocol::OnAckBegin(const CAckBegin& message) {
    if (m_state != STATE_WAIT_BEGIN) {
        return;
    }
    StopTimeout();
    // Idle whatever the result, unlike the end: a refused begin still lets the owner send
    // requests.
    m_state = STATE_IDLE;
    m_owner->UIBeginFinished(message.result != 0);
}

void CUIProtocol::OnTimeout() {
    Break();
}

int CUIProtocol::Request(Tarn::Port::CMsgBase& message, EState awaiting) {
    if (m_state != STATE_IDLE) {
        return UI_NOT_IDLE;
    }
    // Awaiting before the send: a send that fails reports at once, and must find the client
    // waiting so that it breaks.
    m_state = awaiting;
    // Started before the send, so that a failing send's Break stops it; started afterwards, it
    // would run on in a broken client.
    StartTimeout(Port::ReplyTimeoutMs());
    SendFrame(message);
    return UI_OK;
}

void CUIProtocol::SendFrame(Tarn::Port::CMsgBase& message) {
    CBitStream stream;
    stream.Attach(m_frame, kFrameBufferSize * kBitsPerByte);
    message.Write(stream);
    Send(stream);
}

void CUIProtocol::Break() {
    if (m_state == STATE_BROKEN) {
        return;
    }
    StopTimeout();
    // Set before the call, so a request made inside OnUIBroken gets UI_NOT_IDLE.
    m_state = STATE_BROKEN;
    m_owner->OnUIBroken();
}

} // namespace Holm::Protocol::UI
