// Windows and messages: RegisterClassA, UnregisterClassA, CreateWindowExA, DestroyWindow,
// DefWindowProcA, PostMessageA, and the broadcasts. A window is a message target: its procedure
// runs on the GUI thread inside the toolkit's event loop (each message is queued on the
// application with CallAfter, which any thread may call). While a window exists the layer
// broadcasts WM_DEVICECHANGE on the driver backend's change notices and WM_POWERBROADCAST on
// logind's sleep and wake-up signal.
#include "platform/DriverBackend.h"
#include "platform/HandleTable.h"
#include "platform/PowerWatch.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <wx/app.h>

namespace Platform {

namespace {

class CWindow : public CObject {
public:
    explicit CWindow(WNDPROC procedure) : proc(procedure) {}
    EObjectKind Kind() const override { return EObjectKind::Window; }
    const WNDPROC proc;
};

// The classes and the live windows. Classes and windows change on the GUI thread; the list of
// windows is read by broadcasts from any thread.
class CWindowing : public IDeviceChangeListener {
public:
    ATOM Register(const std::string& name, WNDPROC proc) {
        std::lock_guard<std::mutex> guard(lock);
        if (classes.count(name) != 0) {
            return 0;
        }
        classes[name] = proc;
        return ++atoms;
    }
    bool Unregister(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        return classes.erase(name) != 0;
    }
    WNDPROC ClassProc(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = classes.find(name);
        return found != classes.end() ? found->second : nullptr;
    }

    // The first window starts the broadcasts; the last stops them.
    void Add(HWND window) {
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            first = windows.empty();
            windows.push_back(window);
        }
        if (first) {
            DriverBackend().SetChangeListener(this);
            power = std::make_unique<CPowerWatch>([this](bool sleeping) {
                Broadcast(WM_POWERBROADCAST, sleeping ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC);
            });
        }
    }
    void Remove(HWND window) {
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
            last = windows.empty();
        }
        if (last) {
            DriverBackend().SetChangeListener(nullptr);
            power.reset();
        }
    }

    void Broadcast(UINT message, WPARAM wParam) {
        std::vector<HWND> targets;
        {
            std::lock_guard<std::mutex> guard(lock);
            targets = windows;
        }
        for (HWND window : targets) {
            PostMessageA(window, message, wParam, 0);
        }
    }

    void OnDevicesChanged() override { Broadcast(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED); }

private:
    std::mutex lock;
    std::map<std::string, WNDPROC> classes;
    ATOM atoms = 0;
    std::vector<HWND> windows;
    std::unique_ptr<CPowerWatch> power;
};

CWindowing& Windowing() {
    static CWindowing windowing;
    return windowing;
}

std::shared_ptr<CWindow> TargetWindow(HWND window) {
    auto found = Find<CWindow>(window, EObjectKind::Window);
    if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return found;
}

// On the GUI thread: a message reaches the window only while it still exists.
void Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto target = Find<CWindow>(window, EObjectKind::Window);
    if (target) {
        target->proc(window, message, wParam, lParam);
    }
}

} // namespace

} // namespace Platform

using namespace Platform;

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr || windowClass->cbClsExtra != 0 ||
        windowClass->cbWndExtra != 0) {
        return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
    }
    const ATOM atom = Windowing().Register(windowClass->lpszClassName, windowClass->lpfnWndProc);
    return atom != 0 ? atom : Fail(ERROR_CLASS_ALREADY_EXISTS, ATOM{0});
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    (void)instance;
    if (className == nullptr || !Windowing().Unregister(className)) {
        return Fail(ERROR_CANNOT_FIND_WND_CLASS, FALSE);
    }
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter) {
    (void)exStyle, (void)title, (void)style, (void)x, (void)y, (void)width, (void)height;
    (void)instance, (void)parameter;
    if (className == nullptr || parent != nullptr || menu != nullptr) {
        return Fail<HWND>(ERROR_INVALID_PARAMETER, nullptr);
    }
    const WNDPROC proc = Windowing().ClassProc(className);
    if (proc == nullptr) {
        return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    }
    const HWND window = AddHandle(std::make_shared<CWindow>(proc));
    if (window != nullptr) {
        Windowing().Add(window);
    }
    return window;
}

BOOL DestroyWindow(HWND window) {
    const auto target = TargetWindow(window);
    if (!target) {
        return FALSE;
    }
    target->proc(window, WM_DESTROY, 0, 0);
    Windowing().Remove(window);
    RemoveHandle(window);
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)window, (void)message, (void)wParam, (void)lParam;
    return 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!TargetWindow(window)) {
        return FALSE;
    }
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr) {
        return Fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    app->CallAfter([window, message, wParam, lParam] { Deliver(window, message, wParam, lParam); });
    return TRUE;
}
