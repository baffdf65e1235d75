// The fixture of the suites that run the whole tool over the virtual bus: the real window with its
// port factory, USB port and engine, and vela-instrument processes on a private bus. It keeps
// every text the status line showed, and after each test checks that the window left no thread
// and no descriptor behind.
#pragma once

#include "app/ImageTransferApp.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/DeviceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wx/eventfilter.h>

namespace VelaTest {

inline constexpr const char* kTitle = "Vela Sonet 2 OS Update";
inline constexpr const char* kConnectPrompt = "Please connect your Vela Sonet 2 to the USB port.";
inline constexpr const char* kOlderOs = "Your current OS is v1.18.";
inline constexpr const char* kCurrentOs = "Your current OS is v1.20.";
inline constexpr const char* kNoOs = "Connected, but unable to get OS version and build.";
inline constexpr const char* kSuccess = "Update completed successfully.";

inline constexpr const char* kRebooting = "Rebooting to update mode...";
inline constexpr const char* kErasing = "Freeing space for update...";
inline constexpr const char* kSending = "Sending update...";
inline constexpr const char* kRestarting = "Restarting...";
inline constexpr const char* kWaitingForRestart = "Waiting for reboot to complete...";
// A connection that ends in the middle of a sequence, whichever pipe fails first.
inline constexpr const char* kLostContact = "ERROR: Lost contact with instrument";

// The status line once an instrument started with "--os os" (older, none, current) is found.
std::string StatusWithOs(const std::string& os);

// The texts on the way of an update that has not failed, each up to a step.
std::vector<std::string> TextsUpTo(const char* step);

// A text that reports a failure: an error, a port error, or an unexpected event.
bool IsFailureText(const std::string& text);
size_t CountFailures(const std::vector<std::string>& texts);

// Counts the events of the USB layer as the toolkit hands them to their first handler.
class CEventCount : public wxEventFilter {
public:
    CEventCount() { wxEvtHandler::AddFilter(this); }
    ~CEventCount() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override {
        ++counts[event.GetEventType()];
        return Event_Skip;
    }

    std::map<wxEventType, int> counts;
};

// The threads and open descriptors of this process.
struct SProcessResources {
    size_t threads;
    size_t descriptors;
};

class WindowBusTest : public testing::Test {
protected:
    WindowBusTest();
    ~WindowBusTest() override;
    // Destroys the window, ends the instruments, and checks what the process holds.
    void TearDown() override;

    CDeviceProcess& Plug(const std::string& name, const std::vector<std::string>& options = {});

    bool AwaitStatus(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool AwaitEvents(wxEventType type, int count);
    bool AwaitUpdateButton();
    // Waits while the status line is read.
    bool Await(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Presses Update and waits for the end of the update.
    void UpdateToSuccess();
    // The texts shown from the index-th on.
    std::vector<std::string> TextsFrom(size_t index) const;

    // Taken before the test's bus exists: the baseline builds a window on a bus of its own.
    const SProcessResources baseline;
    CTempBus bus;
    std::vector<std::unique_ptr<CDeviceProcess>> devices;
    CEventCount events;
    CImageTransferFrame* frame = new CImageTransferFrame(kTitle, wxDefaultPosition, wxDefaultSize);
    wxButton* button = UpdateButton(frame);
    CStatusLog shown{frame};

private:
    void DestroyFrame();
};

} // namespace VelaTest
