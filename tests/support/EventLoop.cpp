#include "tests/support/EventLoop.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace VelaTest {

namespace {

constexpr int kLoopStepMs = 10;

// One loop for the whole program, never destroyed: a thread that queues an event wakes the loop
// it found active, and it may do so after the wait that activated that loop has ended.
wxEventLoopBase& WaitLoop() {
    static wxEventLoopBase* const loop =
        wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop();
    return *loop;
}

} // namespace

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    wxEventLoopBase& eventLoop = WaitLoop();
    wxEventLoopActivator active(&eventLoop);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        eventLoop.DispatchTimeout(kLoopStepMs);
    }
    return true;
}

} // namespace VelaTest
