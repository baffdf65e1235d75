// Waits on the GUI thread while other threads queue events for it, as the USB completion threads
// do: a thread may wake the loop it found active at any time after the wait has ended.
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <wx/event.h>

namespace {

using namespace std::chrono_literals;

TEST(RunUntilTest, WaitsComeAndGoWhileAnotherThreadQueuesEvents) {
    constexpr int kWaits = 5000;
    constexpr int kMostQueued = 8;
    wxEvtHandler target;
    std::atomic<int> queued{0};
    std::atomic<int> handled{0};
    target.Bind(wxEVT_THREAD, [&](wxThreadEvent&) { ++handled; });
    std::atomic<bool> stop{false};
    std::thread completions([&] {
        while (!stop) {
            if (queued - handled < kMostQueued) {
                target.QueueEvent(new wxThreadEvent());
                ++queued;
            }
        }
    });
    int wait = 0;
    while (wait < kWaits &&
           VelaTest::RunUntil([&, before = handled.load()] { return handled > before; }, 5s)) {
        ++wait;
    }
    stop = true;
    if (wait < kWaits) {
        // The thread is stuck waking a loop that is gone: it can never be joined.
        completions.detach();
        FAIL() << "no event handled in wait " << wait;
    }
    completions.join();
    // Every event queued is handled, the last ones by a wait after the thread has ended.
    EXPECT_TRUE(VelaTest::RunUntil([&] { return handled == queued; }, 5s));
}

} // namespace
