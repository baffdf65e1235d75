#pragma once

#include "port/TimeoutHandler.h"
#include "protocol/ui/UIBase.h"
#include "protocol/ui/UIFinish.h"

#include <cstdint>

namespace Holm::Protocol::UI {

// The host side of the display protocol: asks which displays the instrument offers, takes them
// over, sends texts and progress values to them, and hands them back. One request is outstanding
// at a time, each with the reply time-out; texts and progress values get no reply. It registers
// itself on its port at construction and unregisters at destruction.
//
// Thread: the GUI thread, for the calls, the replies, port errors and the time-out alike.
// Errors: a time-out or a port error while a request is outstanding leaves it Broken and tells
// the owner through OnUIBroken; a refused query leaves it Broken too; an operation that cannot run
// returns a code and sends nothing.
class CUIProtocol : public Tarn::Protocol::UI::CUIBase, public Port::CTimeoutHandler {
public:
    enum EState : int {
        STATE_IDLE = 1,
        STATE_WAIT_INFO = 2,
        STATE_WAIT_BEGIN = 3,
        STATE_WAIT_END = 4,
        STATE_BROKEN = 5, // never left: the owner discards the client
    };

    // What the operations return.
    enum EResult : int {
        UI_OK = 0,
        UI_NOT_IDLE = 2,   // a request is outstanding, or the client failed
        UI_NO_DISPLAY = 3, // no display was reported, or the index has no entry
    };

    static constexpr uint32_t kFrameBufferSize = 4096;

    // Neither is owned; both outlive the client.
    CUIProtocol(Tarn::Port::CPortBase* port, IUIFinish* owner);
    ~CUIProtocol() override;

    // Each sends its request and waits for the reply; UI_NOT_IDLE unless idle.
    int QueryInfo();
    int Begin();
    int End();
    // value in percent. UI_NOT_IDLE unless idle; UI_NO_DISPLAY for an index of kMaxDisplays or
    // more.
    int ShowProgressOn(int value, uint32_t display);
    // Sends at most kTextFieldMaxChars characters. Codes as ShowProgressOn.
    int ShowTextOn(const char* text, uint32_t display);
    // On the first display: UI_NOT_IDLE unless idle, UI_NO_DISPLAY when none was reported.
    int ShowProgress(int value);
    int ShowText(const char* text);

    int GetState() const { return m_state; }

    // While a request is outstanding, breaks the client.
    void OnError(const Tarn::Port::SPortError& error) override;
    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress& message) override;
    void OnReqText(const Tarn::Protocol::UI::CReqText& message) override;
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo& message) override;
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd& message) override;
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin& message) override;
    // A failed reply leaves the client Broken, so that it refuses everything; the owner hears of
    // it through OnInfoRecevied alone.
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo& message) override;
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd& message) override;
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin& message) override;
    void OnTimeout() override;

private:
    // Sends a request from the idle state, then awaits its reply in the given state.
    int Request(Tarn::Port::CMsgBase& message, EState awaiting);
    void SendFrame(Tarn::Port::CMsgBase& message);
    // Enters Broken, telling the owner the first time.
    void Break();

    IUIFinish* m_owner;
    Tarn::Port::CPortBase* m_port;
    uint8_t m_frame[kFrameBufferSize];
    EState m_state = STATE_IDLE;
    uint32_t m_displayCount = 0;
    Tarn::Protocol::UI::DisplayInfo m_displays[Tarn::Protocol::UI::kMaxDisplays];
};

} // namespace Holm::Protocol::UI
