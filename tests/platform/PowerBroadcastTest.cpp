// Sleep and wake-up reach a hidden window as WM_POWERBROADCAST: a private message bus stands in
// for the system bus, and the test owns logind's name on it to announce sleep and wake-up.
#include "platform/Win32.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <vector>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

namespace {

std::vector<WPARAM> announced;

LRESULT PowerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST) {
        announced.push_back(wParam);
        wxEventLoopBase::GetActive()->ScheduleExit();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs the toolkit's event loop until a message arrives or the period passes.
void RunLoopFor(int milliseconds) {
    std::unique_ptr<wxEventLoopBase> loop(
        wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    wxEventLoopActivator active(loop.get());
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop->ScheduleExit(); });
    guard.StartOnce(milliseconds);
    loop->Run();
}

// A message bus daemon of its own, named as the system bus for this process.
class CPrivateSystemBus {
public:
    CPrivateSystemBus() {
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char address[512] = {};
        long pid = 0;
        if (daemon != nullptr && std::fscanf(daemon, "%511s %ld", address, &pid) == 2) {
            daemonPid = static_cast<pid_t>(pid);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
            busAddress = address;
        }
        if (daemon != nullptr) {
            pclose(daemon);
        }
    }
    ~CPrivateSystemBus() {
        sd_bus_flush_close_unref(logind);
        if (daemonPid > 0) {
            kill(daemonPid, SIGTERM);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // Connects as logind.
    bool TakeLogindName() {
        return !busAddress.empty() && sd_bus_new(&logind) >= 0 &&
               sd_bus_set_address(logind, busAddress.c_str()) >= 0 &&
               sd_bus_set_bus_client(logind, 1) >= 0 && sd_bus_start(logind) >= 0 &&
               sd_bus_request_name(logind, "org.freedesktop.login1", 0) >= 0;
    }
    void AnnounceSleep(bool sleeping) {
        sd_bus_emit_signal(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", sleeping ? 1 : 0);
        sd_bus_flush(logind);
    }

private:
    pid_t daemonPid = 0;
    std::string busAddress;
    sd_bus* logind = nullptr;
};

TEST(PowerBroadcastTest, SleepAndWakeUpReachAHiddenWindow) {
    CPrivateSystemBus bus;
    ASSERT_TRUE(bus.TakeLogindName());
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PowerWindowProc;
    windowClass.lpszClassName = "PowerWindow";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    HWND window = CreateWindowExA(0, "PowerWindow", "NULL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 200, 150, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The window's watch joins the bus on its own thread: announce until it is listening.
    for (int attempt = 0; attempt < 150 && announced.empty(); ++attempt) {
        bus.AnnounceSleep(true);
        RunLoopFor(200);
    }
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), PBT_APMSUSPEND);
    // Announcements made while the watch joined may still be on their way: wait for the wake-up.
    bus.AnnounceSleep(false);
    auto woke = [] {
        return std::find(announced.begin(), announced.end(), PBT_APMRESUMEAUTOMATIC) !=
               announced.end();
    };
    for (int attempt = 0; attempt < 150 && !woke(); ++attempt) {
        RunLoopFor(200);
    }
    ASSERT_TRUE(woke());
    EXPECT_EQ(announced.back(), PBT_APMRESUMEAUTOMATIC);
    EXPECT_TRUE(DestroyWindow(window));
}

} // namespace
