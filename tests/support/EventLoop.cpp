#include "tests/support/EventLoop.h"

#include <memory>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace VelaTest {

namespace {

constexpr int kLoopStepMs = 10;

} // namespace

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const std::unique_ptr<wxEventLoopBase> eventLoop(
        wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    wxEventLoopActivator active(eventLoop.get());
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        eventLoop->DispatchTimeout(kLoopStepMs);
    }
    return true;
}

} // namespace VelaTest
