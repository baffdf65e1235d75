/*
 * Runs a one-shot wait that can be rearmed or stopped at any moment.
 */
#include "port/TimeoutHandler.h"

#include "port/ShortenedWait.h"

namespace Holm::Port {

int ReplyTimeoutMs() {
    return ShortenedInTests(kReplyTimeoutVariable, kReplyTimeoutMs);
}

bool CTimeoutHandler::StartTimeout(int milliseconds) {
    StopTimeout();
    return Start(milliseconds, wxTIMER_ONE_SHOT);
}

void CTimeoutHandler::StopTimeout() {
    if (IsRunning()) {
        Stop();
    }
}

void CTimeoutHandler::Notify() {
    // Stopping comes before OnTimeout, so a period armed inside it survives.
    StopTimeout();
    OnTimeout();
}

} // namespace Holm::Port
