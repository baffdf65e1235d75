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
    for (int wait = 0; wait < kWaits; ++wait) {
        const int before = handled;
        ASSERT_TRUE(VelaTest::RunUntil([&] { return handled > before; }, 5s)) << "wait " << wait;
    }
    stop = true;
    completions.join();
    target.ProcessPendingEvents();
    EXPECT_EQ(handled, queued);
}

} // namespace
