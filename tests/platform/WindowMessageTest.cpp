// Window messages run on the GUI thread inside the toolkit's event loop: messages posted from a
// worker thread, and the device-change broadcast when a device attaches and when it is killed.
#include "platform/Win32.h"
#include "platform/bus/BusConfig.h"
#include "tests/support/ScriptedDevice.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

namespace {

using namespace VelaTest;

struct SMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
};

// What the test window received, and when the loop that waits for it may stop.
std::vector<SMessage> received;
std::function<bool()> enough;

LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    received.push_back({message, wParam, lParam, std::this_thread::get_id()});
    if (enough && enough() && wxEventLoopBase::GetActive() != nullptr) {
        wxEventLoopBase::GetActive()->ScheduleExit();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::size_t Count(UINT message) {
    std::size_t n = 0;
    for (const SMessage& m : received) {
        n += m.message == message ? 1 : 0;
    }
    return n;
}

// Runs the toolkit's event loop until the window has received what done asks for; a generous
// guard ends it when nothing comes.
void RunUntil(std::function<bool()> done) {
    enough = std::move(done);
    if (!enough()) {
        std::unique_ptr<wxEventLoopBase> loop(
            wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
        wxEventLoopActivator active(loop.get());
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop->ScheduleExit(); });
        guard.StartOnce(30000);
        loop->Run();
    }
    enough = nullptr;
}

class WindowMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        received.clear();
        WNDCLASSA windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = TestWindowProc;
        windowClass.lpszClassName = "TestEventWindow";
        ASSERT_NE(RegisterClassA(&windowClass), 0);
        window = CreateWindowExA(0, "TestEventWindow", "NULL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 200, 150, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        EXPECT_TRUE(DestroyWindow(window));
        EXPECT_TRUE(UnregisterClassA("TestEventWindow", nullptr));
    }

    CTempBus bus;
    HWND window = nullptr;
};

TEST_F(WindowMessageTest, MessagesPostedFromAWorkerRunOnTheGuiThreadInOrder) {
    std::thread worker([this] {
        for (WPARAM i = 0; i < 3; ++i) {
            EXPECT_TRUE(PostMessageA(window, WM_USER + 1, i, 10 + static_cast<LPARAM>(i)));
        }
    });
    worker.join();
    RunUntil([] { return Count(WM_USER + 1) == 3; });
    ASSERT_EQ(Count(WM_USER + 1), 3u);
    for (WPARAM i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].wParam, i);
        EXPECT_EQ(received[i].lParam, 10 + static_cast<LPARAM>(i));
        EXPECT_EQ(received[i].thread, std::this_thread::get_id());
    }
}

TEST_F(WindowMessageTest, DeviceChangesAreBroadcastWhenADeviceAttachesAndWhenItIsKilled) {
    CScriptedDevice device(bus, "sonet");
    RunUntil([] { return Count(WM_DEVICECHANGE) >= 1; });
    ASSERT_GE(Count(WM_DEVICECHANGE), 1u);
    EXPECT_EQ(received.back().thread, std::this_thread::get_id());

    // A killed device leaves its socket file: the end of the open connection tells.
    HANDLE file = CreateFileA(device.DevicePath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    received.clear();
    device.Kill();
    RunUntil([] { return Count(WM_DEVICECHANGE) >= 1; });
    EXPECT_GE(Count(WM_DEVICECHANGE), 1u);
    CloseHandle(file);
}

TEST_F(WindowMessageTest, ADestroyedWindowTakesNoMoreMessages) {
    HWND other = CreateWindowExA(0, "TestEventWindow", "NULL", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PostMessageA(other, WM_USER + 2, 0, 0));
    ASSERT_TRUE(DestroyWindow(other));
    EXPECT_EQ(Count(WM_DESTROY), 1u);
    EXPECT_FALSE(PostMessageA(other, WM_USER + 2, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A message to the live window behind it shows that the one queued before went nowhere.
    ASSERT_TRUE(PostMessageA(window, WM_USER + 3, 0, 0));
    RunUntil([] { return Count(WM_USER + 3) == 1; });
    EXPECT_EQ(Count(WM_USER + 3), 1u);
    EXPECT_EQ(Count(WM_USER + 2), 0u);

    WNDCLASSA again{};
    again.lpfnWndProc = TestWindowProc;
    again.lpszClassName = "TestEventWindow";
    EXPECT_EQ(RegisterClassA(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

} // namespace
