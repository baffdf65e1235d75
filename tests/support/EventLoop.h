// Waiting for a condition on the GUI thread while the toolkit delivers events and timers.
#pragma once

#include <chrono>
#include <functional>

namespace VelaTest {

// Runs the toolkit's event loop on this (the GUI) thread until done() or the time-out; returns
// done().
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same for a condition that only an event handled on this thread changes: between events it
// sleeps, as the window's loop does, instead of waking every few milliseconds to look.
bool RunUntilEvent(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace VelaTest
