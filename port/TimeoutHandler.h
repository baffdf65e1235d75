#pragma once

#include <wx/timer.h>

namespace Holm::Port {

// How long every protocol client waits for the reply to a request.
constexpr int kReplyTimeoutMs = 20000;
// The name under which a test shortens that wait in a test build.
constexpr const char* kReplyTimeoutVariable = "VELA_TEST_REPLY_TIMEOUT_MS";
// kReplyTimeoutMs, or the shorter wait a test asked for (see ShortenedInTests).
int ReplyTimeoutMs();

// The one-shot reply timer of a protocol client: armed after each request, stopped first thing
// in each reply handler. The timer is its own owner, so expiry reaches Notify directly. Thread:
// the GUI thread; OnTimeout runs between event handlers, never inside one.
class CTimeoutHandler : public wxTimer {
public:
    // Arms one period of the given length, restarting it if one is running. Returns false when
    // the system refused a timer.
    bool StartTimeout(int milliseconds);
    // Harmless when nothing is armed.
    void StopTimeout();
    // Expiry: leaves the handler idle, then calls OnTimeout, which may arm a new period.
    void Notify() override;
    // The armed period has elapsed without being stopped.
    virtual void OnTimeout() = 0;
};

} // namespace Holm::Port
