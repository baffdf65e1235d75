// Waiting for a condition on the GUI thread while the toolkit delivers events and timers.
#pragma once

#include <chrono>
#include <functional>

namespace VelaTest {

// Runs the toolkit's event loop on this (the GUI) thread until done() or the time-out; returns
// done(). It runs the active loop, else a loop of its own that it never destroys: a program whose
// worker threads post events activates one for its whole run before they start, as the
// application's main loop is (they wake the active loop when they post, and must not find it made
// or destroyed under them).
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same for a condition that only an event handled on this thread changes: between events it
// sleeps, as the window's loop does, instead of waking every few milliseconds to look.
bool RunUntilEvent(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace VelaTest
