// Waiting for a condition on the GUI thread while the toolkit delivers events and timers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <wx/evtloop.h>

namespace VelaTest {

// One event loop, active while this object lives: a program whose worker threads post events
// makes one for its whole run before they start, as the application's main loop is (they wake
// the active loop when they post, and must not find it made or destroyed under them). The
// toolkit must be initialised first, and the loop goes before it is cleaned up. Thread: the GUI
// thread.
class CRunLoop {
public:
    CRunLoop();
    CRunLoop(const CRunLoop&) = delete;
    CRunLoop& operator=(const CRunLoop&) = delete;

private:
    std::unique_ptr<wxEventLoopBase> loop;
    // Goes first, giving the toolkit back the loop that was active before.
    std::unique_ptr<wxEventLoopActivator> active;
};

// Runs the active event loop (a CRunLoop's) on this (the GUI) thread until done() or the
// time-out; returns done(). Without an active loop it asserts and returns done() at once.
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same for a condition that only an event handled on this thread changes: between events it
// sleeps, as the window's loop does, instead of waking every few milliseconds to look.
bool RunUntilEvent(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace VelaTest
