/*
 * Creates the toolkit's event loop, makes it the active one and pumps it in short waits until a
 * condition holds or time runs out.
 */
#include "cli/CommandLoop.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/apptrait.h>

namespace Cli {

CCommandLoop::CCommandLoop()
    : m_loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop()),
      m_active(std::make_unique<wxEventLoopActivator>(m_loop.get())) {}

bool CCommandLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return done();
        }
        // Handling queued events first lets a condition they fulfil end the loop without another
        // wait.
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        if (done()) {
            break;
        }
        // With 30 ms left and a step of 100, this waits at most 30.
        m_loop->DispatchTimeout(static_cast<unsigned long>(std::min(step, left).count()));
    }
    return true;
}

} // namespace Cli
