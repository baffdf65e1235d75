// The command line's event loop: the toolkit's base loop, active for the whole run before the
// transport starts its threads (they wake the active loop when they post).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <wx/evtloop.h>

namespace Cli {

// The toolkit must be initialised first; the loop goes before it is cleaned up. Thread: main.
class CCommandLoop {
public:
    CCommandLoop();
    CCommandLoop(const CCommandLoop&) = delete;
    CCommandLoop& operator=(const CCommandLoop&) = delete;

    // Handles events and timers until done() or the time-out; returns done(). Each wait for an
    // event lasts at most step, so that done() also sees what signal handlers set.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds step = std::chrono::milliseconds(100));

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
    // Goes first, giving the toolkit back the loop that was active before.
    std::unique_ptr<wxEventLoopActivator> m_active;
};

} // namespace Cli
