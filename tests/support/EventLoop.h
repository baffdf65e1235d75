// Waiting for a condition on the GUI thread while the toolkit delivers events and timers.
#pragma once

#include <chrono>
#include <functional>

namespace VelaTest {

// Runs the toolkit's event loop on this (the GUI) thread until done() or the time-out; returns
// done().
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace VelaTest
