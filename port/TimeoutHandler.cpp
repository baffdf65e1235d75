#include "port/TimeoutHandler.h"

namespace Holm::Port {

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
    StopTimeout();
    OnTimeout();
}

} // namespace Holm::Port
