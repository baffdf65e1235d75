/*
 * Lets a test wait for a condition while wxWidgets events keep flowing. CRunLoop makes a loop
 * active, and both waiting functions drive that loop through Run, differing only in how long one
 * dispatch may sleep.
 */
#include "tests/support/EventLoop.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace VelaTest {

namespace {

constexpr int kLoopStepMs = 10;

using Clock = std::chrono::steady_clock;

// Runs the active event loop until done() or the time-out, each dispatch waiting at most stepMs
// (or until the time-out when stepMs is 0).
bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout, int stepMs) {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    wxCHECK_MSG(loop != nullptr, done(), "a wait needs the active loop of a CRunLoop");
    const auto end = Clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            // Looks once more, as the condition may have come true since the loop's own check.
            return done();
        }
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        // With 3 ms left, a step of 10 waits 3; with a step of 0 and 200 ms left, it waits up to
        // 200.
        const long long wait =
            stepMs > 0 ? std::min<long long>(stepMs, left.count()) : left.count();
        loop->DispatchTimeout(static_cast<unsigned long>(wait));
    }
    return true;
}

} // namespace

CRunLoop::CRunLoop()
    : loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop()),
      active(std::make_unique<wxEventLoopActivator>(loop.get())) {}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return Run(done, timeout, kLoopStepMs);
}

bool RunUntilEvent(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return Run(done, timeout, 0);
}

} // namespace VelaTest
