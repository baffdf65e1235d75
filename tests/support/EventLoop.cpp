#include "tests/support/EventLoop.h"

#include <algorithm>
#include <optional>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace VelaTest {

namespace {

constexpr int kLoopStepMs = 10;

using Clock = std::chrono::steady_clock;

// One loop for the whole program, never destroyed: a thread that queues an event wakes the loop
// it found active, and it may do so after the wait that activated that loop has ended.
wxEventLoopBase& WaitLoop() {
    static wxEventLoopBase* const loop =
        wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop();
    return *loop;
}

// Runs the active event loop (the test main activates one for the whole run) or else the wait
// loop, until done() or the time-out, each dispatch waiting at most stepMs (or until the time-out
// when stepMs is 0).
bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout, int stepMs) {
    std::optional<wxEventLoopActivator> active;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop == nullptr) {
        loop = &WaitLoop();
        active.emplace(loop);
    }
    const auto end = Clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return done();
        }
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        const long long wait =
            stepMs > 0 ? std::min<long long>(stepMs, left.count()) : left.count();
        loop->DispatchTimeout(static_cast<unsigned long>(wait));
    }
    return true;
}

} // namespace

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return Run(done, timeout, kLoopStepMs);
}

bool RunUntilEvent(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return Run(done, timeout, 0);
}

} // namespace VelaTest
